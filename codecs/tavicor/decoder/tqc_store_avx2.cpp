/*
 * Stores whole 16x16 macroblocks with AVX2, several lines a step, and passes all other sizes to
 * the SSE4.1 stores. The kernels write a fixed width and height without looking at t.width or
 * t.lines, so whole or kind_of has to be asked first. AVX2 unpacks work within each 128-bit half,
 * so the loads are arranged to keep different lines in the two halves, and the halves are joined
 * or split only at the store. UYVY alone has a second, streaming path for large pictures.
 */
#include <immintrin.h>

#include "codecs/tavicor/decoder/tqc_store.h"

namespace vyn::tavicor {
namespace {

inline __m256i load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Whole macroblocks only, four lines a step: a 32-byte load holds four rows of a
// block, lines r, r + 1 in one half and r + 2, r + 3 in the other.
template <bool four20, bool nt>
void store_uyvy_16x16(const int16_t* blocks, const tqc_store_target& t) {
    // Locals: the byte stores could otherwise alias the target and reload it.
    uint8_t* out = t.plane0;
    const ptrdiff_t stride = t.stride0;
#pragma GCC unroll 4
    for (int r = 0; r < 16; r += 4, out += 4 * stride) {
        // Samples are 8 to a row, so row is an offset of 0 or 32 bytes: r = 12 reads rows 4 to 7
        // of the bottom blocks.
        const int top = r < 8 ? slot_y0 : slot_y2, row = 8 * (r & 7);
        const __m256i yl = load(tqc_samples8(blocks, top) + row);
        const __m256i yr = load(tqc_samples8(blocks, top + 1) + row);
        __m256i c02, c13;
        if constexpr (four20) {
            // Chroma rows r / 2 and r / 2 + 1 serve lines r, r + 1 and r + 2, r + 3.
            const int crow = 4 * r;
            // 4 * r bytes is 8 * (r / 2), the start of chroma row r / 2; the 16 bytes loaded are
            // that row and the next. For r = 4 the offset is 16, rows 2 and 3.
            const __m128i cb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tqc_samples8(blocks, slot_cb0) + crow));
            const __m128i cr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tqc_samples8(blocks, slot_cr0) + crow));
            // Each half holds one chroma row as Cb, Cr pairs. Lines r and r + 1 share the low half
            // and r + 2 and r + 3 the high one, so both line sets use the same register.
            c02 = c13 = _mm256_setr_m128i(_mm_unpacklo_epi8(cb, cr), _mm_unpackhi_epi8(cb, cr));
        } else {
            const int cs = r < 8 ? slot_cb0 : slot_cb1;
            const __m256i cb = load(tqc_samples8(blocks, cs) + row), cr = load(tqc_samples8(blocks, cs + 1) + row);
            // Unpacking within the halves gives the chroma of lines r and r + 2 here, and of r + 1
            // and r + 3 below, matching y02 and y13.
            c02 = _mm256_unpacklo_epi8(cb, cr);
            c13 = _mm256_unpackhi_epi8(cb, cr);
        }
        // Puts the left and right 8 luma samples of a line side by side: y02 has line r in its low
        // half and r + 2 in its high half.
        const __m256i y02 = _mm256_unpacklo_epi64(yl, yr), y13 = _mm256_unpackhi_epi64(yl, yr);
        // Chroma is the first operand because UYVY starts with U. lo02 gets the first 8 pixels of
        // lines r and r + 2, hi02 the last 8.
        const __m256i lo02 = _mm256_unpacklo_epi8(c02, y02), hi02 = _mm256_unpackhi_epi8(c02, y02);
        const __m256i lo13 = _mm256_unpacklo_epi8(c13, y13), hi13 = _mm256_unpackhi_epi8(c13, y13);
        if constexpr (nt) {
            // Streaming takes 16-byte rows: no need to join the halves.
            const __m256i part[2][2] = {{lo02, hi02}, {lo13, hi13}};
            for (int k = 0; k < 2; ++k)
                for (int h = 0; h < 2; ++h) {
                    // k selects the even or odd line and h the register half, so the line is k + 2
                    // * h. The streaming store faults on an address that is not 16-byte aligned,
                    // which kind_of rules out. Such stores are weakly ordered, so the caller must
                    // issue a fence after its last macroblock before another thread reads the
                    // picture.
                    __m128i* p = reinterpret_cast<__m128i*>(out + (k + 2 * h) * stride);
                    _mm_stream_si128(p, h ? _mm256_extracti128_si256(part[k][0], 1) : _mm256_castsi256_si128(part[k][0]));
                    _mm_stream_si128(p + 1, h ? _mm256_extracti128_si256(part[k][1], 1) : _mm256_castsi256_si128(part[k][1]));
                }
        } else {
            // 0x20 joins the two low halves, which is line r or r + 1, and 0x31 the two high
            // halves, line r + 2 or r + 3.
            const __m256i line[4] = {_mm256_permute2x128_si256(lo02, hi02, 0x20), _mm256_permute2x128_si256(lo13, hi13, 0x20),
                                     _mm256_permute2x128_si256(lo02, hi02, 0x31), _mm256_permute2x128_si256(lo13, hi13, 0x31)};
            for (int k = 0; k < 4; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k * stride), line[k]);
        }
    }
}

