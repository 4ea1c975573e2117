// AVX2 fetch and transform in one, for full macroblocks of packed 4:2:2 input (UYVY, YUY2) and
// P216 in the 4:2:2 and 4:2:0 modes, NV12 in the 4:2:0 mode, and UYVA and PA16 in the alpha
// mode: the rows go from the picture straight into the paired transform, already in its mirrored
// column order, and never through the blocks in raster order.
#include "codecs/tavicor/common/tqc_bitstream.h"
#include "codecs/tavicor/encoder/tqc_fetch.h"
#include "codecs/tavicor/encoder/tqc_fetch_transform_pick.h"
#include "codecs/tavicor/encoder/tqc_fetch_rows.h"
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

inline __m256i load(const uint8_t* s) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)); }
inline __m256i constant(const int8_t* c) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(c)); }

// Packed 4:2:2, 8-bit samples (scaled by 8); the alpha plane beside it one byte a pixel. Each
// function gives the eight rows of a pair: luma rows of the left and right blocks, Cb and Cr
// rows side by side, alpha like luma.
template <bool Uyvy>
struct packed_source {
    const tqc_picture* p;
    const uint8_t* s;
    size_t stride;
    uint32_t x, y;
    packed_source(const tqc_picture* picture, uint32_t column, uint32_t row)
        : p(picture), s(picture->plane[0] + size_t(row) * picture->stride[0] + 2 * size_t(column)), stride(picture->stride[0]), x(column), y(row) {}

    [[gnu::always_inline]] void luma(uint32_t half, __m256i* rows) const {
        const __m256i c = constant(fresh(&shuffles_of<Uyvy>)->luma);
        const uint8_t* l = s + 8 * half * stride;
        for (int r = 0; r < 8; ++r, l += stride) {
            // the rows of the macroblocks to come: one line apart in memory, too far for the hardware
            _mm_prefetch(reinterpret_cast<const char*>(l + 256), _MM_HINT_T0);
            rows[r] = _mm256_slli_epi16(_mm256_shuffle_epi8(load(l), c), 3);
        }
    }
    [[gnu::always_inline]] void chroma(uint32_t half, __m256i* rows) const {
        const packed_shuffles<Uyvy>* k = fresh(&shuffles_of<Uyvy>);
        const __m256i c = constant(k->chroma), m = constant(k->mirror);
        const uint8_t* l = s + 8 * half * stride;
        for (int r = 0; r < 8; ++r, l += stride) {
            // (cb0..3 cr0..3 | cb4..7 cr4..7) -> (cb0..7 | cr0..7)
            const __m256i planar = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(load(l), c), 0xD8);
            rows[r] = _mm256_slli_epi16(_mm256_shuffle_epi8(planar, m), 3);
        }
    }
    // 4:2:0: chroma row r from lines 2r and 2r + 1. The reduction averages the samples scaled by
    // 8, (8a + 8b + 1) >> 1, which is 4 (a + b).
    [[gnu::always_inline]] void chroma_420(__m256i* rows) const {
        const packed_shuffles<Uyvy>* k = fresh(&shuffles_of<Uyvy>);
        const __m256i c = constant(k->chroma), m = constant(k->mirror);
        const uint8_t* l = s;
        for (int r = 0; r < 8; ++r, l += 2 * stride) {
            const __m256i sum = _mm256_add_epi16(_mm256_shuffle_epi8(load(l), c), _mm256_shuffle_epi8(load(l + stride), c));
            rows[r] = _mm256_slli_epi16(_mm256_shuffle_epi8(_mm256_permute4x64_epi64(sum, 0xD8), m), 2);
        }
    }
    [[gnu::always_inline]] void alpha(uint32_t half, __m256i* rows) const {
        const __m256i m = constant(fresh(&shuffles_of<true>)->mirror);
        const size_t alpha_stride = p->stride[1];
        const uint8_t* l = p->plane[1] + size_t(y + 8 * half) * alpha_stride + x;
        for (int r = 0; r < 8; ++r, l += alpha_stride)
            rows[r] = _mm256_slli_epi16(_mm256_shuffle_epi8(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l))), m), 3);
    }
};

