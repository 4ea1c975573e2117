/*
 * Turns an estimated bit rate into a byte budget per picture, with a maximum a third above the
 * target, and derives field budgets from it.
 */
#include "send/video_compressor/picture_sizes.h"

#include "codecs/framework/bitrate_estimate.h"

namespace Processing::VYN::Codecs {

picture_sizes frame_picture_sizes(int64_t width, int64_t frame_height, int64_t frames_per_second,
                                  uint32_t fourcc, const float* scale) {
    int32_t b = estimate_bitrate(width, frame_height, frames_per_second, fourcc);
    if (scale != nullptr) b = scale_bitrate_for_tqc(*scale, fourcc, b);
    picture_sizes s;
    if (frames_per_second > 0) s.target = int32_t(int64_t(b) / (8 * frames_per_second));
    s.maximum = int32_t(int64_t(s.target) * 4 / 3);
    return s;
}

// A frame target of 300000 with maximum 400000 becomes 150000 and 200000 per field.
picture_sizes engine_a_picture_sizes(const picture_sizes& frame, bool progressive) {
    if (progressive) return frame;
    return {frame.target / 2, int32_t(int64_t(frame.target) * 4 / 6)};
}

}  // namespace Processing::VYN::Codecs
