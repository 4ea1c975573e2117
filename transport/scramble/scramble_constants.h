#pragma once
// The fixed keys of the packet and stream scramblers. Both ends of every
// connection must use exactly these values; the golden tests freeze them.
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
