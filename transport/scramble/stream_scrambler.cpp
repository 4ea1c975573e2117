/*
 * Transforms a message's typed header, and its payload when it is metadata, with the method its
 * type and version select. The message functions read the header, settle the parts and the mark,
 * and call transform() with the sum of the header's two sizes as seed. Those size fields must
 * therefore be the same when unscrambling as they were when scrambling.
 */
#include "transport/scramble/stream_scrambler.h"

#include <cstring>

#include "core/messages/stream_buffer.h"
#include "transport/scramble/packet_scrambler.h"
#include "transport/scramble/scramble_constants.h"

namespace vyn::transport {

using reference::message_header_scrambled;
using reference::message_header_version;
using reference::wire_header_fields;

namespace {

// Reads n bytes, at most 8, as a little-endian number with zero high bytes: 01 02 03 gives
// 0x030201.
inline std::uint64_t load_tail(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = n; i-- > 0;) v = (v << 8) | p[i];
    return v;
}
inline void store_tail(std::uint8_t* p, std::uint64_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One xorshift128+ step: the key, and the state moved on by the plaintext.
inline std::uint64_t next_key(keystream_state& st, std::uint64_t& n_out) {
    std::uint64_t x = st.s0 ^ (st.s0 << 23);
    std::uint64_t n = x ^ st.s1 ^ (x >> 17) ^ (st.s1 >> 26);
    n_out = n;
    return n + st.s1;
}
// Needs the n of the next_key() call just before, which leaves the state itself unchanged.
inline void feed(keystream_state& st, std::uint64_t n, std::uint64_t plain) {
    st.s0 = st.s1;
    st.s1 = n ^ plain;
}

// Both directions must feed plaintext to the state: the word read when scrambling, the result when
// unscrambling.
template <bool Forward>
void keystream_run(keystream_state& st, std::uint8_t* buf, std::size_t len) {
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        std::uint64_t n, word = load_tail(buf + i, 8);
        std::uint64_t key = next_key(st, n);
        std::uint64_t out = word ^ key;
        store_tail(buf + i, out, 8);
        feed(st, n, Forward ? word : out);
    }
    if (std::size_t r = len - i) {
        std::uint64_t n, word = load_tail(buf + i, r);  // zero-padded
        std::uint64_t key = next_key(st, n);
        std::uint64_t out = word ^ key;
        store_tail(buf + i, out, r);
        // Unscrambling leaves key bits above the r bytes of out; the mask drops them so the state
        // matches the zero-padded word that scrambling fed. For r = 3 it is 0xFFFFFF; r is at most
        // 7, so the shift stays below 64.
        std::uint64_t mask = (std::uint64_t(1) << (8 * r)) - 1;
        feed(st, n, Forward ? word : (out & mask));
    }
}

struct parts {
    std::uint8_t* typed;
    std::size_t typed_len;
    std::uint8_t* payload;
    std::size_t payload_len;
};

void transform(std::uint16_t type, std::uint16_t version, std::uint32_t seed, const parts& p,
               bool forward) {
    bool with_payload = type == reference::message_metadata && p.payload != nullptr;
    if (uses_packet_method(type, version)) {
        auto run = forward ? &packet_scrambler::scramble : &packet_scrambler::unscramble;
        // Each part starts its own chain from the same seed, with its own length.
        if (p.typed != nullptr) run(p.typed, p.typed_len, seed, 0);
        if (with_payload) run(p.payload, p.payload_len, seed, 0);
        return;
    }
    // One state runs through both parts, so their order and split matter: 12 and 4 bytes take
    // three steps, 16 in one part only two.
    keystream_state st = seed_state(seed);
    auto run = forward ? &keystream_scramble : &keystream_unscramble;
    if (p.typed != nullptr) run(st, p.typed, p.typed_len);
    if (with_payload) run(st, p.payload, p.payload_len);
}

}  // namespace

keystream_state seed_state(std::uint32_t seed) noexcept {
    std::uint64_t d = std::uint64_t(seed) | (std::uint64_t(seed) << 32);
    return {d ^ scramble_keys::keystream_k0, d ^ scramble_keys::keystream_k1};
}

void keystream_scramble(keystream_state& state, std::uint8_t* buf, std::size_t n) noexcept {
    keystream_run<true>(state, buf, n);
}

void keystream_unscramble(keystream_state& state, std::uint8_t* buf, std::size_t n) noexcept {
    keystream_run<false>(state, buf, n);
}

bool uses_packet_method(std::uint16_t type, std::uint16_t version) noexcept {
    switch (type) {
        // Video at version 3 still takes the keystream. A set bit 15 would pass these thresholds,
        // so callers mask it off first.
        case reference::message_video: return version >= 4;
        case reference::message_audio:
        case reference::message_metadata: return version >= 3;
        default: return false;
    }
}

void scramble_message(reference::stream_buffer& message, std::uint8_t* header, std::uint8_t* typed,
                      std::uint8_t* payload) noexcept {
    if (header == nullptr) header = message.wire_header();
    auto f = wire_header_fields::read(header);
    if (f.version & message_header_scrambled) return;
    reference::store_le16(header, f.version | message_header_scrambled);
    // Buffers passed in by the caller must hold as many bytes as the header states; only the
    // message's own parts are cut to fit.
    parts p{typed, f.type_header_size, payload, f.payload_size};
    if (p.typed == nullptr) {
        // The message's own parts: never past what it holds.
        p.typed = message.type_header();
        if (p.typed_len > message.type_header_size()) p.typed_len = message.type_header_size();
    }
    if (p.payload == nullptr) {
        p.payload = message.segment_data(0);
        if (p.payload_len > message.segment_size(0)) p.payload_len = message.segment_size(0);
    }
    // The seed keeps the header's sizes even where a part was cut: 24 and 100 give 124.
    transform(f.type, f.version & message_header_version, f.type_header_size + f.payload_size, p, true);
}

bool unscramble_message(reference::stream_buffer& message) noexcept {
    std::uint8_t* header = message.wire_header();
    auto f = wire_header_fields::read(header);
    if (!(f.version & message_header_scrambled)) return false;
    std::uint16_t version = f.version & message_header_version;
    // With the mark cleared, a second call returns false instead of transforming plain bytes.
    reference::store_le16(header, version);
    parts p{message.type_header(), f.type_header_size, message.segment_data(0), f.payload_size};
    if (p.typed_len > message.type_header_size()) p.typed_len = message.type_header_size();
    if (p.payload_len > message.segment_size(0)) p.payload_len = message.segment_size(0);
    transform(f.type, version, f.type_header_size + f.payload_size, p, false);
    return true;
}

// The mark stays, so a second call on the same parts would transform them again; a null part is
// skipped.
void unscramble_parts(const std::uint8_t* header, std::uint8_t* typed, std::uint8_t* payload) noexcept {
    auto f = wire_header_fields::read(header);
    if (!(f.version & message_header_scrambled)) return;
    parts p{typed, f.type_header_size, payload, f.payload_size};
    transform(f.type, f.version & message_header_version, f.type_header_size + f.payload_size, p, false);
}

}  // namespace vyn::transport
