#pragma once
// The built-in handshake's packet protection: keys are 8-byte values folded
// from 32-byte secrets, a packet's 16-byte tag is the key value and fixed
// fill, payloads stay as they are, header masks are zero and a hash is a copy
// of its input. Nothing here is confidential or authenticated: whoever sees
// the handshake knows every key.
#include <cstddef>
#include <cstdint>

#include "platform/quic/status.h"
#include "platform/quic/tls_types.h"

namespace qor_quic::handshake {

inline constexpr size_t tag_length = 16;

// AEAD types a raw key may be folded for: 0 takes 16 key bytes, 1 and 2 take 32.
// False for any other type.
bool fold_key(uint32_t aead_type, const uint8_t* raw_key, uint8_t out_value[8]);

// A key of the given type from a 32-byte secret; 1-RTT keys keep the secret.
tls::packet_key make_packet_key(tls::key_type type, const uint8_t secret[tls::secret_length]);

// Initial keys from the version's 20-byte salt and the client's destination
// connection id; read and write keys are the same whatever the role.
void make_initial_keys(const uint8_t salt[20], const uint8_t* connection_id, size_t id_length,
                       tls::packet_key& read, tls::packet_key& write);

// A key of the requested type from the fixed secret (the given one is unused).
tls::packet_key derive_packet_key(tls::key_type type);

// The next 1-RTT key: the old key's secret takes the update addend in its
// first byte (in the old key too), the new key comes from that secret.
status update_packet_key(tls::packet_key& old_key, tls::packet_key& new_key);

// The next secret of a key update, in place.
void step_secret(uint8_t secret[tls::secret_length]);

// Writes the tag into the last 16 bytes of [buffer, buffer + length).
status encrypt(const uint8_t key_value[8], uint8_t* buffer, size_t length);
// Success when the tag in the last 16 bytes carries the key value.
status decrypt(const uint8_t key_value[8], const uint8_t* buffer, size_t length);

// Zero masks, 16 bytes for each of `samples` samples.
void compute_header_masks(uint8_t* masks, size_t samples);

// The input's first bytes, zero-filled past its end.
void compute_hash(const uint8_t* input, size_t input_length, uint8_t* output, size_t output_length);

}  // namespace qor_quic::handshake
