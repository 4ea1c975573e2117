// SSE4.1 fetch kernels for full and bottom-edge macroblocks: one 16-pixel row per step.
#include <smmintrin.h>

#include <algorithm>

#include "codecs/tavicor/encoder/tqc_fetch.h"
#include "codecs/tavicor/encoder/tqc_fetch_rows.h"

using namespace tqc_fetch_detail;

namespace {

// Reads 16-pixel rows of a picture and stores them as 16-bit samples in 8x8 blocks, all on one
// scale: 8-bit samples times 8, 16-bit samples shifted right by 5. The row functions convert one
// line, the line functions walk the strides, and the exported kernels combine them per format.
// Full kernels take 16 lines; bottom kernels take what the picture still has and let finish_bottom
// supply the rest. Each row is loaded at full width, so the 16 columns from x must be readable.
inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// 16-bit lanes c0 d0 c1 d1 c2 d2 c3 d3 of a and of b -> (c0..c7, d0..d7).
inline void deinterleave(__m128i a, __m128i b, __m128i* c, __m128i* d) {
    // Words 0, 2, 4, 6 go to the low half and words 1, 3, 5, 7 to the high half, so the two
    // unpacks only have to join equal halves.
    const __m128i m = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    a = _mm_shuffle_epi8(a, m);
    b = _mm_shuffle_epi8(b, m);
    *c = _mm_unpacklo_epi64(a, b);
    *d = _mm_unpackhi_epi64(a, b);
}

template <bool Uyvy>
inline void packed_row(const uint8_t* s, int16_t* luma, int16_t* cb, int16_t* cr) {
    const __m128i a = load(s), b = load(s + 16), low = _mm_set1_epi16(0xFF);
    __m128i ya, yb, ca, cb_;
    if (Uyvy) {
        // In a little-endian word of UYVY the chroma byte is the low one and luma the high one;
        // YUY2 has them the other way round.
        ya = _mm_srli_epi16(a, 8), yb = _mm_srli_epi16(b, 8);
        ca = _mm_and_si128(a, low), cb_ = _mm_and_si128(b, low);
    } else {
        ya = _mm_and_si128(a, low), yb = _mm_and_si128(b, low);
        ca = _mm_srli_epi16(a, 8), cb_ = _mm_srli_epi16(b, 8);
    }
    store(luma, _mm_slli_epi16(ya, 3));
    // The right eight pixels belong to the next block, 64 samples on.
    store(luma + 64, _mm_slli_epi16(yb, 3));
    __m128i u, v;
    // The chroma words alternate Cb and Cr, eight of each for 16 pixels.
    deinterleave(ca, cb_, &u, &v);
    store(cb, _mm_slli_epi16(u, 3));
    store(cr, _mm_slli_epi16(v, 3));
}

inline void plane8_row(const uint8_t* s, int16_t* d) {
    const __m128i v = load(s);
    // A byte of 235 becomes 1880.
    store(d, _mm_slli_epi16(_mm_cvtepu8_epi16(v), 3));
    store(d + 64, _mm_slli_epi16(_mm_cvtepu8_epi16(_mm_srli_si128(v, 8)), 3));
}

inline void plane16_row(const uint8_t* s, int16_t* d) {
    // The shift is logical because samples are unsigned; an arithmetic one would turn 32768 and
    // above negative. 60160, which is 235 * 256, gives 1880, matching the 8-bit path.
    store(d, _mm_srli_epi16(load(s), 5));
    store(d + 64, _mm_srli_epi16(load(s + 16), 5));
}

template <bool Uyvy>
void packed_lines(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y, uint32_t lines) {
    // Two bytes a pixel; x must be even to start on a Cb Cr pair. The size_t casts keep the offset
    // from wrapping at 32 bits.
    const uint8_t* s = p->plane[0] + size_t(y) * p->stride[0] + 2 * size_t(x);
    for (uint32_t r = 0; r < lines; ++r, s += p->stride[0]) {
        // the rows of the macroblocks to come: one line apart in memory, too far for the hardware
        _mm_prefetch(reinterpret_cast<const char*>(s + 256), _MM_HINT_T0);
        packed_row<Uyvy>(s, luma_row(mb, r), cb_row(mb, r), cr_row(mb, r));
    }
}

void plane8_lines(int16_t* b, const uint8_t* plane, uint32_t stride, uint32_t x, uint32_t y, uint32_t lines) {
    const uint8_t* s = plane + size_t(y) * stride + x;
    // b is the first of four consecutive blocks, luma or alpha. Row 9 goes to b + 136, row 1 of
    // the third block, and its right half to b + 200.
    for (uint32_t r = 0; r < lines; ++r, s += stride) plane8_row(s, b + (r >> 3) * 128 + (r & 7) * 8);
}

void plane16_lines(int16_t* b, const uint8_t* plane, uint32_t stride, uint32_t x, uint32_t y, uint32_t lines) {
    const uint8_t* s = plane + size_t(y) * stride + 2 * size_t(x);
    for (uint32_t r = 0; r < lines; ++r, s += stride) plane16_row(s, b + (r >> 3) * 128 + (r & 7) * 8);
}

void p216_chroma_lines(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y, uint32_t lines) {
    // A four-byte Cb Cr pair covers two pixels, so the byte offset is 2 * x as for luma, and there
    // is a chroma line for each luma line.
    const uint8_t* s = p->plane[1] + size_t(y) * p->stride[1] + 2 * size_t(x);
    for (uint32_t r = 0; r < lines; ++r, s += p->stride[1]) {
        __m128i u, v;
        deinterleave(_mm_srli_epi16(load(s), 5), _mm_srli_epi16(load(s + 16), 5), &u, &v);
        store(cb_row(mb, r), u);
        store(cr_row(mb, r), v);
    }
}

void nv12_chroma_rows(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y, uint32_t rows) {
    const uint8_t* s = p->plane[1] + size_t(y / 2) * p->stride[1] + x;
    for (uint32_t r = 0; r < rows; ++r, s += p->stride[1]) {
        const __m128i c = load(s);
        __m128i u, v;
        deinterleave(_mm_cvtepu8_epi16(c), _mm_cvtepu8_epi16(_mm_srli_si128(c, 8)), &u, &v);
        store(cb_row(mb, r), _mm_slli_epi16(u, 3));
        store(cr_row(mb, r), _mm_slli_epi16(v, 3));
    }
}

// y must be below the height, or the unsigned difference wraps and 16 comes back. Height 1080 with
// y = 1072 gives 8.
uint32_t lines_left(const tqc_picture* p, uint32_t y) { return std::min(p->height - y, 16u); }

}  // namespace

