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
        const int top = r < 8 ? slot_y0 : slot_y2, row = 8 * (r & 7);
        const __m256i yl = load(tqc_samples8(blocks, top) + row);
        const __m256i yr = load(tqc_samples8(blocks, top + 1) + row);
        __m256i c02, c13;
        if constexpr (four20) {
            // Chroma rows r / 2 and r / 2 + 1 serve lines r, r + 1 and r + 2, r + 3.
            const int crow = 4 * r;
            const __m128i cb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tqc_samples8(blocks, slot_cb0) + crow));
            const __m128i cr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tqc_samples8(blocks, slot_cr0) + crow));
            c02 = c13 = _mm256_setr_m128i(_mm_unpacklo_epi8(cb, cr), _mm_unpackhi_epi8(cb, cr));
        } else {
            const int cs = r < 8 ? slot_cb0 : slot_cb1;
            const __m256i cb = load(tqc_samples8(blocks, cs) + row), cr = load(tqc_samples8(blocks, cs + 1) + row);
            c02 = _mm256_unpacklo_epi8(cb, cr);
            c13 = _mm256_unpackhi_epi8(cb, cr);
        }
        const __m256i y02 = _mm256_unpacklo_epi64(yl, yr), y13 = _mm256_unpackhi_epi64(yl, yr);
        const __m256i lo02 = _mm256_unpacklo_epi8(c02, y02), hi02 = _mm256_unpackhi_epi8(c02, y02);
        const __m256i lo13 = _mm256_unpacklo_epi8(c13, y13), hi13 = _mm256_unpackhi_epi8(c13, y13);
        if constexpr (nt) {
            // Streaming takes 16-byte rows: no need to join the halves.
            const __m256i part[2][2] = {{lo02, hi02}, {lo13, hi13}};
            for (int k = 0; k < 2; ++k)
                for (int h = 0; h < 2; ++h) {
                    __m128i* p = reinterpret_cast<__m128i*>(out + (k + 2 * h) * stride);
                    _mm_stream_si128(p, h ? _mm256_extracti128_si256(part[k][0], 1) : _mm256_castsi256_si128(part[k][0]));
                    _mm_stream_si128(p + 1, h ? _mm256_extracti128_si256(part[k][1], 1) : _mm256_castsi256_si128(part[k][1]));
                }
        } else {
            const __m256i line[4] = {_mm256_permute2x128_si256(lo02, hi02, 0x20), _mm256_permute2x128_si256(lo13, hi13, 0x20),
                                     _mm256_permute2x128_si256(lo02, hi02, 0x31), _mm256_permute2x128_si256(lo13, hi13, 0x31)};
            for (int k = 0; k < 4; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k * stride), line[k]);
        }
    }
}

// Rows of wide, 16-byte aligned pictures go around the cache, as in the SSE4.1 stores.
enum class store_kind { cached, streamed, other };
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

}  // namespace vyn::tavicor
