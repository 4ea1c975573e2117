#pragma once
// The fixed values every peer of this library must share: the keys of the
// packet and stream scramblers, the QUIC stream-key constants and the fixed
// values of the built-in QUIC handshake. Both ends of every connection must
// use exactly these values; the golden tests freeze them.
#include <array>
#include <cstdint>

namespace vyn::transport::scramble_keys {

constexpr std::uint64_t splitmix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

constexpr std::array<std::uint8_t, 128> make_table() {
    std::array<std::uint8_t, 128> t{};
    std::uint64_t x = 0x5643594E7363726Dull;
    for (std::size_t i = 0; i < 128; i += 8) {
        std::uint64_t v = splitmix(x);
        for (std::size_t k = 0; k < 8; ++k) t[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
    return t;
}

// Inverse of an odd number modulo 2^64 (Newton's iteration).
constexpr std::uint64_t inverse_odd(std::uint64_t m) {
    std::uint64_t x = m;  // right to 3 bits
    for (int i = 0; i < 5; ++i) x *= 2 - m * x;
    return x;
}

inline constexpr std::array<std::uint8_t, 128> table = make_table();
inline constexpr std::uint64_t mix_multiplier = 0xD1B54A32D192ED03ull;  // odd
inline constexpr std::uint64_t mix_addend = 0x8CB92BA72F3D8DD7ull;
inline constexpr std::uint64_t unmix_multiplier = inverse_odd(mix_multiplier);
inline constexpr std::uint64_t unmix_addend = 0 - mix_addend * unmix_multiplier;
inline constexpr std::uint64_t keystream_k0 = 0x243F6A8885A308D3ull;
inline constexpr std::uint64_t keystream_k1 = 0x13198A2E03707344ull;

static_assert(mix_multiplier * unmix_multiplier == 1);

}  // namespace vyn::transport::scramble_keys

namespace vyn::transport::quic_keys {

// Stream key: bytes 0-3 the stream id XOR the mask, then the two constants,
// all little-endian.
inline constexpr std::uint32_t stream_id_mask = 0x5E1A9C37u;
inline constexpr std::uint32_t stream_key_word = 0x51564E56u;
inline constexpr std::uint64_t stream_key_tail = 0xA7C3E91D2B6F4805ull;

// Handshake key schedule. Every key is folded with one fixed AEAD type of the
// 32-byte kind (1: AES-256-GCM in the layer's numbering, where 0 is
// AES-128-GCM and 2 ChaCha20-Poly1305); 1-RTT traffic secrets record the
// hash and AEAD types below.
inline constexpr std::uint32_t fold_aead_type = 1;
inline constexpr std::uint32_t secret_hash_type = 0;  // SHA-256
inline constexpr std::uint32_t secret_aead_type = 1;
// The secret of 0-RTT keys and of keys derived without a handshake secret.
inline constexpr std::array<std::uint8_t, 32> fixed_secret = {
    0x76, 0x79, 0x6E, 0x2D, 0x71, 0x75, 0x69, 0x63, 0x2D, 0x30, 0x72, 0x74, 0x74, 0x2D, 0x6B, 0x65,
    0x79, 0x3A, 0x9B, 0x21, 0xE4, 0x5D, 0x08, 0xC7, 0x3F, 0x92, 0x6A, 0x11, 0xD0, 0x4B, 0x87, 0x2E};
// What follows the 20-byte version salt in an initial secret.
inline constexpr std::array<std::uint8_t, 12> initial_fill = {0xC1, 0x4E, 0x27, 0x93, 0x5A, 0x0D,
                                                              0xB8, 0x61, 0xF4, 0x36, 0x8F, 0x72};
// Added to a 1-RTT secret's first byte at every key update.
inline constexpr std::uint8_t key_update_addend = 0x07;
// The 8 bytes after the key value in every packet tag.
inline constexpr std::array<std::uint8_t, 8> tag_fill = {0x54, 0x41, 0x47, 0x2D, 0x56, 0x59, 0x4E, 0x21};
// QUIC version 1's initial salt (RFC 9001, section 5.2).
inline constexpr std::array<std::uint8_t, 20> initial_salt_v1 = {
    0x38, 0x76, 0x2c, 0xf7, 0xf5, 0x59, 0x34, 0xb3, 0x4d, 0x17,
    0x9a, 0xe6, 0xa4, 0xc8, 0x0c, 0xad, 0xcc, 0xbb, 0x7f, 0x0a};

}  // namespace vyn::transport::quic_keys
