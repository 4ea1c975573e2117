#pragma once
// Bit-rate estimates by codec and pixel rate, and the output capacity of a
// Tavicor picture. Shared by the sender's compressor, the Tavicor compress
// port and the sender's target-size reports.
#include <cstdint>

namespace Processing::VYN::Codecs {

// Bits per second for a picture shape; 0 for FourCCs without a table.
// Tavicor TQC0/TQC2 take the Tavicor table x 1.25, TQC7 x 1.5625; H264 and
// HEVC their own tables; each in upper case, lower case or marked.
int32_t estimate_bitrate(int64_t width, int64_t height, int64_t frames_per_second, uint32_t fourcc);

// trunc(scale x rate + 0.5) for Tavicor digits 0 to 5, 7 and 9; else unchanged.
int32_t scale_bitrate_for_tqc(float scale, uint32_t fourcc, int32_t bitrate);

// Frames per second rounded: (n + d / 2) / d, 0 when d is 0.
int64_t rounded_frames_per_second(int32_t numerator, int32_t denominator);

// ((height + 16) x (width + 16) x (6 with alpha, else 4) + 15) rounded down
// to a multiple of 16.
int64_t max_compressed_size(int64_t width, int64_t height, bool alpha);

}  // namespace Processing::VYN::Codecs
