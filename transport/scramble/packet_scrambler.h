#pragma once
// A keyed in-place byte transform with its exact inverse: a fixed 128-byte
// table XORed over the start of the buffer, then the buffer's whole 64-bit
// words mixed in a chain with the length and a 32-bit seed.
#include <cstddef>
#include <cstdint>

namespace vyn::transport {

struct packet_scrambler {
    // dst[i] ^= src[i] for i below n.
    static void xor_bytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) noexcept;

    // limit_flag 1 chains only the whole words of the first 128 bytes; any
    // other value chains every whole word of the buffer.
    static void scramble(std::uint8_t* buf, std::uint64_t len, std::uint32_t seed,
                         std::uint32_t limit_flag) noexcept;
    static void unscramble(std::uint8_t* buf, std::uint64_t len, std::uint32_t seed,
                           std::uint32_t limit_flag) noexcept;

    // f(x) = A + x * M and its inverse g.
    static std::uint64_t forward_mix(std::uint64_t x) noexcept;
    static std::uint64_t inverse_mix(std::uint64_t y) noexcept;
};

}  // namespace vyn::transport
