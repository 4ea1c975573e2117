/*
 * Moves or sets 8-bit samples with shifts and copies only. The black fill and the V210 reduction
 * first ask whether the rows lie back to back and then treat the picture as one run; otherwise
 * they go row by row. UYVY to YUY2 reuses the swap of the other direction, and NV12 takes its luma
 * and chroma row numbers from the shared 4:2:0 walk.
 */
#include "convert/fill_repack_kernels.h"

#include <bit>
#include <cstring>

#include "convert/picture_walk.h"
#include "convert/repack_kernels.h"
#include "platform/memory/fill_pattern16.h"

namespace vyn::convert {
namespace {

// Needed by nv12_to_yuva, which copies whole words to memory; word32 builds its value by shifts
// and does not depend on it.
static_assert(std::endian::native == std::endian::little, "pixels are assembled as native words");

constexpr uint8_t uyvy_black[16] = {0x80, 0x10, 0x80, 0x10, 0x80, 0x10, 0x80, 0x10,
                                    0x80, 0x10, 0x80, 0x10, 0x80, 0x10, 0x80, 0x10};

inline uint32_t word32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// n pixels of V210 to UYVY, complete pairs only; only the words that hold a
// written pair's samples are read.
void v210_run(const uint8_t* s, uint8_t* d, int64_t n) {
    int64_t r = n;
    for (; r >= 6; r -= 6, s += 16, d += 12)
        for (int w = 0; w < 4; ++w) {
            const uint32_t v = word32(s + 4 * w);
            // The casts keep eight bits, so each sample loses its low two: 940 becomes 235.
            d[3 * w] = uint8_t(v >> 2);
            d[3 * w + 1] = uint8_t(v >> 12);
            d[3 * w + 2] = uint8_t(v >> 22);
        }
    if (r < 2) return;
    // A last group with one or two pairs: samples 0-3 lie in words 0 and 1,
    // samples 4-7 reach into word 2.
    const int words = r >= 4 ? 3 : 2;
    uint32_t sample[9] = {};
    for (int w = 0; w < words; ++w) {
        const uint32_t v = word32(s + 4 * w);
        for (int f = 0; f < 3; ++f) sample[3 * w + f] = (v >> (10 * f)) & 1023;
    }
    for (int j = 0; j < (r >= 4 ? 8 : 4); ++j) d[j] = uint8_t(sample[j] >> 2);
}

}  // namespace

void fill_uyvy_black(uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    if (h == 1 || int64_t(ds) == 2 * int64_t(w)) {
        const int64_t n = int64_t(w) * h;
        // A negative width must not reach size_t, where the count would turn huge.
        if (n > 0) platform::fill_pattern16(d, uyvy_black, size_t(2 * n));
        return;
    }
    if (w < 1 || h < 1) return;
    for (int32_t r = 0; r < h; ++r) platform::fill_pattern16(row_at(d, ds, r), uyvy_black, 2 * size_t(w));
}

void v210_to_uyvy(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    // Cross-multiplied to avoid a fraction: width 1920 fits strides 5120 and 3840 (6 x 5120 = 16 x
    // 1920), while 16 x 1280 is no multiple of 6, so that width goes row by row unless the height
    // is 1.
    if (h == 1 || (6 * int64_t(ss) == 16 * int64_t(w) && int64_t(ds) == 2 * int64_t(w))) {
        v210_run(s, d, int64_t(w) * h);
        return;
    }
    if (h < 1) return;
    for (int32_t r = 0; r < h; ++r) v210_run(row_at(s, ss, r), row_at(d, ds, r), w);
}

void uyvy_to_yuy2(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    yuy2_to_uyvy(s, ss, d, ds, w, h);
}

void nv12_to_yuva(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* d, int32_t ds, int32_t w,
                  int32_t h) {
    if (ys == 0 || w < 2) return;
    const int32_t pairs = w / 2;
    for_each_420_row(h, [&](int32_t r, int32_t c) {
        const uint8_t* yr = row_at(y, ys, r);
        const uint8_t* cr = row_at(uv, uvs, c);
        uint8_t* out = row_at(d, ds, r);
        for (int32_t j = 0; j < pairs; ++j) {
            // Y is the lowest byte and lands first in memory: Y 16, U 128, V 128 give 0xFF808010,
            // stored as 10 80 80 FF.
            const uint32_t uva = uint32_t(cr[2 * j]) << 8 | uint32_t(cr[2 * j + 1]) << 16 | 0xFF000000u;
            const uint32_t px[2] = {yr[2 * j] | uva, yr[2 * j + 1] | uva};
            std::memcpy(out + 8 * int64_t(j), px, 8);
        }
    });
}

}  // namespace vyn::convert
