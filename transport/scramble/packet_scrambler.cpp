/*
 * Scrambles a buffer in place in two layers, a table XOR and then a word chain, and unscrambles by
 * undoing the chain first and the XOR last. Each chained word is keyed by the low half of the
 * scrambled word before it, the first by the seed. Both directions therefore need the same length,
 * seed and limit flag.
 */
#include "transport/scramble/packet_scrambler.h"

#include <cstring>

#include "core/bytes/little_endian.h"
#include "transport/scramble/scramble_constants.h"

namespace vyn::transport {

namespace keys = scramble_keys;

using vyn::bytes::load_le64;
using vyn::bytes::store_le64;

void packet_scrambler::xor_bytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) noexcept {
    std::size_t i = 0;
    // Word steps the compiler turns into vector code; byte tail.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t a, b;
        std::memcpy(&a, dst + i, 8);
        std::memcpy(&b, src + i, 8);
        a ^= b;
        std::memcpy(dst + i, &a, 8);
    }
    for (; i < n; ++i) dst[i] ^= src[i];
}

std::uint64_t packet_scrambler::forward_mix(std::uint64_t x) noexcept {
    return keys::mix_addend + x * keys::mix_multiplier;
}

std::uint64_t packet_scrambler::inverse_mix(std::uint64_t y) noexcept {
    // The addend is -A times the inverse of M, so g(A + x * M) gives x back modulo 2^64.
    return keys::unmix_addend + y * keys::unmix_multiplier;
}

void packet_scrambler::scramble(std::uint8_t* buf, std::uint64_t len, std::uint32_t seed,
                                std::uint32_t limit_flag) noexcept {
    std::uint64_t t = len < 128 ? len : 128;
    // With len 200, flag 1 chains 16 words and leaves bytes 128 to 199 untouched; another flag
    // chains 25. With len 20, bytes 16 to 19 get the XOR alone.
    std::uint64_t c = limit_flag == 1 ? t : len;
    xor_bytes(buf, keys::table.data(), static_cast<std::size_t>(t));
    if (c < 8) return;
    std::uint64_t k = len * keys::mix_multiplier;
    std::uint64_t p = seed;
    for (std::uint64_t i = 0; i < c / 8; ++i) {
        std::uint8_t* w = buf + 8 * i;
        std::uint64_t s = forward_mix(load_le64(w)) ^ (keys::mix_addend + k * p);
        store_le64(w, s);
        p = s & 0xFFFFFFFFu;
    }
}

void packet_scrambler::unscramble(std::uint8_t* buf, std::uint64_t len, std::uint32_t seed,
                                  std::uint32_t limit_flag) noexcept {
    std::uint64_t t = len < 128 ? len : 128;
    std::uint64_t c = limit_flag == 1 ? t : len;
    if (c >= 8) {
        std::uint64_t k = len * keys::mix_multiplier;
        std::uint64_t p = seed;
        for (std::uint64_t i = 0; i < c / 8; ++i) {
            std::uint8_t* w = buf + 8 * i;
            std::uint64_t s = load_le64(w);
            store_le64(w, inverse_mix(s ^ (keys::mix_addend + k * p)));
            // s is still the scrambled word, the value scramble() chained on.
            p = s & 0xFFFFFFFFu;
        }
    }
    xor_bytes(buf, keys::table.data(), static_cast<std::size_t>(t));
}

}  // namespace vyn::transport