inline __m256i load16(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void put(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Two lines a step: a 32-byte load holds two rows of a 16-bit block.
template <bool four20>
void store_p216_16x16(const int16_t* blocks, const tqc_store_target& t) {
    uint8_t* luma = t.plane0;
    uint8_t* chroma = t.plane1;
    const ptrdiff_t luma_stride = t.stride0, chroma_stride = t.stride1;
#pragma GCC unroll 8
    for (int r = 0; r < 16; r += 2, luma += 2 * luma_stride, chroma += 2 * chroma_stride) {
        const int top = r < 8 ? slot_y0 : slot_y2, row = 8 * (r & 7);
        // Moves the 11-bit samples to the top of 16 bits, as the portable store does, so that edge
        // and inner macroblocks get the same values.
        const __m256i yl = _mm256_slli_epi16(load16(tqc_samples16(blocks, top) + row), 5);
        const __m256i yr = _mm256_slli_epi16(load16(tqc_samples16(blocks, top + 1) + row), 5);
        put(luma, _mm256_permute2x128_si256(yl, yr, 0x20));
        put(luma + luma_stride, _mm256_permute2x128_si256(yl, yr, 0x31));
        if (!chroma) continue;
        if constexpr (four20) {
            // Lines r and r + 1 share chroma row r / 2.
            const int crow = 4 * r;
            // Here the offset counts 16-bit samples: 4 * r is the start of row r / 2, so r = 6
            // reads row 3 at sample 24. One row of 8 samples is enough for both lines.
            const __m128i cb = _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tqc_samples16(blocks, slot_cb0) + crow)), 5);
            const __m128i cr = _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tqc_samples16(blocks, slot_cr0) + crow)), 5);
            const __m256i line = _mm256_setr_m128i(_mm_unpacklo_epi16(cb, cr), _mm_unpackhi_epi16(cb, cr));
            put(chroma, line);
            put(chroma + chroma_stride, line);
        } else {
            const int cs = r < 8 ? slot_cb0 : slot_cb1;
            const __m256i cb = _mm256_slli_epi16(load16(tqc_samples16(blocks, cs) + row), 5);
            const __m256i cr = _mm256_slli_epi16(load16(tqc_samples16(blocks, cs + 1) + row), 5);
            // lo has the first four Cb, Cr pairs of line r in its low half and those of line r + 1
            // in its high half; hi has the last four, so the permutes below rebuild whole lines.
            const __m256i lo = _mm256_unpacklo_epi16(cb, cr), hi = _mm256_unpackhi_epi16(cb, cr);
            put(chroma, _mm256_permute2x128_si256(lo, hi, 0x20));
            put(chroma + chroma_stride, _mm256_permute2x128_si256(lo, hi, 0x31));
        }
    }
}

