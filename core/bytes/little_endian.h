#pragma once
// Little-endian fields of wire layouts and pixel words, read from and written
// to bytes of any alignment (each compiles to one plain load or store).
#include <bit>
#include <cstdint>
#include <cstring>

namespace vyn::bytes {

static_assert(std::endian::native == std::endian::little, "wire fields are read in host order");

template <class T>
T load_le(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void store_le(std::uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

inline std::uint16_t load_le16(const std::uint8_t* p) { return load_le<std::uint16_t>(p); }
inline std::uint32_t load_le32(const std::uint8_t* p) { return load_le<std::uint32_t>(p); }
inline std::uint64_t load_le64(const std::uint8_t* p) { return load_le<std::uint64_t>(p); }
inline void store_le16(std::uint8_t* p, std::uint16_t v) { store_le(p, v); }
inline void store_le32(std::uint8_t* p, std::uint32_t v) { store_le(p, v); }
inline void store_le64(std::uint8_t* p, std::uint64_t v) { store_le(p, v); }

}  // namespace vyn::bytes
