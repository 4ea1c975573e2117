#pragma once
// The conversion behind each RGB layout the decoder delivers, in the one form the
// decoder calls band by band (see tqc_band_output).
#include <cstdint>

#include "codecs/tavicor/decoder/tqc_decoder.h"

namespace vyn::tavicor {

enum class rgb_layout { bgra, bgrx, rgba, rgbx, rgb24 };

// stream_alpha: the stream carries alpha, which BGRA and RGBA then take from the
// alpha plane (the other layouts never read it). A colour space of 601 selects
// BT.601, any other value BT.709.
tqc_band_output rgb_band_output(rgb_layout layout, bool stream_alpha, int32_t colour_space, uint8_t* destination,
                                int32_t stride);

}  // namespace vyn::tavicor
