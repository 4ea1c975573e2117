#pragma once
// I420 pairs to packed Y, Cb, Cr, 255 with byte unpacks: each chroma byte is
// doubled to its two pixels, Y is paired with Cb and Cr with 255, and the two
// 16-bit halves interleave into 4-byte pixels. Included only by the files
// built for the instruction set named (internal linkage). Pairs beyond the
// last full step are left to the caller.
#include <cstdint>
#include <immintrin.h>

namespace vyn::convert {
namespace {

// 8 pairs (16 pixels) a step; returns the pairs done.
inline int32_t yuva444_pairs_sse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t pairs) {
    const __m128i opaque = _mm_set1_epi8(char(0xff));
    int32_t i = 0;
    for (; i + 8 <= pairs; i += 8) {
        const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 2 * i));
        const __m128i cb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + i));
        const __m128i cr = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + i));
        const __m128i cb2 = _mm_unpacklo_epi8(cb, cb), cr2 = _mm_unpacklo_epi8(cr, cr);
        const __m128i yu_lo = _mm_unpacklo_epi8(luma, cb2), yu_hi = _mm_unpackhi_epi8(luma, cb2);
        const __m128i va_lo = _mm_unpacklo_epi8(cr2, opaque), va_hi = _mm_unpackhi_epi8(cr2, opaque);
        __m128i* out = reinterpret_cast<__m128i*>(d + 8 * i);
        _mm_storeu_si128(out, _mm_unpacklo_epi16(yu_lo, va_lo));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(yu_lo, va_lo));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(yu_hi, va_hi));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(yu_hi, va_hi));
    }
    return i;
}

#if defined(__AVX2__)
// 16 pairs (32 pixels) a step. The unpacks work within 128-bit lanes, so the
// doubled chroma is laid out lane by lane (pixels 0-15, 16-31) and the lane
// halves of the results are put back in pixel order on the way out.
inline int32_t yuva444_pairs_avx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t pairs) {
    const __m256i opaque = _mm256_set1_epi8(char(0xff));
    int32_t i = 0;
    for (; i + 16 <= pairs; i += 16) {
        const __m256i luma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + 2 * i));
        const __m128i cb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
        const __m128i cr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
        const __m256i cb2 = _mm256_set_m128i(_mm_unpackhi_epi8(cb, cb), _mm_unpacklo_epi8(cb, cb));
        const __m256i cr2 = _mm256_set_m128i(_mm_unpackhi_epi8(cr, cr), _mm_unpacklo_epi8(cr, cr));
        const __m256i yu_lo = _mm256_unpacklo_epi8(luma, cb2), yu_hi = _mm256_unpackhi_epi8(luma, cb2);
        const __m256i va_lo = _mm256_unpacklo_epi8(cr2, opaque), va_hi = _mm256_unpackhi_epi8(cr2, opaque);
        // Per lane: a = pixels 0-3, b = 4-7, c = 8-11, e = 12-15 of that lane's 16.
        const __m256i a = _mm256_unpacklo_epi16(yu_lo, va_lo), b = _mm256_unpackhi_epi16(yu_lo, va_lo);
        const __m256i c = _mm256_unpacklo_epi16(yu_hi, va_hi), e = _mm256_unpackhi_epi16(yu_hi, va_hi);
        __m256i* out = reinterpret_cast<__m256i*>(d + 8 * i);
        _mm256_storeu_si256(out, _mm256_permute2x128_si256(a, b, 0x20));
        _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(c, e, 0x20));
        _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(a, b, 0x31));
        _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(c, e, 0x31));
    }
    return i;
}
#endif

#if defined(__AVX512BW__)
// 32 pairs (64 pixels) a step: chroma qword k is spread to 128-bit lane k
// before the in-lane unpacks, and the four results (lane k: pixels 16k to
// 16k + 15 in four parts) are transposed by 128-bit lanes on the way out.
inline int32_t yuva444_pairs_avx512(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d,
                                    int32_t pairs) {
    const __m512i opaque = _mm512_set1_epi8(char(0xff));
    const __m512i spread = _mm512_set_epi64(3, 3, 2, 2, 1, 1, 0, 0);
    int32_t i = 0;
    for (; i + 32 <= pairs; i += 32) {
        const __m512i luma = _mm512_loadu_si512(y + 2 * i);
        const __m512i cb = _mm512_permutexvar_epi64(
            spread, _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + i))));
        const __m512i cr = _mm512_permutexvar_epi64(
            spread, _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i))));
        const __m512i cb2 = _mm512_unpacklo_epi8(cb, cb), cr2 = _mm512_unpacklo_epi8(cr, cr);
        const __m512i yu_lo = _mm512_unpacklo_epi8(luma, cb2), yu_hi = _mm512_unpackhi_epi8(luma, cb2);
        const __m512i va_lo = _mm512_unpacklo_epi8(cr2, opaque), va_hi = _mm512_unpackhi_epi8(cr2, opaque);
        const __m512i a = _mm512_unpacklo_epi16(yu_lo, va_lo), b = _mm512_unpackhi_epi16(yu_lo, va_lo);
        const __m512i c = _mm512_unpacklo_epi16(yu_hi, va_hi), e = _mm512_unpackhi_epi16(yu_hi, va_hi);
        const __m512i ab01 = _mm512_shuffle_i64x2(a, b, 0x44), ce01 = _mm512_shuffle_i64x2(c, e, 0x44);
        const __m512i ab23 = _mm512_shuffle_i64x2(a, b, 0xee), ce23 = _mm512_shuffle_i64x2(c, e, 0xee);
        uint8_t* out = d + 8 * i;
        _mm512_storeu_si512(out, _mm512_shuffle_i64x2(ab01, ce01, 0x88));
        _mm512_storeu_si512(out + 64, _mm512_shuffle_i64x2(ab01, ce01, 0xdd));
        _mm512_storeu_si512(out + 128, _mm512_shuffle_i64x2(ab23, ce23, 0x88));
        _mm512_storeu_si512(out + 192, _mm512_shuffle_i64x2(ab23, ce23, 0xdd));
    }
    return i;
}
#endif

}  // namespace
}  // namespace vyn::convert
