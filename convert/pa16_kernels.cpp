/*
 * Converts 16-bit 4:2:2 pictures with alpha into premultiplied planes, 10-bit packed words or
 * floats, and unpacks the words again. The three conversions from planes share one row walk, which
 * hands a lambda the source row pointers and a pair count; the lambda finds its own destination
 * rows. The unpacking has one source and three destinations, so it keeps its own loop under the
 * same size rules. No state is kept between calls.
 */
#include "convert/pa16_kernels.h"

#include <algorithm>
#include <cstring>

#include "convert/picture_walk.h"
#include "convert/sixteen_bit_samples.h"

namespace vyn::convert {
namespace {

struct pa16_rows {
    const uint8_t *y, *c, *a;
};

// f(source rows, row index, pairs) for every row with whole pairs.
template <class F>
void for_each_pa16_row(const uint8_t* y, int32_t ys, const uint8_t* c, int32_t cs, const uint8_t* a, int32_t as,
                       int32_t w, int32_t h, F&& f) {
    if (h < 1 || w < 2) return;
    for (int32_t r = 0; r < h; ++r) f(pa16_rows{row_at(y, ys, r), row_at(c, cs, r), row_at(a, as, r)}, r, w / 2);
}

// Bytes are placed by shifting, so the word is little-endian on any host; the 64-bit index keeps 4
// * i from overflowing.
inline void put_word32(uint8_t* p, int64_t i, uint32_t v) {
    for (int b = 0; b < 4; ++b) p[4 * i + b] = uint8_t(v >> (8 * b));
}
inline uint32_t word32(const uint8_t* p, int64_t i) {
    // The casts come before the shifts because a byte promotes to int, where a top byte of 128 or
    // more shifted by 24 would not fit.
    return uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
           uint32_t(p[4 * i + 3]) << 24;
}
inline void put_float(uint8_t* p, int64_t i, float v) { std::memcpy(p + 4 * i, &v, 4); }

// No masks are needed for 16-bit inputs: 65535 >> 6 is 1023, so no field reaches the next. Luma
// 60160 is stored as 940.
inline uint32_t yca10_word(uint32_t y, uint32_t c, uint32_t a) { return (y >> 6) | (c >> 6) << 10 | (a >> 6) << 20; }

inline float chroma_float(uint32_t c) {
    // Clamping before the subtraction keeps the unsigned difference from wrapping; 32768 gives
    // 28672 / 57344 - 0.5 = 0.
    const float v = float(std::max<uint32_t>(c, 4096) - 4096) / 57344.0f + -0.5f;
    return std::min(v, 0.5f);
}
inline float luma_float(uint32_t y) { return std::min(float(std::max<uint32_t>(y, 4096) - 4096) / 56064.0f, 1.0f); }

}  // namespace

void pa16_to_p216(const uint8_t* y, int32_t ys, const uint8_t* c, int32_t cs, const uint8_t* a, int32_t as,
                  uint8_t* dy, int32_t dys, uint8_t* dc, int32_t dcs, int32_t w, int32_t h) {
    for_each_pa16_row(y, ys, c, cs, a, as, w, h, [&](const pa16_rows& s, int32_t r, int32_t pairs) {
        uint8_t* oy = row_at(dy, dys, r);
        uint8_t* oc = row_at(dc, dcs, r);
        for (int32_t j = 0; j < pairs; ++j) {
            const uint32_t a0 = sample16(s.a, 2 * j), a1 = sample16(s.a, 2 * j + 1);
            put_sample16(oy, 2 * j, premultiply_luma16(sample16(s.y, 2 * j), a0));
            put_sample16(oy, 2 * j + 1, premultiply_luma16(sample16(s.y, 2 * j + 1), a1));
            put_sample16(oc, 2 * j, premultiply_chroma16(sample16(s.c, 2 * j), a0));
            put_sample16(oc, 2 * j + 1, premultiply_chroma16(sample16(s.c, 2 * j + 1), a0));
        }
    });
}

void pa16_to_yca10(const uint8_t* y, int32_t ys, const uint8_t* c, int32_t cs, const uint8_t* a, int32_t as,
                   uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    for_each_pa16_row(y, ys, c, cs, a, as, w, h, [&](const pa16_rows& s, int32_t r, int32_t pairs) {
        uint8_t* out = row_at(d, ds, r);
        // Even chroma indexes hold Cb and odd ones Cr, so one index serves all three planes.
        for (int32_t i = 0; i < 2 * pairs; ++i)
            put_word32(out, i, yca10_word(sample16(s.y, i), sample16(s.c, i), sample16(s.a, i)));
    });
}

void yca10_to_pa16(const uint8_t* s, int32_t ss, uint8_t* dy, int32_t dys, uint8_t* dc, int32_t dcs, uint8_t* da,
                   int32_t das, int32_t w, int32_t h) {
    if (h < 1 || w < 2) return;
    // Rounds down to whole pairs: a width of 7 converts 6 pixels.
    const int32_t n = 2 * (w / 2);
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* in = row_at(s, ss, r);
        uint8_t* oy = row_at(dy, dys, r);
        uint8_t* oc = row_at(dc, dcs, r);
        uint8_t* oa = row_at(da, das, r);
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t v = word32(in, i);
            put_sample16(oy, i, (v & 1023) << 6);
            put_sample16(oc, i, ((v >> 10) & 1023) << 6);
            // An alpha of 65535 packs to 1023 and comes back as 65472, since the low six bits stay
            // 0.
            put_sample16(oa, i, ((v >> 20) & 1023) << 6);
        }
    }
}

void pa16_to_vuyaf32(const uint8_t* y, int32_t ys, const uint8_t* c, int32_t cs, const uint8_t* a, int32_t as,
                     uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    for_each_pa16_row(y, ys, c, cs, a, as, w, h, [&](const pa16_rows& s, int32_t r, int32_t pairs) {
        uint8_t* out = row_at(d, ds, r);
        for (int32_t j = 0; j < pairs; ++j) {
            const float cb = chroma_float(sample16(s.c, 2 * j)), cr = chroma_float(sample16(s.c, 2 * j + 1));
            for (int32_t x = 2 * j; x < 2 * j + 2; ++x) {
                // Indexes count floats, not bytes: pixel 3 fills floats 12 to 15, which are bytes
                // 48 to 63.
                put_float(out, 4 * int64_t(x), cr);
                put_float(out, 4 * int64_t(x) + 1, cb);
                put_float(out, 4 * int64_t(x) + 2, luma_float(sample16(s.y, x)));
                put_float(out, 4 * int64_t(x) + 3, float(sample16(s.a, x)) / 65535.0f);
            }
        }
    });
}

}  // namespace vyn::convert
