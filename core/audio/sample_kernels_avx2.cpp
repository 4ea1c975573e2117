/*
 * Converts and scales samples with AVX2, eight floats to a vector, giving the same bits as the
 * portable loops. Each kernel works through whole blocks, then passes the remaining samples to its
 * portable namesake with both pointers moved on. Contiguous data is loaded and stored directly;
 * with a larger step, samples are gathered one by one or spread through a small aligned array, so
 * the elements between them are left alone.
 */
#include <immintrin.h>

#include "core/audio/sample_kernels.h"

namespace vyn::audio::avx2 {

namespace {

inline __m256 clamp8(__m256 v, __m256 lo, __m256 hi) {
    // The operand order matters: min returns its second operand when either is NaN, so NaN becomes
    // hi, as in clamp_to.
    return _mm256_max_ps(_mm256_min_ps(v, hi), lo);
}

inline __m256i s32_saturated(__m256 v) {
    const __m256 top = _mm256_set1_ps(2147483648.0f);
    v = clamp8(v, _mm256_set1_ps(-2147483648.0f), top);
    __m256i r = _mm256_cvttps_epi32(v);
    // The conversion yields 0x80000000 for 2^31, which does not fit. The comparison is all ones in
    // just those lanes, so the xor turns them into 0x7FFFFFFF; a true -2^31 keeps its bits.
    return _mm256_xor_si256(r, _mm256_castps_si256(_mm256_cmp_ps(v, top, _CMP_GE_OQ)));
}

inline __m256 load_strided(const float* s, std::size_t step) {
    return _mm256_setr_ps(s[0], s[step], s[2 * step], s[3 * step], s[4 * step], s[5 * step],
                          s[6 * step], s[7 * step]);
}

}  // namespace

void to_s16(const float* src, std::int16_t* dst, std::size_t n, std::size_t step, float k) {
    const __m256 kk = _mm256_set1_ps(k), lo = _mm256_set1_ps(-32768.0f), hi = _mm256_set1_ps(32767.0f);
    std::size_t i = 0;
    // Two vectors of eight 32-bit results pack into one of sixteen 16-bit samples. The pack yields
    // a0-3, b0-3, a4-7, b4-7, and 0xD8 swaps the middle two groups. Its saturation never acts, as
    // the values are already clamped.
    for (; i + 16 <= n; i += 16) {
        __m256i a = _mm256_cvttps_epi32(clamp8(_mm256_mul_ps(_mm256_loadu_ps(src + i), kk), lo, hi));
        __m256i b = _mm256_cvttps_epi32(clamp8(_mm256_mul_ps(_mm256_loadu_ps(src + i + 8), kk), lo, hi));
        // Pack works per 128-bit lane; put the samples back in order.
        __m256i p = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
        if (step == 1) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), p);
        } else {
            alignas(32) std::int16_t t[16];
            _mm256_store_si256(reinterpret_cast<__m256i*>(t), p);
            std::int16_t* d = dst + i * step;
            // Writes one slot in every step, so other channels' samples in an interleaved buffer
            // survive.
            for (int j = 0; j < 16; ++j) d[j * step] = t[j];
        }
    }
    // Fewer than 16 samples are left here: for n = 37 the loop does 32 and this call the last 5.
    portable::to_s16(src + i, dst + i * step, n - i, step, k);
}

void from_s16(const std::int16_t* src, std::size_t step, float* dst, std::size_t n, float g) {
    const __m256 gg = _mm256_set1_ps(g), div = _mm256_set1_ps(32767.0f);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i p;
        if (step == 1) {
            p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        } else {
            const std::int16_t* s = src + i * step;
            p = _mm_setr_epi16(s[0], s[step], s[2 * step], s[3 * step], s[4 * step], s[5 * step],
                               s[6 * step], s[7 * step]);
        }
        __m256 a = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(p));
        // A true division, not a multiplication by 1/32767, which would round differently from the
        // portable loop.
        _mm256_storeu_ps(dst + i, _mm256_div_ps(_mm256_mul_ps(a, gg), div));
    }
    portable::from_s16(src + i * step, step, dst + i, n - i, g);
}

void to_s32(const float* src, std::int32_t* dst, std::size_t n, std::size_t step, float k) {
    const __m256 kk = _mm256_set1_ps(k);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i r = s32_saturated(_mm256_mul_ps(_mm256_loadu_ps(src + i), kk));
        if (step == 1) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), r);
        } else {
            alignas(32) std::int32_t t[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(t), r);
            std::int32_t* d = dst + i * step;
            for (int j = 0; j < 8; ++j) d[j * step] = t[j];
        }
    }
    // The plane advances by i and the interleaved side by i * step; the from_ kernels swap these
    // roles.
    portable::to_s32(src + i, dst + i * step, n - i, step, k);
}

void from_s32(const std::int32_t* src, std::size_t step, float* dst, std::size_t n, float k) {
    const __m256 kk = _mm256_set1_ps(k);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i p;
        if (step == 1) {
            p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        } else {
            const std::int32_t* s = src + i * step;
            p = _mm256_setr_epi32(s[0], s[step], s[2 * step], s[3 * step], s[4 * step], s[5 * step],
                                  s[6 * step], s[7 * step]);
        }
        // Integers beyond 2^24 may not fit a float exactly and are rounded here, as in the scalar
        // cast.
        _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_cvtepi32_ps(p), kk));
    }
    portable::from_s32(src + i * step, step, dst + i, n - i, k);
}

void to_f32(const float* src, float* dst, std::size_t n, std::size_t step, float k) {
    const __m256 kk = _mm256_set1_ps(k);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 v = _mm256_mul_ps(_mm256_loadu_ps(src + i), kk);
        if (step == 1) {
            _mm256_storeu_ps(dst + i, v);
        } else {
            alignas(32) float t[8];
            _mm256_store_ps(t, v);
            float* d = dst + i * step;
            for (int j = 0; j < 8; ++j) d[j * step] = t[j];
        }
    }
    portable::to_f32(src + i, dst + i * step, n - i, step, k);
}

void from_f32(const float* src, std::size_t step, float* dst, std::size_t n, float k) {
    const __m256 kk = _mm256_set1_ps(k);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // load_strided reads just the eight samples wanted, the last at s[7 * step], so it does
        // not run past the final frame.
        __m256 v = step == 1 ? _mm256_loadu_ps(src + i) : load_strided(src + i * step, step);
        _mm256_storeu_ps(dst + i, _mm256_mul_ps(v, kk));
    }
    portable::from_f32(src + i * step, step, dst + i, n - i, k);
}

void scale(const float* src, float* dst, std::size_t n, float k) {
    const __m256 kk = _mm256_set1_ps(k);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        // All four vectors are loaded before the first store, so src and dst may be the same
        // buffer.
        __m256 a = _mm256_mul_ps(_mm256_loadu_ps(src + i), kk);
        __m256 b = _mm256_mul_ps(_mm256_loadu_ps(src + i + 8), kk);
        __m256 c = _mm256_mul_ps(_mm256_loadu_ps(src + i + 16), kk);
        __m256 d = _mm256_mul_ps(_mm256_loadu_ps(src + i + 24), kk);
        _mm256_storeu_ps(dst + i, a);
        _mm256_storeu_ps(dst + i + 8, b);
        _mm256_storeu_ps(dst + i + 16, c);
        _mm256_storeu_ps(dst + i + 24, d);
    }
    // Takes up to 31 samples: for n = 40 the loop does 32 and this call 8.
    portable::scale(src + i, dst + i, n - i, k);
}

}  // namespace vyn::audio::avx2