void tqc_fetch_uyvy_sse41(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) { packed_lines<true>(mb, p, x, y, 16); }
void tqc_fetch_uyvy_bottom_sse41(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    const uint32_t n = lines_left(p, y);
    packed_lines<true>(mb, p, x, y, n);
    // Runs after the fetch because it repeats the last row fetched. It takes 1 to 15 lines, so the
    // bottom kernels are for macroblocks the picture cuts short.
    finish_bottom(mb, n, with_luma | with_chroma422);
}
void tqc_fetch_yuy2_sse41(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) { packed_lines<false>(mb, p, x, y, 16); }
void tqc_fetch_yuy2_bottom_sse41(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    const uint32_t n = lines_left(p, y);
    packed_lines<false>(mb, p, x, y, n);
    finish_bottom(mb, n, with_luma | with_chroma422);
}
void tqc_fetch_uyva_sse41(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    packed_lines<true>(mb, p, x, y, 16);
    // Alpha is a separate plane of one byte a pixel and fills the last four blocks, from sample
    // 768.
    plane8_lines(mb + 768, p->plane[1], p->stride[1], x, y, 16);
}
void tqc_fetch_uyva_bottom_sse41(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    const uint32_t n = lines_left(p, y);
    packed_lines<true>(mb, p, x, y, n);
    plane8_lines(mb + 768, p->plane[1], p->stride[1], x, y, n);
    finish_bottom(mb, n, with_luma | with_chroma422 | with_alpha);
}
void tqc_fetch_p216_sse41(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    plane16_lines(mb, p->plane[0], p->stride[0], x, y, 16);
    p216_chroma_lines(mb, p, x, y, 16);
}
void tqc_fetch_p216_bottom_sse41(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    const uint32_t n = lines_left(p, y);
    plane16_lines(mb, p->plane[0], p->stride[0], x, y, n);
    p216_chroma_lines(mb, p, x, y, n);
    finish_bottom(mb, n, with_luma | with_chroma422);
}
void tqc_fetch_pa16_sse41(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    // PA16 is P216 with a 16-bit alpha plane added, so luma and chroma come from that kernel.
    tqc_fetch_p216_sse41(mb, p, x, y);
    plane16_lines(mb + 768, p->plane[2], p->stride[2], x, y, 16);
}
void tqc_fetch_pa16_bottom_sse41(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    const uint32_t n = lines_left(p, y);
    plane16_lines(mb, p->plane[0], p->stride[0], x, y, n);
    p216_chroma_lines(mb, p, x, y, n);
    plane16_lines(mb + 768, p->plane[2], p->stride[2], x, y, n);
    finish_bottom(mb, n, with_luma | with_chroma422 | with_alpha);
}
void tqc_fetch_nv12_sse41(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    plane8_lines(mb, p->plane[0], p->stride[0], x, y, 16);
    nv12_chroma_rows(mb, p, x, y, 8);
}
void tqc_fetch_nv12_bottom_sse41(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    const uint32_t n = lines_left(p, y);
    plane8_lines(mb, p->plane[0], p->stride[0], x, y, n);
    // One line left would halve to no chroma row at all, so at least one is read; 6 lines read 3.
    nv12_chroma_rows(mb, p, x, y, std::max(n / 2, 1u));
    finish_bottom(mb, n, with_luma | with_chroma420);
}
void tqc_fetch_nv12_buffer_sse41(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    // A local copy with the chroma plane filled in; the caller's descriptor is unchanged.
    const tqc_picture q = nv12_planes(p);
    tqc_fetch_nv12_sse41(mb, &q, x, y);
}
void tqc_fetch_nv12_buffer_bottom_sse41(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    const tqc_picture q = nv12_planes(p);
    tqc_fetch_nv12_bottom_sse41(mb, &q, x, y);
}

// Halves the chroma rows in place, Cb from sample 256 and Cr from 512. It reads all sixteen rows
// of each, so a bottom-edge macroblock must be completed first. Rows 8 to 15 keep their old
// contents.
void tqc_chroma_422_to_420_sse41(int16_t* mb) {
    for (int c = 0; c < 2; ++c) {
        int16_t* b = mb + 256 + c * 256;
        // i has to ascend: row i is written after rows 2i and 2i + 1 are read, and later steps
        // read only rows further down. Descending, row 7 would be overwritten before i = 3 reads
        // it.
        for (int i = 0; i < 8; ++i) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * i));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * i + 8));
            // The average rounds up: 801 and 804 give 803.
            store(b + 8 * i, _mm_avg_epu16(a, d));
        }
    }
}
