#pragma once
// Fields of the little-endian wire layouts (packet headers, typed headers),
// read from and written to bytes of any alignment.
#include <bit>
#include <cstdint>
#include <cstring>

namespace Processing::VYN::Codecs {

static_assert(std::endian::native == std::endian::little, "wire fields are read in host order");

template <class T>
T load_field(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void store_field(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace Processing::VYN::Codecs
