#pragma once
// The grey and alpha range rows in vector steps of V (the 128-bit or, built
// with AVX2, the 256-bit register type with its operations), for the files
// built with SSE4.1 and wider sets. The alpha lanes compute the scalar formula exactly: 301 a - 5117
// in 32-bit lanes, an arithmetic shift by 8, negative lanes 0, alpha 234 and
// above 255. Internal linkage: see repack_kernels_impl.h.
#include <immintrin.h>

#include <cstring>

#include "convert/gray_alpha_kernels_impl.h"

namespace vyn::convert {
namespace {

struct sse41_ops {
    using reg = __m128i;
    static constexpr int32_t pixels = 4;  // 32-bit pixels a register
    static reg load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const reg*>(p)); }
    static void store(uint8_t* p, reg v) { _mm_storeu_si128(reinterpret_cast<reg*>(p), v); }
    static reg set1(int32_t v) { return _mm_set1_epi32(v); }
    static reg srli(reg v, int n) { return _mm_srli_epi32(v, n); }
    static reg srai(reg v, int n) { return _mm_srai_epi32(v, n); }
    static reg slli(reg v, int n) { return _mm_slli_epi32(v, n); }
    static reg mullo(reg a, reg b) { return _mm_mullo_epi32(a, b); }
    static reg sub(reg a, reg b) { return _mm_sub_epi32(a, b); }
    static reg max(reg a, reg b) { return _mm_max_epi32(a, b); }
    static reg gt(reg a, reg b) { return _mm_cmpgt_epi32(a, b); }
    static reg and_(reg a, reg b) { return _mm_and_si128(a, b); }
    static reg or_(reg a, reg b) { return _mm_or_si128(a, b); }
    // Four grey bytes at p to four pixels g, g, g, 255.
    static reg spread(const uint8_t* p) {
        int32_t four;
        std::memcpy(&four, p, 4);
        const reg g = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(four));
        return _mm_or_si128(_mm_mullo_epi32(g, _mm_set1_epi32(0x010101)), _mm_set1_epi32(int32_t(0xFF000000u)));
    }
};

#if defined(__AVX2__)
struct avx2_ops {
    using reg = __m256i;
    static constexpr int32_t pixels = 8;
    static reg load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const reg*>(p)); }
    static void store(uint8_t* p, reg v) { _mm256_storeu_si256(reinterpret_cast<reg*>(p), v); }
    static reg set1(int32_t v) { return _mm256_set1_epi32(v); }
    static reg srli(reg v, int n) { return _mm256_srli_epi32(v, n); }
    static reg srai(reg v, int n) { return _mm256_srai_epi32(v, n); }
    static reg slli(reg v, int n) { return _mm256_slli_epi32(v, n); }
    static reg mullo(reg a, reg b) { return _mm256_mullo_epi32(a, b); }
    static reg sub(reg a, reg b) { return _mm256_sub_epi32(a, b); }
    static reg max(reg a, reg b) { return _mm256_max_epi32(a, b); }
    static reg gt(reg a, reg b) { return _mm256_cmpgt_epi32(a, b); }
    static reg and_(reg a, reg b) { return _mm256_and_si256(a, b); }
    static reg or_(reg a, reg b) { return _mm256_or_si256(a, b); }
    static reg spread(const uint8_t* p) {
        const reg g = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
        return _mm256_or_si256(_mm256_mullo_epi32(g, _mm256_set1_epi32(0x010101)),
                               _mm256_set1_epi32(int32_t(0xFF000000u)));
    }
};
#endif

template <class V>
struct simd_rows {
    using base = gray_alpha::scalar_rows;
    static void gray_row(const uint8_t* s, uint8_t* d, int32_t n) {
        int32_t i = 0;
        if (gray_alpha::vector_safe(s, n, d, 4 * int64_t(n)) && s != d)
            for (; i + V::pixels <= n; i += V::pixels) V::store(d + 4 * i, V::spread(s + i));
        base::gray_row(s + i, d + 4 * i, n - i);
    }
    static void alpha_row(const uint8_t* s, uint8_t* d, int32_t n) {
        int32_t i = 0;
        if (gray_alpha::vector_safe(s, 4 * int64_t(n), d, 4 * int64_t(n))) {
            const auto k301 = V::set1(301), k5117 = V::set1(5117), zero = V::set1(0), k233 = V::set1(233);
            const auto colour = V::set1(0x00FFFFFF), full = V::set1(255);
            for (; i + V::pixels <= n; i += V::pixels) {
                const auto px = V::load(s + 4 * i);
                const auto a = V::srli(px, 24);
                auto t = V::max(V::srai(V::sub(V::mullo(a, k301), k5117), 8), zero);
                // Above 233 the low byte, the only one kept, becomes 255.
                t = V::or_(t, V::and_(V::gt(a, k233), full));
                V::store(d + 4 * i, V::or_(V::and_(px, colour), V::slli(t, 24)));
            }
        }
        base::alpha_row(s + 4 * i, d + 4 * i, n - i);
    }
};

}  // namespace
}  // namespace vyn::convert
