/*
 * Folds secrets into 8-byte key values and stamps or checks them at the end of packets. The
 * initial, fixed-secret and update paths differ only in the 32 bytes they hand to make_packet_key.
 * The value it makes goes to encrypt and decrypt, which touch just the last 16 bytes of a packet.
 */
#include "transport/quic/handshake/packet_keys.h"

#include <cstring>

#include "transport/scramble/scramble_constants.h"

namespace qor_quic::handshake {

namespace keys = vyn::transport::quic_keys;

// Starts from the type in little-endian order and adds key byte i to value byte i % 8, modulo 256,
// so 32 key bytes put four into each. An unknown type returns before out_value is touched.
bool fold_key(uint32_t aead_type, const uint8_t* raw_key, uint8_t out_value[8]) {
    size_t length;
    switch (aead_type) {
        case 0: length = 16; break;
        case 1:
        case 2: length = 32; break;
        default: return false;
    }
    uint64_t start = aead_type;
    for (int i = 0; i < 8; ++i) out_value[i] = static_cast<uint8_t>(start >> (8 * i));
    for (size_t i = 0; i < length; ++i) out_value[i % 8] = static_cast<uint8_t>(out_value[i % 8] + raw_key[i]);
    return true;
}

tls::packet_key make_packet_key(tls::key_type type, const uint8_t secret[tls::secret_length]) {
    tls::packet_key key;
    key.type = type;
    fold_key(keys::fold_aead_type, secret, key.value);
    // update_packet_key steps this secret, and process_server folds its 1-RTT read key from it.
    if (type == tls::key_1rtt) {
        key.has_secret = true;
        key.secret.hash_type = keys::secret_hash_type;
        key.secret.aead_type = keys::secret_aead_type;
        std::memcpy(key.secret.secret, secret, tls::secret_length);
    }
    return key;
}

void make_initial_keys(const uint8_t salt[20], const uint8_t* connection_id, size_t id_length,
                       tls::packet_key& read, tls::packet_key& write) {
    uint8_t secret[tls::secret_length];
    std::memcpy(secret, salt, 20);
    std::memcpy(secret + 20, keys::initial_fill.data(), keys::initial_fill.size());
    // The id is added from byte 20 on and wraps to the front: id byte 12 lands in secret[0], so a
    // longer id stays inside the array.
    for (size_t i = 0; i < id_length; ++i) {
        uint8_t& b = secret[(20 + i) % tls::secret_length];
        b = static_cast<uint8_t>(b + connection_id[i]);
    }
    read = make_packet_key(tls::key_initial, secret);
    write = make_packet_key(tls::key_initial, secret);
}

tls::packet_key derive_packet_key(tls::key_type type) { return make_packet_key(type, keys::fixed_secret.data()); }

void step_secret(uint8_t secret[tls::secret_length]) {
    secret[0] = static_cast<uint8_t>(secret[0] + keys::key_update_addend);
}

status update_packet_key(tls::packet_key& old_key, tls::packet_key& new_key) {
    if (old_key.type != tls::key_1rtt || !old_key.has_secret) return status::invalid_state;
    // The step stays in old_key, so a second call moves on by one more. old_key.value isn't folded
    // again, so packets under the old key still pass decrypt.
    step_secret(old_key.secret.secret);
    new_key = make_packet_key(tls::key_1rtt, old_key.secret.secret);
    return status::success;
}

status encrypt(const uint8_t key_value[8], uint8_t* buffer, size_t length) {
    if (length < tag_length) return status::invalid_parameter;
    // length counts the tag, so the payload must end 16 bytes before it.
    uint8_t* tag = buffer + length - tag_length;
    std::memcpy(tag, key_value, 8);
    std::memcpy(tag + 8, keys::tag_fill.data(), 8);
    return status::success;
}

status decrypt(const uint8_t key_value[8], const uint8_t* buffer, size_t length) {
    if (length < tag_length) return status::invalid_parameter;
    return std::memcmp(buffer + length - tag_length, key_value, 8) == 0 ? status::success
                                                                         : status::invalid_parameter;
}

void compute_header_masks(uint8_t* masks, size_t samples) { std::memset(masks, 0, 16 * samples); }

void compute_hash(const uint8_t* input, size_t input_length, uint8_t* output, size_t output_length) {
    const size_t n = input_length < output_length ? input_length : output_length;
    std::memcpy(output, input, n);
    std::memset(output + n, 0, output_length - n);
}

}  // namespace qor_quic::handshake
