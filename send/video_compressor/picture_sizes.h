#pragma once
// Target and maximum picture sizes the compressor gives its engine.
#include <cstdint>

namespace Processing::VYN::Codecs {

struct picture_sizes {
    int32_t target = 0;   // T = bits per second / (8 x fps); 0 when fps is 0
    int32_t maximum = 0;  // M = 4T / 3
};

// `scale` (or null) multiplies the bit rate for Tavicor digits 0 to 5, 7, 9.
picture_sizes frame_picture_sizes(int64_t width, int64_t frame_height, int64_t frames_per_second,
                                  uint32_t fourcc, const float* scale);

// What engine A is given: the frame sizes when progressive, else per field
// maximum 4T / 6 and target T / 2.
picture_sizes engine_a_picture_sizes(const picture_sizes& frame, bool progressive);

}  // namespace Processing::VYN::Codecs
