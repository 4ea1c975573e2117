#pragma once
// Fields of the little-endian wire layouts (packet headers, typed headers),
// read from and written to bytes of any alignment.
#include <cstdint>

#include "core/bytes/little_endian.h"

namespace Processing::VYN::Codecs {

template <class T>
T load_field(const uint8_t* p) {
    return vyn::bytes::load_le<T>(p);
}

template <class T>
void store_field(uint8_t* p, T v) {
    vyn::bytes::store_le(p, v);
}

}  // namespace Processing::VYN::Codecs