// Each lane's 4 Cb then 4 Cr words of an interleaved 16-bit Cb Cr row.
struct split16_shuffle {
    alignas(32) int8_t c[32];
    constexpr split16_shuffle() : c{} {
        for (int lane = 0; lane < 32; lane += 16)
            for (int w = 0; w < 8; ++w) {
                c[lane + 2 * w] = static_cast<int8_t>(4 * (w % 4) + (w < 4 ? 0 : 2));
                c[lane + 2 * w + 1] = static_cast<int8_t>(4 * (w % 4) + (w < 4 ? 0 : 2) + 1);
            }
    }
};
inline constexpr split16_shuffle split16{};

// P216: 16-bit luma plane, interleaved 16-bit Cb Cr plane, and the 16-bit alpha plane of PA16;
// samples shifted right by 5.
struct planar16_source {
    const tqc_picture* p;
    uint32_t x, y;
    planar16_source(const tqc_picture* picture, uint32_t column, uint32_t row) : p(picture), x(column), y(row) {}
    // line y + r of plane i at column x
    const uint8_t* at(int i, uint32_t r) const { return p->plane[i] + size_t(y + r) * p->stride[i] + 2 * size_t(x); }

    [[gnu::always_inline]] static void plane_rows(const uint8_t* l, size_t stride, __m256i* x) {
        const __m256i m = constant(fresh(&shuffles_of<true>)->mirror);
        for (int r = 0; r < 8; ++r, l += stride) {
            _mm_prefetch(reinterpret_cast<const char*>(l + 512), _MM_HINT_T0);
            x[r] = _mm256_srli_epi16(_mm256_shuffle_epi8(load(l), m), 5);
        }
    }
    [[gnu::always_inline]] void luma(uint32_t half, __m256i* rows) const { plane_rows(at(0, 8 * half), p->stride[0], rows); }
    [[gnu::always_inline]] void alpha(uint32_t half, __m256i* rows) const { plane_rows(at(2, 8 * half), p->stride[2], rows); }
    [[gnu::always_inline]] void chroma(uint32_t half, __m256i* rows) const {
        const __m256i k = constant(fresh(&split16)->c), m = constant(fresh(&shuffles_of<true>)->mirror);
        const size_t stride = p->stride[1];
        const uint8_t* l = at(1, 8 * half);
        for (int r = 0; r < 8; ++r, l += stride) {
            const __m256i planar = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(load(l), k), 0xD8);
            rows[r] = _mm256_srli_epi16(_mm256_shuffle_epi8(planar, m), 5);
        }
    }
    // 4:2:0: the rounded mean of lines 2r and 2r + 1, as the reduction takes it.
    [[gnu::always_inline]] void chroma_420(__m256i* rows) const {
        const __m256i k = constant(fresh(&split16)->c), m = constant(fresh(&shuffles_of<true>)->mirror);
        const size_t stride = p->stride[1];
        const uint8_t* l = at(1, 0);
        for (int r = 0; r < 8; ++r, l += 2 * stride) {
            const __m256i mean = _mm256_avg_epu16(_mm256_srli_epi16(_mm256_shuffle_epi8(load(l), k), 5),
                                                  _mm256_srli_epi16(_mm256_shuffle_epi8(load(l + stride), k), 5));
            rows[r] = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(mean, 0xD8), m);
        }
    }
};

// NV12: 8-bit luma plane and interleaved 8-bit Cb Cr plane of half the lines (4:2:0 only); in
// one buffer the chroma plane follows the luma plane at its stride.
template <bool OneBuffer>
struct nv12_source {
    tqc_picture q;
    uint32_t x, y;
    nv12_source(const tqc_picture* p, uint32_t column, uint32_t row) : q(OneBuffer ? tqc_fetch_detail::nv12_planes(p) : *p), x(column), y(row) {}

