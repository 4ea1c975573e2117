// AVX2 fetch and transform in one, for full macroblocks of packed 4:2:2 input (UYVY, YUY2) in the
// 4:2:2 and 4:2:0 modes, and of UYVY with its alpha plane in the alpha mode: the rows go from the
// picture straight into the paired transform, already in its mirrored column order, and never
// through the blocks in raster order.
#include "codecs/tavicor/common/tqc_bitstream.h"
#include "codecs/tavicor/encoder/tqc_fetch.h"
#include "codecs/tavicor/encoder/tqc_macroblock_finish.h"
#include "codecs/tavicor/encoder/tqc_transform_pair_avx2.h"

using namespace tqc_fdct_avx2;

namespace {

// Byte shuffles of a 16-pixel row (pairs 0-3 in the low lane, 4-7 in the high one).
template <bool Uyvy>
struct packed_shuffles {
    alignas(32) int8_t luma[32];    // each lane's 8 luma samples as words, columns 0 7 1 6 2 5 3 4
    alignas(32) int8_t chroma[32];  // each lane's 4 Cb then 4 Cr samples as words
    alignas(32) int8_t mirror[32];  // words of a lane in the order 0 7 1 6 2 5 3 4
    constexpr packed_shuffles() : luma{}, chroma{}, mirror{} {
        constexpr int mirrored[8] = {0, 7, 1, 6, 2, 5, 3, 4};
        const int y = Uyvy ? 1 : 0, cb = Uyvy ? 0 : 1, cr = Uyvy ? 2 : 3;
        for (int lane = 0; lane < 32; lane += 16)
            for (int w = 0; w < 8; ++w) {
                luma[lane + 2 * w] = static_cast<int8_t>(2 * mirrored[w] + y);
                luma[lane + 2 * w + 1] = -128;
                chroma[lane + 2 * w] = static_cast<int8_t>(4 * (w % 4) + (w < 4 ? cb : cr));
                chroma[lane + 2 * w + 1] = -128;
                mirror[lane + 2 * w] = static_cast<int8_t>(2 * mirrored[w]);
                mirror[lane + 2 * w + 1] = static_cast<int8_t>(2 * mirrored[w] + 1);
            }
    }
};

template <bool Uyvy>
inline constexpr packed_shuffles<Uyvy> shuffles_of{};

template <bool Uyvy>
[[gnu::always_inline]] inline void luma_rows(const uint8_t* s, size_t stride, __m256i* x) {
    const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(fresh(&shuffles_of<Uyvy>)->luma));
    for (int r = 0; r < 8; ++r, s += stride) {
        // the rows of the macroblocks to come: one line apart in memory, too far for the hardware
        _mm_prefetch(reinterpret_cast<const char*>(s + 256), _MM_HINT_T0);
        x[r] = _mm256_slli_epi16(_mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), c), 3);
    }
}

// Cb row in the low lane, Cr row in the high one.
template <bool Uyvy>
[[gnu::always_inline]] inline void chroma_rows(const uint8_t* s, size_t stride, __m256i* x) {
    const packed_shuffles<Uyvy>* k = fresh(&shuffles_of<Uyvy>);
    const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(k->chroma)), m = _mm256_load_si256(reinterpret_cast<const __m256i*>(k->mirror));
    for (int r = 0; r < 8; ++r, s += stride) {
        // (cb0..3 cr0..3 | cb4..7 cr4..7) -> (cb0..7 | cr0..7)
        const __m256i planar = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), c), 0xD8);
        x[r] = _mm256_slli_epi16(_mm256_shuffle_epi8(planar, m), 3);
    }
}

// 4:2:0: chroma row r the mean of lines 2r and 2r + 1. The chroma reduction averages the samples
// scaled by 8, (8a + 8b + 1) >> 1, which is 4 (a + b).
template <bool Uyvy>
[[gnu::always_inline]] inline void chroma_rows_420(const uint8_t* s, size_t stride, __m256i* x) {
    const packed_shuffles<Uyvy>* k = fresh(&shuffles_of<Uyvy>);
    const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(k->chroma)), m = _mm256_load_si256(reinterpret_cast<const __m256i*>(k->mirror));
    for (int r = 0; r < 8; ++r, s += 2 * stride) {
        const __m256i even = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), c);
        const __m256i odd = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + stride)), c);
        const __m256i planar = _mm256_permute4x64_epi64(_mm256_add_epi16(even, odd), 0xD8);
        x[r] = _mm256_slli_epi16(_mm256_shuffle_epi8(planar, m), 2);
    }
}

