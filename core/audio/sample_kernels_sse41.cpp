/*
 * Converts and scales audio samples with SSE4.1 in blocks of 4, 8 or 16, then hands what remains
 * of the run to the portable kernel of the same name. The to_ kernels read packed floats and write
 * their results step elements apart; the from_ kernels read with that step and write packed
 * floats. No state is kept between calls. Since one buffer is converted partly here and partly by
 * the portable code, both must round, clamp and treat NaN alike, or the result would change at the
 * block border.
 */
#include <smmintrin.h>

#include "core/audio/sample_kernels.h"

namespace vyn::audio::sse41 {

namespace {

// Clamp with NaN going to hi, as the portable clamp_to.
inline __m128 clamp4(__m128 v, __m128 lo, __m128 hi) { return _mm_max_ps(_mm_min_ps(v, hi), lo); }

// Truncates toward zero and saturates. A float can hold 2^31 but not 2^31 - 1, so the upper bound
// lies one past the largest int32 and needs the correction below. NaN ends at that bound too and
// becomes 2147483647, while -2^31 converts exactly and the mask leaves it alone.
inline __m128i s32_saturated(__m128 v) {
    const __m128 top = _mm_set1_ps(2147483648.0f);
    v = clamp4(v, _mm_set1_ps(-2147483648.0f), top);
    __m128i r = _mm_cvttps_epi32(v);
    // 2^31 converts to 0x80000000; flip it to 0x7FFFFFFF.
    return _mm_xor_si128(r, _mm_castps_si128(_mm_cmpge_ps(v, top)));
}

}  // namespace

void to_s16(const float* src, std::int16_t* dst, std::size_t n, std::size_t step, float k) {
    const __m128 kk = _mm_set1_ps(k), lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
    std::size_t i = 0;
    // Written as i + 8 <= n because n - 8 would wrap around for an unsigned n below 8.
    for (; i + 8 <= n; i += 8) {
        // The clamp must come before the conversion: _mm_cvttps_epi32 turns anything outside int32
        // into 0x80000000, which would make a huge positive sample -32768. With k = 32767 an input
        // of 1.5 gives 49150.5 and is held at 32767.
        __m128i a = _mm_cvttps_epi32(clamp4(_mm_mul_ps(_mm_loadu_ps(src + i), kk), lo, hi));
        __m128i b = _mm_cvttps_epi32(clamp4(_mm_mul_ps(_mm_loadu_ps(src + i + 4), kk), lo, hi));
        __m128i p = _mm_packs_epi32(a, b);
        if (step == 1) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), p);
        } else {
            alignas(16) std::int16_t t[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(t), p);
            std::int16_t* d = dst + i * step;
            for (int j = 0; j < 8; ++j) d[j * step] = t[j];
        }
    }
    // Only the strided side advances by i * step. With n = 19 and step = 2, i ends at 16, so three
    // samples remain, read from src + 16 and written from dst + 32.
    portable::to_s16(src + i, dst + i * step, n - i, step, k);
}

void from_s16(const std::int16_t* src, std::size_t step, float* dst, std::size_t n, float g) {
    const __m128 gg = _mm_set1_ps(g), div = _mm_set1_ps(32767.0f);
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
        __m128 a = _mm_cvtepi32_ps(_mm_cvtepi16_epi32(p));
        // The widening takes only the low four samples, so the upper four are first shifted down
        // by 8 bytes.
        __m128 b = _mm_cvtepi32_ps(_mm_cvtepi16_epi32(_mm_srli_si128(p, 8)));
        // Multiplying before dividing keeps full scale exact: with g = 1, 32767 becomes exactly
        // 1.0. -32768 becomes about -1.00003, so the output can pass -1 slightly.
        _mm_storeu_ps(dst + i, _mm_div_ps(_mm_mul_ps(a, gg), div));
        _mm_storeu_ps(dst + i + 4, _mm_div_ps(_mm_mul_ps(b, gg), div));
    }
    portable::from_s16(src + i * step, step, dst + i, n - i, g);
}

void to_s32(const float* src, std::int32_t* dst, std::size_t n, std::size_t step, float k) {
    const __m128 kk = _mm_set1_ps(k);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i r = s32_saturated(_mm_mul_ps(_mm_loadu_ps(src + i), kk));
        if (step == 1) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), r);
        } else {
            std::int32_t* d = dst + i * step;
            d[0] = _mm_cvtsi128_si32(r);
            d[step] = _mm_extract_epi32(r, 1);
            d[2 * step] = _mm_extract_epi32(r, 2);
            d[3 * step] = _mm_extract_epi32(r, 3);
        }
    }
    portable::to_s32(src + i, dst + i * step, n - i, step, k);
}

void from_s32(const std::int32_t* src, std::size_t step, float* dst, std::size_t n, float k) {
    const __m128 kk = _mm_set1_ps(k);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i p;
        if (step == 1) {
            p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        } else {
            const std::int32_t* s = src + i * step;
            p = _mm_setr_epi32(s[0], s[step], s[2 * step], s[3 * step]);
        }
        // A float has 24 significant bits, so larger integers are rounded in the conversion,
        // before k is applied.
        _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_cvtepi32_ps(p), kk));
    }
    portable::from_s32(src + i * step, step, dst + i, n - i, k);
}

void to_f32(const float* src, float* dst, std::size_t n, std::size_t step, float k) {
    const __m128 kk = _mm_set1_ps(k);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // Unlike the integer kernels this one does not clamp: values beyond full scale and NaN
        // pass through.
        __m128 v = _mm_mul_ps(_mm_loadu_ps(src + i), kk);
        if (step == 1) {
            _mm_storeu_ps(dst + i, v);
        } else {
            alignas(16) float t[4];
            _mm_store_ps(t, v);
            float* d = dst + i * step;
            d[0] = t[0];
            d[step] = t[1];
            d[2 * step] = t[2];
            d[3 * step] = t[3];
        }
    }
    portable::to_f32(src + i, dst + i * step, n - i, step, k);
}

void from_f32(const float* src, std::size_t step, float* dst, std::size_t n, float k) {
    const __m128 kk = _mm_set1_ps(k);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128 v;
        if (step == 1) {
            v = _mm_loadu_ps(src + i);
        } else {
            const float* s = src + i * step;
            v = _mm_setr_ps(s[0], s[step], s[2 * step], s[3 * step]);
        }
        _mm_storeu_ps(dst + i, _mm_mul_ps(v, kk));
    }
    portable::from_f32(src + i * step, step, dst + i, n - i, k);
}

void scale(const float* src, float* dst, std::size_t n, float k) {
    const __m128 kk = _mm_set1_ps(k);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        // All 16 values are loaded before the first store, so this loop also works in place with
        // dst equal to src.
        __m128 a = _mm_mul_ps(_mm_loadu_ps(src + i), kk);
        __m128 b = _mm_mul_ps(_mm_loadu_ps(src + i + 4), kk);
        __m128 c = _mm_mul_ps(_mm_loadu_ps(src + i + 8), kk);
        __m128 d = _mm_mul_ps(_mm_loadu_ps(src + i + 12), kk);
        _mm_storeu_ps(dst + i, a);
        _mm_storeu_ps(dst + i + 4, b);
        _mm_storeu_ps(dst + i + 8, c);
        _mm_storeu_ps(dst + i + 12, d);
    }
    portable::scale(src + i, dst + i, n - i, k);
}

}  // namespace vyn::audio::sse41
