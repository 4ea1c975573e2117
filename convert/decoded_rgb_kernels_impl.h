#pragma once
// The decoded-picture to RGB family's walks, built once portable and once per
// instruction set by the files that include this (internal linkage: see
// repack_kernels_impl.h). Rows are the YUV to RGB family's (R), so its vector
// rows serve here too.
//
// 10-bit rows are narrowed a chunk at a time into 8-bit rows on the stack and
// then converted by R's 8-bit row. A planar chunk holding a word above 1023
// has values the 8-bit rows cannot take; it goes pair by pair on the words.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "convert/decoded_rgb_kernels.h"
#include "convert/picture_walk.h"
#include "convert/yuv_rgb_arithmetic.h"
#include "convert/yuv_rgb_kernels_impl.h"

namespace vyn::convert {
namespace {
namespace decoded_rgb {

// Little-endian words and pairs of words, read whole so that the narrowing
// loops below become vector loads, shifts and packs.
static_assert(std::endian::native == std::endian::little, "the 10-bit words are read in the machine's order");
inline uint32_t word(const uint8_t* p, int32_t i) {
    uint16_t w;
    std::memcpy(&w, p + 2 * i, sizeof w);
    return w;
}
inline uint32_t word_pair(const uint8_t* p, int32_t i) {
    uint32_t w;
    std::memcpy(&w, p + 4 * i, sizeof w);
    return w;
}

template <class R, const yuv_rgb_matrix& m, rgb_order order>
void yuv422p_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t count) {
    R::template row<m, order, false>(y, u, v, nullptr, d, count);
}

template <class R, const yuv_rgb_matrix& m, rgb_order order>
void yuv422p_to_rgb(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                    uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    if (as_one_run(w % 2 == 0 && ys == w && us == ys / 2 && vs == ys / 2 && int64_t(ds) == 4 * int64_t(ys), w, h,
                   [&](int32_t n) { yuv422p_row<R, m, order>(y, u, v, d, n); }))
        return;
    if (ys == 0 || w < 2 || h < 1) return;
    for (int32_t r = 0; r < h; ++r)
        yuv422p_row<R, m, order>(row_at(y, ys, r), row_at(u, us, r), row_at(v, vs, r), row_at(d, ds, r), w);
}

// Where a 10-bit row's chroma sits: planar (two planes, word i of each) or
// semi-planar (one plane, words 2i and 2i + 1), and how a word narrows.
struct planar10 {
    static constexpr int shift = 2;
    static uint32_t cb(const uint8_t* u, const uint8_t*, int32_t i) { return word(u, i) >> 2; }
    static uint32_t cr(const uint8_t*, const uint8_t* v, int32_t i) { return word(v, i) >> 2; }
};
struct p010 {
    static constexpr int shift = 8;
    static uint32_t cb(const uint8_t* uv, const uint8_t*, int32_t i) { return (word_pair(uv, i) >> 8) & 0xFF; }
    static uint32_t cr(const uint8_t* uv, const uint8_t*, int32_t i) { return word_pair(uv, i) >> 24; }
};

// The pairs of one row straight from the words, in 32-bit sums.
template <class S, const yuv_rgb_matrix& m, rgb_order order>
void words_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t pairs) {
    for (int32_t i = 0; i < pairs; ++i) {
        const chroma_terms t = make_chroma_terms(m, int32_t(S::cb(u, v, i)), int32_t(S::cr(u, v, i)));
        put_rgb_pixel<order>(d + 8 * i, int32_t(word(y, 2 * i) >> S::shift), t, 255);
        put_rgb_pixel<order>(d + 8 * i + 4, int32_t(word(y, 2 * i + 1) >> S::shift), t, 255);
    }
}

constexpr int32_t chunk_pairs = 128;

// Rows whose build reads the words itself (R::word_steps) take its whole steps
// first; the pairs it leaves, or a chunk it refuses, go the narrowed way.
template <class R, class S>
concept reads_words = requires(const uint8_t* p, uint8_t* d) {
    R::template word_steps<S::shift == 8, bt709, rgb_order::bgra>(p, p, p, d, 0);
};

template <class R, class S, const yuv_rgb_matrix& m, rgb_order order>
void ten_bit_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t pairs) {
    uint8_t y8[2 * chunk_pairs], u8[chunk_pairs], v8[chunk_pairs];
    for (int32_t at = 0; at < pairs; at += chunk_pairs) {
        int32_t n = std::min(chunk_pairs, pairs - at);
        const uint8_t* yc = y + 4 * at;
        const uint8_t* uc = u + (S::shift == 8 ? 4 : 2) * at;
        const uint8_t* vc = v + 2 * at;
        uint8_t* dc = d + 8 * at;
        if constexpr (reads_words<R, S>) {
            const int32_t done = R::template word_steps<S::shift == 8, m, order>(yc, uc, vc, dc, n);
            if (done < 0) {
                words_row<S, m, order>(yc, uc, vc, dc, n);
                continue;
            }
            yc += 4 * done, uc += (S::shift == 8 ? 4 : 2) * done, vc += 2 * done, dc += 8 * done;
            n -= done;
            if (n == 0) continue;
        }
        uint32_t over = 0;
        for (int32_t i = 0; i < 2 * n; ++i) {
            const uint32_t s = word(yc, i) >> S::shift;
            over |= s;
            y8[i] = uint8_t(s);
        }
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t b = S::cb(uc, vc, i), r = S::cr(uc, vc, i);
            over |= b | r;
            u8[i] = uint8_t(b);
            v8[i] = uint8_t(r);
        }
        if (over > 255)
            words_row<S, m, order>(yc, uc, vc, dc, n);
        else
            R::template row<m, order, false>(y8, u8, v8, nullptr, dc, 2 * n);
    }
}

template <class R, const yuv_rgb_matrix& m, rgb_order order>
void yuv420p10_to_rgb(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                      uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    if (ys == 0 || w < 2) return;
    for_each_420_row(h, [&](int32_t r, int32_t c) {
        ten_bit_row<R, planar10, m, order>(row_at(y, ys, r), row_at(u, us, c), row_at(v, vs, c), row_at(d, ds, r),
                                        w / 2);
    });
}

template <class R, const yuv_rgb_matrix& m, rgb_order order>
void p010_to_rgb(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* d, int32_t ds, int32_t w,
                 int32_t h) {
    if (ys == 0 || w < 2) return;
    for_each_420_row(h, [&](int32_t r, int32_t c) {
        ten_bit_row<R, p010, m, order>(row_at(y, ys, r), row_at(uv, uvs, c), nullptr, row_at(d, ds, r), w / 2);
    });
}

template <class R = yuv_rgb::scalar_rows>
decoded_rgb_kernels table() {
    using o = rgb_order;
    return {yuv422p_to_rgb<R, bt709, o::bgra>,
            yuv422p_to_rgb<R, bt709, o::rgba>,
            yuv422p_row<R, bt709, o::bgra>,
            yuv422p_row<R, bt709, o::rgba>,
            yuv422p_row<R, bt601, o::bgra>,
            yuv_rgb::yuva422p_to_rgb<R, bt601, o::bgra>,
            yuv_rgb::yuva422p_to_rgb<R, bt601, o::rgba>,
            yuv420p10_to_rgb<R, bt2020, o::bgra>,
            yuv420p10_to_rgb<R, bt2020, o::rgba>,
            p010_to_rgb<R, bt2020, o::bgra>,
            p010_to_rgb<R, bt2020, o::rgba>};
}

}  // namespace decoded_rgb
}  // namespace
}  // namespace vyn::convert