// A row of 16 alpha samples: left block in the low lane, right block in the high one.
[[gnu::always_inline]] inline void alpha_rows(const uint8_t* s, size_t stride, __m256i* x) {
    const __m256i m = _mm256_load_si256(reinterpret_cast<const __m256i*>(fresh(&shuffles_of<true>)->mirror));
    for (int r = 0; r < 8; ++r, s += stride)
        x[r] = _mm256_slli_epi16(_mm256_shuffle_epi8(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))), m), 3);
}

template <bool Uyvy, uint32_t Mode>
void fetch_transform(tqc_macroblock_state* st, const tqc_picture* p, uint32_t x, uint32_t y) {
    const row_pass_table& table = row_pass();
    reciprocal_layout recip;
    spread_reciprocals(st->reciprocals, &recip);
    const size_t stride = p->stride[0];
    const uint8_t* top = p->plane[0] + size_t(y) * stride + 2 * size_t(x);
    uint64_t zero[16];
    // last DCs in word 0: Y; Cb and Cr side by side
    __m256i luma = _mm256_set1_epi16(static_cast<int16_t>(st->predictors[0]));
    __m256i chroma = _mm256_setr_m128i(_mm_set1_epi16(static_cast<int16_t>(st->predictors[1])), _mm_set1_epi16(static_cast<int16_t>(st->predictors[2])));
    auto half = [&](uint32_t h) __attribute__((always_inline)) {
        const uint8_t* s = top + 8 * h * stride;
        __m256i rows[8];
        luma_rows<Uyvy>(s, stride, rows);
        fdct_pair(rows, table, recip, st->blocks[2 * h], st->blocks[2 * h + 1], &zero[2 * h], &zero[2 * h + 1], chained_dc{&luma});
        if constexpr (Mode != tqc_mode_420) {
            chroma_rows<Uyvy>(s, stride, rows);
            fdct_pair(rows, table, recip, st->blocks[4 + h], st->blocks[8 + h], &zero[4 + h], &zero[8 + h], side_by_side_dc{&chroma});
        }
    };
    half(0);
    half(1);
    if constexpr (Mode == tqc_mode_420) {
        __m256i rows[8];
        chroma_rows_420<Uyvy>(top, stride, rows);
        fdct_pair(rows, table, recip, st->blocks[4], st->blocks[8], &zero[4], &zero[8], side_by_side_dc{&chroma});
    }
    st->predictors[0] = static_cast<uint16_t>(_mm256_extract_epi16(luma, 0));
    st->predictors[1] = static_cast<uint16_t>(_mm256_extract_epi16(chroma, 0));
    st->predictors[2] = static_cast<uint16_t>(_mm256_extract_epi16(chroma, 8));
    if constexpr (Mode == tqc_mode_422_alpha) {
        __m256i alpha = _mm256_set1_epi16(static_cast<int16_t>(st->predictors[3]));
        const uint8_t* a = p->plane[1] + size_t(y) * p->stride[1] + x;
        for (uint32_t h = 0; h < 2; ++h) {
            __m256i rows[8];
            alpha_rows(a + 8 * h * size_t(p->stride[1]), p->stride[1], rows);
            fdct_pair(rows, table, recip, st->blocks[12 + 2 * h], st->blocks[13 + 2 * h], &zero[12 + 2 * h], &zero[13 + 2 * h], chained_dc{&alpha});
        }
        st->predictors[3] = static_cast<uint16_t>(_mm256_extract_epi16(alpha, 0));
    }
    tqc_finish_predicted_macroblock<tqc_block_order_of(Mode)>(st, zero);
}

}  // namespace

void tqc_fetch_transform_uyvy_avx2(tqc_macroblock_state* s, const tqc_picture* p, uint32_t x, uint32_t y) { fetch_transform<true, tqc_mode_422>(s, p, x, y); }
void tqc_fetch_transform_yuy2_avx2(tqc_macroblock_state* s, const tqc_picture* p, uint32_t x, uint32_t y) { fetch_transform<false, tqc_mode_422>(s, p, x, y); }
void tqc_fetch_transform_uyva_avx2(tqc_macroblock_state* s, const tqc_picture* p, uint32_t x, uint32_t y) {
    fetch_transform<true, tqc_mode_422_alpha>(s, p, x, y);
}
void tqc_fetch_transform_uyvy_420_avx2(tqc_macroblock_state* s, const tqc_picture* p, uint32_t x, uint32_t y) { fetch_transform<true, tqc_mode_420>(s, p, x, y); }
void tqc_fetch_transform_yuy2_420_avx2(tqc_macroblock_state* s, const tqc_picture* p, uint32_t x, uint32_t y) { fetch_transform<false, tqc_mode_420>(s, p, x, y); }
