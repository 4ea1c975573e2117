/*
 * Estimates a bit rate by turning a picture's shape and frame rate into pixels per second, reading
 * a megabit figure off the codec family's table and scaling it by the family's factor. A Tavicor
 * rate can then be scaled by a quality factor. The functions share no state beyond the constant
 * tables, so they can be called in any order.
 */
#include "codecs/framework/bitrate_estimate.h"

#include "codecs/framework/fourcc.h"

#include <cmath>
#include <limits>

namespace Processing::VYN::Codecs {
namespace {

struct rate_point {
    int64_t pixels_per_second;
    int32_t mbits;
};

// Closes each table with the same mbits as the point before it, so the rate stays flat above the
// last real point.
constexpr int64_t rate_end = std::numeric_limits<int64_t>::max();

constexpr rate_point tavicor_table[] = {{0, 5},           {6912000, 15},     {10368000, 50},
                                        {62208000, 90},   {497664000, 200},  {1990656000, 500},
                                        {7962624000, 700}, {rate_end, 700}};
constexpr rate_point h264_table[] = {{0, 2},          {13824000, 6},    {55296000, 10},
                                     {124416000, 16}, {497664000, 30},  {1990656000, 100},
                                     {rate_end, 100}};
constexpr rate_point hevc_table[] = {{0, 2},          {13824000, 4},   {55296000, 7},
                                     {124416000, 11}, {497664000, 21}, {1990656000, 70},
                                     {rate_end, 70}};

template <size_t N>
float interpolate(const rate_point (&table)[N], int64_t p) {
    // Finds the first point at or above p, so the points must ascend. Zero or a negative p stops
    // at index 0 and gives the first rate.
    size_t i = 0;
    while (i < N && table[i].pixels_per_second < p) ++i;
    if (i == 0) return float(table[0].mbits);
    if (i == N) return float(table[N - 1].mbits);
    const rate_point& a = table[i - 1];
    const rate_point& b = table[i];
    // For 1920x1080 at 60, p is 124416000: in the Tavicor table that is 1/7 of the way from 90 to
    // 200, about 105.7.
    return float(p - a.pixels_per_second) / float(b.pixels_per_second - a.pixels_per_second) *
               float(b.mbits - a.mbits) +
           float(a.mbits);
}

uint32_t lowered(uint32_t code) {
    uint32_t r = 0;
    for (int s = 0; s < 32; s += 8) {
        uint32_t b = (code >> s) & 0xff;
        if (b >= 'A' && b <= 'Z') b |= 0x20;
        r |= b << s;
    }
    return r;
}

// The code in upper case, in lower case, or either with bit 7 in every byte.
bool is_family(uint32_t code, uint32_t upper) {
    return code == upper || code == lowered(upper) || code == marked_fourcc(upper) ||
           code == marked_fourcc(lowered(upper));
}

}  // namespace

int64_t rounded_frames_per_second(int32_t numerator, int32_t denominator) {
    if (denominator == 0) return 0;
    // Widening first keeps the sum from overflowing 32 bits. 30000/1001 gives 30500 / 1001 = 30.
    return (int64_t(numerator) + denominator / 2) / denominator;
}

int32_t estimate_bitrate(int64_t width, int64_t height, int64_t frames_per_second, uint32_t code) {
    const int64_t p = frames_per_second * height * width;
    float r;
    float factor;
    if (is_family(code, fourcc::TQC0) || is_family(code, fourcc::TQC2)) {
        r = interpolate(tavicor_table, p);
        factor = 1.25f;
    } else if (is_family(code, fourcc::TQC7)) {
        r = interpolate(tavicor_table, p);
        factor = 1.5625f;
    } else if (is_family(code, fourcc::H264)) {
        r = interpolate(h264_table, p);
        factor = 1.0f;
    } else if (is_family(code, fourcc::HEVC)) {
        r = interpolate(hevc_table, p);
        factor = 1.0f;
    } else {
        return 0;
    }
    // The highest result, 700 x 1.5625 million, still fits in int32_t.
    return int32_t(std::trunc(factor * r * 1000000.0f + 0.5f));
}

int32_t scale_bitrate_for_tqc(float scale, uint32_t code, int32_t bitrate) {
    const uint32_t d = tavicor_digit(code);
    if (!(d <= 5 || d == 7 || d == 9)) return bitrate;
    // Kept as a float until both bounds are tested, because converting an out-of-range float to an
    // integer is undefined.
    const float scaled = std::trunc(scale * float(bitrate) + 0.5f);
    // The largest rates times the largest quality factor pass 2^31.
    if (!(scaled < 2147483648.0f)) return std::numeric_limits<int32_t>::max();
    if (scaled < -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return int32_t(scaled);
}

int64_t max_compressed_size(int64_t width, int64_t height, bool alpha) {
    // Adding 15 before masking rounds up: a 1x1 picture gives 17 x 17 x 4 = 1156, then 1168.
    return ((height + 16) * (width + 16) * (alpha ? 6 : 4) + 15) & ~int64_t(15);
}

}  // namespace Processing::VYN::Codecs
