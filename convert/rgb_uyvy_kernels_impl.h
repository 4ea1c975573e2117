#pragma once
// The RGB to UYVY family's rows and picture walks, built once portable and
// once per instruction set by the files that include this (internal linkage:
// see repack_kernels_impl.h).
#include <cstdint>

#if defined(__SSSE3__)
#include <immintrin.h>
#endif

#include "convert/picture_walk.h"
#include "convert/rgb_ycbcr_601_arithmetic.h"
#include "convert/rgb_uyvy_kernels.h"

namespace vyn::convert {
namespace {
namespace rgb_uyvy {

// Where red and blue sit in a source pixel, its size, and its weights (the
// matrix: its weights serve the vector rows).
struct bgr4 {
    static constexpr int r = 2, b = 0, size = 4;
    using matrix = ycbcr_709;
    static uint8_t luma(int32_t r, int32_t g, int32_t b) { return luma_709(r, g, b); }
    static uint8_t cb(int32_t r, int32_t g, int32_t b) { return cb_709(r, g, b); }
    static uint8_t cr(int32_t r, int32_t g, int32_t b) { return cr_709(r, g, b); }
};
struct rgb4 : bgr4 {
    static constexpr int r = 0, b = 2;
};
// Its luma has weights of its own, which no matrix names.
struct bgr3 : bgr4 {
    static constexpr int size = 3;
    using matrix = void;
    static uint8_t luma(int32_t r, int32_t g, int32_t b) { return luma_709_bgr24(r, g, b); }
};
// 24-bit pixels spread to four bytes a pixel.
struct bgr3_spread : bgr4 {
    using matrix = void;
    static uint8_t luma(int32_t r, int32_t g, int32_t b) { return luma_709_bgr24(r, g, b); }
};

// Pairs of count pixels to UYVY (and alpha when a is not null); the AND of the
// alpha bytes written.
template <class L, bool with_alpha>
uint8_t pairs(const uint8_t* s, uint8_t* d, uint8_t* a, int32_t count) {
    uint8_t all = 255;
    const int32_t n = count / 2;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* p0 = s + 2 * L::size * i;
        const uint8_t* p1 = p0 + L::size;
        d[4 * i] = L::cb(p0[L::r], p0[1], p0[L::b]);
        d[4 * i + 1] = L::luma(p0[L::r], p0[1], p0[L::b]);
        d[4 * i + 2] = L::cr(p1[L::r], p1[1], p1[L::b]);
        d[4 * i + 3] = L::luma(p1[L::r], p1[1], p1[L::b]);
        if constexpr (with_alpha) {
            a[2 * i] = p0[3];
            a[2 * i + 1] = p1[3];
            all &= p0[3] & p1[3];
        }
    }
    return all;
}

// The alpha pair loop of a row or run: pairs<L, true>, or a vector loop that
// writes the same bytes and returns the same AND.
using uyva_pairs_fn = uint8_t (*)(const uint8_t* s, uint8_t* d, uint8_t* a, int32_t count);

template <class L, uyva_pairs_fn run = pairs<L, true>>
int32_t uyva_row(const uint8_t* s, uint8_t* d, uint8_t* a, int32_t count) {
    run(s, d, a, count);
    return 1;
}

template <class L, uyva_pairs_fn run = pairs<L, true>>
int32_t uyva_row_opaque(const uint8_t* s, uint8_t* d, uint8_t* a, int32_t count) {
    return run(s, d, a, count) == 255 ? 1 : 0;
}

template <class L, uyva_pairs_fn run = pairs<L, false>>
void uyvy_row(const uint8_t* s, uint8_t* d, int32_t count) {
    run(s, d, nullptr, count);
}

template <class L = bgr4>
void over_black_row(const uint8_t* s, uint8_t* d, int32_t count) {
    const int32_t n = count / 2;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* p0 = s + 8 * i;
        const uint8_t* p1 = p0 + 4;
        d[4 * i] = cb_over_black(p0[L::r], p0[1], p0[L::b], p0[3]);
        d[4 * i + 1] = luma_over_black(p0[L::r], p0[1], p0[L::b], p0[3]);
        d[4 * i + 2] = cr_over_black(p1[L::r], p1[1], p1[L::b], p1[3]);
        d[4 * i + 3] = luma_over_black(p1[L::r], p1[1], p1[L::b], p1[3]);
    }
}

// The pair loops of the four-byte pixels: the scalar ones above, or vector ones
// (rgb_uyvy_rows_simd.h) that write the same bytes.
struct scalar_pairs {
    template <class L, bool with_alpha>
    static uint8_t pairs(const uint8_t* s, uint8_t* d, uint8_t* a, int32_t count) {
        return rgb_uyvy::pairs<L, with_alpha>(s, d, a, count);
    }
    template <class L>
    static void over_black(const uint8_t* s, uint8_t* d, int32_t count) {
        over_black_row<L>(s, d, count);
    }
};

struct scalar_rows {
    static void bgr24_row(const uint8_t* s, uint8_t* d, int32_t count) { uyvy_row<bgr3>(s, d, count); }
};

#if defined(__SSSE3__)
// Builds with byte shuffles spread 24-bit pixels to four bytes, 64 at a time,
// and convert them with the four-byte loop, which the compiler vectorizes
// where it cannot follow three-byte strides.
struct shuffle_rows {
    static void bgr24_row(const uint8_t* s, uint8_t* d, int32_t count) {
        constexpr int32_t block = 64;
        alignas(64) uint8_t spread[4 * block];
        // Pixels 0-3 of a 16-byte load; pixels 12-15 of a block sit 4 bytes into the load at byte 32.
        const __m128i first = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
        const __m128i last = _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
        auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
        int32_t p = 0;
        for (; p + block <= count; p += block) {
            for (int32_t q = 0; q < block; q += 16) {
                const uint8_t* in = s + 3 * (p + q);
                __m128i* out = reinterpret_cast<__m128i*>(spread + 4 * q);
                _mm_store_si128(out, _mm_shuffle_epi8(load(in), first));
                _mm_store_si128(out + 1, _mm_shuffle_epi8(load(in + 12), first));
                _mm_store_si128(out + 2, _mm_shuffle_epi8(load(in + 24), first));
                _mm_store_si128(out + 3, _mm_shuffle_epi8(load(in + 32), last));
            }
            uyvy_row<bgr3_spread>(spread, d + 2 * p, block);
        }
        if (p < count) uyvy_row<bgr3>(s + 3 * p, d + 2 * p, count - p);
    }
};
using picked_rows = shuffle_rows;
#else
using picked_rows = scalar_rows;
#endif

// A picture without alpha plane: one run, or row by row.
template <void (*row)(const uint8_t*, uint8_t*, int32_t), int pixel_size>
void picture(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    if (as_one_run(h == 1 || (int64_t(ss) == pixel_size * int64_t(w) && int64_t(ds) == 2 * int64_t(w)), w, h,
                   [&](int32_t n) { row(s, d, n); }))
        return;
    if (w < 1 || h < 1) return;
    for (int32_t r = 0; r < h; ++r) row(row_at(s, ss, r), row_at(d, ds, r), w);
}

template <class L, uyva_pairs_fn run = pairs<L, true>>
void uyva_picture(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t* a, int32_t as, int32_t w, int32_t h,
                  uint8_t* all_opaque) {
    uint8_t all = 255;
    if (!as_one_run(h == 1 || (int64_t(ss) == 4 * int64_t(w) && int64_t(ds) == 2 * int64_t(w) && as == w), w, h,
                    [&](int32_t n) { all = run(s, d, a, n); }) &&
        w >= 1 && h >= 1) {
        for (int32_t r = 0; r < h; ++r) all &= run(row_at(s, ss, r), row_at(d, ds, r), row_at(a, as, r), w);
    }
    if (all_opaque != nullptr) *all_opaque = all == 255 ? 1 : 0;
}

template <class P = scalar_pairs>
rgb_uyvy_kernels table() {
    constexpr uyva_pairs_fn bgra = P::template pairs<bgr4, true>, rgba = P::template pairs<rgb4, true>;
    constexpr void (*over_black)(const uint8_t*, uint8_t*, int32_t) = P::template over_black<bgr4>;
    return {picture<uyvy_row<bgr4, P::template pairs<bgr4, false>>, 4>,
            picture<uyvy_row<rgb4, P::template pairs<rgb4, false>>, 4>,
            uyva_picture<bgr4, bgra>,
            uyva_picture<rgb4, rgba>,
            picture<over_black, 4>,
            picture<picked_rows::bgr24_row, 3>,
            uyva_row<bgr4, bgra>,
            uyva_row_opaque<bgr4, bgra>,
            uyva_row<rgb4, rgba>,
            uyva_row_opaque<rgb4, rgba>,
            over_black};
}

}  // namespace rgb_uyvy
}  // namespace
}  // namespace vyn::convert