// Four lines a step, as the UYVY store.
void store_alpha8_16x16(const int16_t* blocks, const tqc_store_target& t) {
    uint8_t* out = t.plane2;
    const ptrdiff_t stride = t.stride2;
#pragma GCC unroll 4
    for (int r = 0; r < 16; r += 4, out += 4 * stride) {
        const int top = r < 8 ? slot_a0 : slot_a2, row = 8 * (r & 7);
        const __m256i left = load(tqc_samples8(blocks, top) + row), right = load(tqc_samples8(blocks, top + 1) + row);
        // even holds lines r and r + 2, odd lines r + 1 and r + 3, each 16 bytes wide and already
        // complete in its half, so no permute is needed.
        const __m256i even = _mm256_unpacklo_epi64(left, right), odd = _mm256_unpackhi_epi64(left, right);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(even));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + stride), _mm256_castsi256_si128(odd));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * stride), _mm256_extracti128_si256(even, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * stride), _mm256_extracti128_si256(odd, 1));
    }
}

void store_alpha16_16x16(const int16_t* blocks, const tqc_store_target& t) {
    uint8_t* out = t.plane2;
    const ptrdiff_t stride = t.stride2;
#pragma GCC unroll 8
    for (int r = 0; r < 16; r += 2, out += 2 * stride) {
        const int top = r < 8 ? slot_a0 : slot_a2, row = 8 * (r & 7);
        const __m256i left = _mm256_slli_epi16(load16(tqc_samples16(blocks, top) + row), 5);
        const __m256i right = _mm256_slli_epi16(load16(tqc_samples16(blocks, top + 1) + row), 5);
        put(out, _mm256_permute2x128_si256(left, right, 0x20));
        put(out + stride, _mm256_permute2x128_si256(left, right, 0x31));
    }
}

// A narrower or shorter macroblock must not reach the kernels here: they would write past the edge
// of the picture.
inline bool whole(const tqc_store_target& t) { return t.width == 16 && t.lines == 16; }

// Rows of wide, 16-byte aligned pictures go around the cache, as in the SSE4.1 stores.
enum class store_kind { cached, streamed, other };
// The size test comes first, since neither UYVY path can handle a partial macroblock. The OR has
// its low four bits clear only if both the address and the stride are multiples of 16, which keeps
// each line aligned: a stride of 3848 leaves bit 3 set and takes the cached path. A negative
// stride is below 3840 and is cached too.
inline store_kind kind_of(const tqc_store_target& t) {
    if (t.width != 16 || t.lines != 16) return store_kind::other;
    const uintptr_t bits = reinterpret_cast<uintptr_t>(t.plane0) | static_cast<uintptr_t>(t.stride0);
    return t.stride0 >= 3840 && (bits & 15) == 0 ? store_kind::streamed : store_kind::cached;
}

}  // namespace

void tqc_store_uyvy_420_avx2(const int16_t* b, const tqc_store_target& t) {
    switch (kind_of(t)) {
    case store_kind::cached: return store_uyvy_16x16<true, false>(b, t);
    case store_kind::streamed: return store_uyvy_16x16<true, true>(b, t);
    default: return tqc_store_uyvy_420_sse41(b, t);
    }
}

void tqc_store_uyvy_422_avx2(const int16_t* b, const tqc_store_target& t) {
    switch (kind_of(t)) {
    case store_kind::cached: return store_uyvy_16x16<false, false>(b, t);
    case store_kind::streamed: return store_uyvy_16x16<false, true>(b, t);
    default: return tqc_store_uyvy_422_sse41(b, t);
    }
}

// P216 and alpha have no streaming variant, so the size alone decides.
void tqc_store_p216_420_avx2(const int16_t* b, const tqc_store_target& t) {
    if (whole(t)) store_p216_16x16<true>(b, t); else tqc_store_p216_420_sse41(b, t);
}
void tqc_store_p216_422_avx2(const int16_t* b, const tqc_store_target& t) {
    if (whole(t)) store_p216_16x16<false>(b, t); else tqc_store_p216_422_sse41(b, t);
}
void tqc_store_alpha8_avx2(const int16_t* b, const tqc_store_target& t) {
    if (whole(t)) store_alpha8_16x16(b, t); else tqc_store_alpha8_sse41(b, t);
}
void tqc_store_alpha16_avx2(const int16_t* b, const tqc_store_target& t) {
    if (whole(t)) store_alpha16_16x16(b, t); else tqc_store_alpha16_sse41(b, t);
}

}  // namespace vyn::tavicor
