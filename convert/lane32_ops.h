#pragma once
// Operations on 32-bit lanes for kernels that work a 4-byte pixel a lane:
// one type per register width with the same names, so that a row written once
// over V runs in 128-bit steps in the SSE4.1 build and in 256-bit steps where
// the file is built with AVX2. Internal linkage: see repack_kernels_impl.h.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace vyn::convert {
namespace {

struct lane32_sse41 {
    using reg = __m128i;
    static constexpr int32_t pixels = 4;
    static reg load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const reg*>(p)); }
    static void store(uint8_t* p, reg v) { _mm_storeu_si128(reinterpret_cast<reg*>(p), v); }
    // pixels bytes from p, each zero-extended into its lane.
    static reg widen_bytes(const uint8_t* p) {
        int32_t four;
        std::memcpy(&four, p, 4);
        return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(four));
    }
    static reg set1(int32_t v) { return _mm_set1_epi32(v); }
    // Lanes 0, 2, 4 ... all ones, the odd lanes 0.
    static reg even_lanes() { return _mm_set1_epi64x(0xFFFFFFFF); }
    static reg add(reg a, reg b) { return _mm_add_epi32(a, b); }
    static reg sub(reg a, reg b) { return _mm_sub_epi32(a, b); }
    static reg mullo(reg a, reg b) { return _mm_mullo_epi32(a, b); }
    // Each lane's four bytes times the four signed bytes of w, summed.
    static reg weigh(reg px, reg w) { return _mm_madd_epi16(_mm_maddubs_epi16(px, w), _mm_set1_epi16(1)); }
    static reg srli(reg v, int n) { return _mm_srli_epi32(v, n); }
    static reg srai(reg v, int n) { return _mm_srai_epi32(v, n); }
    static reg slli(reg v, int n) { return _mm_slli_epi32(v, n); }
    static reg max(reg a, reg b) { return _mm_max_epi32(a, b); }
    static reg gt(reg a, reg b) { return _mm_cmpgt_epi32(a, b); }
    static reg and_(reg a, reg b) { return _mm_and_si128(a, b); }
    static reg or_(reg a, reg b) { return _mm_or_si128(a, b); }
    static bool all_equal(reg a, reg b) { return _mm_movemask_epi8(_mm_cmpeq_epi32(a, b)) == 0xFFFF; }
    // The lanes of a, then of b, as 16-bit words in order (each lane 0-65535).
    static reg pack_words(reg a, reg b) { return _mm_packus_epi32(a, b); }
    // The low byte of each word of w (each 0-255): 2 x pixels bytes at p.
    static void store_word_bytes(uint8_t* p, reg w) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w, w));
    }
};

#if defined(__AVX2__)
struct lane32_avx2 {
    using reg = __m256i;
    static constexpr int32_t pixels = 8;
    static reg load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const reg*>(p)); }
    static void store(uint8_t* p, reg v) { _mm256_storeu_si256(reinterpret_cast<reg*>(p), v); }
    static reg widen_bytes(const uint8_t* p) {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    static reg set1(int32_t v) { return _mm256_set1_epi32(v); }
    static reg even_lanes() { return _mm256_set1_epi64x(0xFFFFFFFF); }
    static reg add(reg a, reg b) { return _mm256_add_epi32(a, b); }
    static reg sub(reg a, reg b) { return _mm256_sub_epi32(a, b); }
    static reg mullo(reg a, reg b) { return _mm256_mullo_epi32(a, b); }
    static reg weigh(reg px, reg w) { return _mm256_madd_epi16(_mm256_maddubs_epi16(px, w), _mm256_set1_epi16(1)); }
    static reg srli(reg v, int n) { return _mm256_srli_epi32(v, n); }
    static reg srai(reg v, int n) { return _mm256_srai_epi32(v, n); }
    static reg slli(reg v, int n) { return _mm256_slli_epi32(v, n); }
    static reg max(reg a, reg b) { return _mm256_max_epi32(a, b); }
    static reg gt(reg a, reg b) { return _mm256_cmpgt_epi32(a, b); }
    static reg and_(reg a, reg b) { return _mm256_and_si256(a, b); }
    static reg or_(reg a, reg b) { return _mm256_or_si256(a, b); }
    static bool all_equal(reg a, reg b) { return _mm256_movemask_epi8(_mm256_cmpeq_epi32(a, b)) == -1; }
    static reg pack_words(reg a, reg b) {
        return _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
    }
    static void store_word_bytes(uint8_t* p, reg w) {
        const reg b = _mm256_permute4x64_epi64(_mm256_packus_epi16(w, w), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(b));
    }
};
#endif

}  // namespace
}  // namespace vyn::convert