    [[gnu::always_inline]] void luma(uint32_t half, __m256i* rows) const {
        const __m256i m = constant(fresh(&shuffles_of<true>)->mirror);
        const size_t stride = q.stride[0];
        const uint8_t* l = q.plane[0] + size_t(y + 8 * half) * stride + x;
        for (int r = 0; r < 8; ++r, l += stride) {
            _mm_prefetch(reinterpret_cast<const char*>(l + 128), _MM_HINT_T0);
            rows[r] = _mm256_slli_epi16(_mm256_shuffle_epi8(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l))), m), 3);
        }
    }
    [[gnu::always_inline]] void chroma_420(__m256i* rows) const {
        const __m256i k = constant(fresh(&split16)->c), m = constant(fresh(&shuffles_of<true>)->mirror);
        const size_t stride = q.stride[1];
        const uint8_t* l = q.plane[1] + size_t(y / 2) * stride + x;
        for (int r = 0; r < 8; ++r, l += stride) {
            const __m256i pairs = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l)));
            const __m256i planar = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(pairs, k), 0xD8);
            rows[r] = _mm256_slli_epi16(_mm256_shuffle_epi8(planar, m), 3);
        }
    }
};

template <class Source, uint32_t Mode>
void fetch_transform(tqc_macroblock_state* st, const tqc_picture* p, uint32_t x, uint32_t y) {
    const row_pass_table& table = row_pass();
    reciprocal_layout recip;
    spread_reciprocals(st->reciprocals, &recip);
    const Source source(p, x, y);
    uint64_t zero[16];
    // last DCs in word 0: Y; Cb and Cr side by side
    __m256i luma = _mm256_set1_epi16(static_cast<int16_t>(st->predictors[0]));
    __m256i chroma = _mm256_setr_m128i(_mm_set1_epi16(static_cast<int16_t>(st->predictors[1])), _mm_set1_epi16(static_cast<int16_t>(st->predictors[2])));
    auto half = [&](uint32_t h) __attribute__((always_inline)) {
        __m256i rows[8];
        source.luma(h, rows);
        fdct_pair(rows, table, recip, st->blocks[2 * h], st->blocks[2 * h + 1], &zero[2 * h], &zero[2 * h + 1], chained_dc{&luma});
        if constexpr (Mode != tqc_mode_420) {
            source.chroma(h, rows);
            fdct_pair(rows, table, recip, st->blocks[4 + h], st->blocks[8 + h], &zero[4 + h], &zero[8 + h], side_by_side_dc{&chroma});
        }
    };
    half(0);
    half(1);
    if constexpr (Mode == tqc_mode_420) {
        __m256i rows[8];
        source.chroma_420(rows);
        fdct_pair(rows, table, recip, st->blocks[4], st->blocks[8], &zero[4], &zero[8], side_by_side_dc{&chroma});
    }
    st->predictors[0] = static_cast<uint16_t>(_mm256_extract_epi16(luma, 0));
    st->predictors[1] = static_cast<uint16_t>(_mm256_extract_epi16(chroma, 0));
    st->predictors[2] = static_cast<uint16_t>(_mm256_extract_epi16(chroma, 8));
    if constexpr (Mode == tqc_mode_422_alpha) {
        __m256i alpha = _mm256_set1_epi16(static_cast<int16_t>(st->predictors[3]));
        for (uint32_t h = 0; h < 2; ++h) {
            __m256i rows[8];
            source.alpha(h, rows);
            fdct_pair(rows, table, recip, st->blocks[12 + 2 * h], st->blocks[13 + 2 * h], &zero[12 + 2 * h], &zero[13 + 2 * h], chained_dc{&alpha});
        }
        st->predictors[3] = static_cast<uint16_t>(_mm256_extract_epi16(alpha, 0));
    }
    tqc_finish_predicted_macroblock<tqc_block_order_of(Mode)>(st, zero);
}

struct family {
    using uyvy = packed_source<true>;
    using yuy2 = packed_source<false>;
    using p216 = planar16_source;
    using nv12 = nv12_source<false>;
    using nv12_buffer = nv12_source<true>;
    template <class Source, uint32_t Mode>
    static constexpr tqc_fetch_transform_kernel of = fetch_transform<Source, Mode>;
};

}  // namespace

tqc_fetch_transform_kernel tqc_fetch_transform_avx2(uint32_t input_code, uint32_t mode) {
    return tqc_pick_fetch_transform<family>(input_code, mode);
}
