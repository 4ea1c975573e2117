// AVX-512 fetch and transform in one, for full macroblocks of packed 4:2:2 input (UYVY, YUY2) in
// the 4:2:2 and 4:2:0 modes, UYVA and PA16 in the alpha mode, P216 in the 4:2:2 and 4:2:0 modes
// and NV12 (4:2:0): a register takes a line of the macroblock's upper half and the line eight
// below it, which are row r of four blocks side by side, and goes straight into the four-block
// transform. 4:2:0 chroma, Cb beside Cr, fills half a register.
#include "codecs/tavicor/encoder/tqc_fetch.h"
#include "codecs/tavicor/encoder/tqc_fetch_rows.h"
#include "codecs/tavicor/encoder/tqc_fetch_transform_pick.h"
#include "codecs/tavicor/encoder/tqc_transform_quad_avx512.h"

using namespace tqc_quad;

namespace {

[[gnu::always_inline]] inline __m512i load_two(const uint8_t* low, const uint8_t* high) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(low))),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(high)), 1);
}
[[gnu::always_inline]] inline __m256i load_two_halves(const uint8_t* low, const uint8_t* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}
// The two 256-bit halves swapped: lanes 2 and 3 where lanes 0 and 1 can take them.
[[gnu::always_inline]] inline __m512i upper_lanes(__m512i v) { return _mm512_shuffle_i64x2(v, v, 0x4E); }

// Cb Cr words of two lines (8 pairs each) into Cb, Cr, Cb, Cr lanes.
struct chroma_pair_order {
    alignas(64) int16_t w[32];
    constexpr chroma_pair_order() : w{} {
        for (int i = 0; i < 32; ++i) w[i] = static_cast<int16_t>(16 * (i / 16) + 2 * (i % 8) + (i / 8 % 2));
    }
};
inline constexpr chroma_pair_order chroma_pairs{};

// 8-bit samples of a 16-pixel line pair (line r, line r + 8), one byte a pixel, as words scaled by 8.
[[gnu::always_inline]] inline __m512i bytes_scaled(const uint8_t* line, size_t stride) {
    return _mm512_slli_epi16(_mm512_cvtepu8_epi16(load_two_halves(line, line + 8 * stride)), 3);
}

// Sample weights of the byte pairs of a packed line: 8 for the wanted sample (4 for chroma of two
// lines added), 0 for the other.
template <bool Uyvy>
struct packed_weights {
    alignas(64) int8_t luma[64];
    alignas(64) int8_t chroma[64];
    alignas(64) int8_t chroma_420[64];
    constexpr packed_weights() : luma{}, chroma{}, chroma_420{} {
        for (int i = 0; i < 64; ++i) {
            luma[i] = static_cast<int8_t>((i % 2 == 1) == Uyvy ? 8 : 0);
            chroma[i] = static_cast<int8_t>(8 - luma[i]);
            chroma_420[i] = static_cast<int8_t>(chroma[i] / 2);
        }
    }
};
template <bool Uyvy>
inline constexpr packed_weights<Uyvy> weights_of{};

// Packed 4:2:2, 8-bit samples (scaled by 8); the alpha plane beside it one byte a pixel.
template <bool Uyvy>
struct packed_source {
    const tqc_picture* p;
    const uint8_t* s;
    size_t stride;
    uint32_t x, y;
    packed_source(const tqc_picture* picture, uint32_t column, uint32_t row)
        : p(picture), s(picture->plane[0] + size_t(row) * picture->stride[0] + 2 * size_t(column)), stride(picture->stride[0]), x(column), y(row) {}

    // line r, and line r + 8 in the upper 256 bits
    [[gnu::always_inline]] __m512i lines(int r) const {
        const uint8_t* l = s + size_t(r) * stride;
        return load_two(l, l + 8 * stride);
    }
    // Y0 Y1 Y2 Y3
    [[gnu::always_inline]] void luma(__m512i* rows) const {
        const __m512i w = load(weights_of<Uyvy>.luma);
        for (int r = 0; r < 8; ++r) {
            // the rows of the macroblocks to come: one line apart in memory, too far for the hardware
            const uint8_t* l = s + size_t(r) * stride;
            _mm_prefetch(reinterpret_cast<const char*>(l + 256), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(l + 8 * stride + 256), _MM_HINT_T0);
            rows[r] = _mm512_maddubs_epi16(lines(r), w);
        }
    }
    // Cb0 Cr0 Cb1 Cr1 (Cb1 and Cr1 the lower eight lines)
    [[gnu::always_inline]] void chroma(__m512i* rows) const {
        const __m512i w = load(weights_of<Uyvy>.chroma), order = load(chroma_pairs.w);
        for (int r = 0; r < 8; ++r) rows[r] = _mm512_permutexvar_epi16(order, _mm512_maddubs_epi16(lines(r), w));
    }
    // 4:2:0 Cb Cr: row r from lines 2r and 2r + 1. The reduction averages the samples scaled by
    // 8, (8a + 8b + 1) >> 1, which is 4 (a + b).
    [[gnu::always_inline]] void chroma_420(__m512i* rows) const {
        const __m512i w = load(weights_of<Uyvy>.chroma_420), order = load(chroma_pairs.w);
        for (int r = 0; r < 8; ++r) {
            const uint8_t* l = s + size_t(2 * r) * stride;
            const __m512i both = _mm512_permutexvar_epi16(order, _mm512_maddubs_epi16(load_two(l, l + stride), w));
            rows[r] = _mm512_add_epi16(both, upper_lanes(both));
        }
    }
    // A0 A1 A2 A3
    [[gnu::always_inline]] void alpha(__m512i* rows) const {
        const size_t alpha_stride = p->stride[1];
        const uint8_t* l = p->plane[1] + size_t(y) * alpha_stride + x;
        for (int r = 0; r < 8; ++r, l += alpha_stride) rows[r] = bytes_scaled(l, alpha_stride);
    }
};

// P216: 16-bit luma plane, interleaved 16-bit Cb Cr plane, and the 16-bit alpha plane of PA16;
// samples shifted right by 5.
struct planar16_source {
    const tqc_picture* p;
    uint32_t x, y;
    planar16_source(const tqc_picture* picture, uint32_t column, uint32_t row) : p(picture), x(column), y(row) {}
    // line y + r of plane i at column x
    const uint8_t* at(int i, uint32_t r) const { return p->plane[i] + size_t(y + r) * p->stride[i] + 2 * size_t(x); }

    [[gnu::always_inline]] static void plane_rows(const uint8_t* l, size_t stride, __m512i* rows) {
        for (int r = 0; r < 8; ++r, l += stride) {
            _mm_prefetch(reinterpret_cast<const char*>(l + 512), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(l + 8 * stride + 512), _MM_HINT_T0);
            rows[r] = _mm512_srli_epi16(load_two(l, l + 8 * stride), 5);
        }
    }
    [[gnu::always_inline]] void luma(__m512i* rows) const { plane_rows(at(0, 0), p->stride[0], rows); }
    [[gnu::always_inline]] void alpha(__m512i* rows) const { plane_rows(at(2, 0), p->stride[2], rows); }
    [[gnu::always_inline]] void chroma(__m512i* rows) const {
        const __m512i order = load(chroma_pairs.w);
        const size_t stride = p->stride[1];
        const uint8_t* l = at(1, 0);
        for (int r = 0; r < 8; ++r, l += stride) rows[r] = _mm512_srli_epi16(_mm512_permutexvar_epi16(order, load_two(l, l + 8 * stride)), 5);
    }
    // 4:2:0: the rounded mean of lines 2r and 2r + 1, as the reduction takes it.
    [[gnu::always_inline]] void chroma_420(__m512i* rows) const {
        const __m512i order = load(chroma_pairs.w);
        const size_t stride = p->stride[1];
        const uint8_t* l = at(1, 0);
        for (int r = 0; r < 8; ++r, l += 2 * stride) {
            const __m512i both = _mm512_srli_epi16(_mm512_permutexvar_epi16(order, load_two(l, l + stride)), 5);
            rows[r] = _mm512_avg_epu16(both, upper_lanes(both));
        }
    }
};

// NV12: 8-bit luma plane and interleaved 8-bit Cb Cr plane of half the lines (4:2:0 only); in
// one buffer the chroma plane follows the luma plane at its stride.
template <bool OneBuffer>
struct nv12_source {
    const uint8_t *luma_plane, *chroma_plane;
    size_t luma_stride, chroma_stride;
    uint32_t x, y;
    nv12_source(const tqc_picture* p, uint32_t column, uint32_t row)
        : nv12_source(OneBuffer ? tqc_fetch_detail::nv12_planes(p) : *p, column, row) {}
    nv12_source(const tqc_picture& q, uint32_t column, uint32_t row)
        : luma_plane(q.plane[0]), chroma_plane(q.plane[1]), luma_stride(q.stride[0]), chroma_stride(q.stride[1]),
          x(column), y(row) {}

    [[gnu::always_inline]] void luma(__m512i* rows) const {
        const uint8_t* l = luma_plane + size_t(y) * luma_stride + x;
        for (int r = 0; r < 8; ++r, l += luma_stride) {
            _mm_prefetch(reinterpret_cast<const char*>(l + 128), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(l + 8 * luma_stride + 128), _MM_HINT_T0);
            rows[r] = bytes_scaled(l, luma_stride);
        }
    }
    [[gnu::always_inline]] void chroma_420(__m512i* rows) const {
        const __m512i order = load(chroma_pairs.w);
        const uint8_t* l = chroma_plane + size_t(y / 2) * chroma_stride + x;
        for (int r = 0; r < 8; ++r, l += chroma_stride) {
            const __m512i pairs = _mm512_zextsi256_si512(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l))));
            rows[r] = _mm512_slli_epi16(_mm512_permutexvar_epi16(order, pairs), 3);
        }
    }
};

template <class Source, uint32_t Mode>
void fetch_transform(tqc_macroblock_state* st, const tqc_picture* p, uint32_t x, uint32_t y) {
    const tqc_quad_row_multipliers& m = tqc_quad_row_pass();
    const quantiser quant(st->reciprocals);
    const Source source(p, x, y);
    __m512i rows[8];
    __m512i luma = component_dc(st->predictors[0]), chroma = chroma_dc(st);
    source.luma(rows);
    transform_group<4, quad{{0, 1, 2, 3}}>(rows, m, quant, st, chained_dc{&luma});
    if constexpr (Mode == tqc_mode_420) {
        source.chroma_420(rows);
        transform_group<2, quad{{4, 8, 4, 8}}>(rows, m, quant, st, side_by_side_dc{&chroma});
    } else {
        source.chroma(rows);
        transform_group<4, quad{{4, 8, 5, 9}}>(rows, m, quant, st, side_by_side_dc{&chroma});
    }
    st->predictors[0] = word8(luma);
    st->predictors[1] = word0(chroma);
    st->predictors[2] = word8(chroma);
    if constexpr (Mode == tqc_mode_422_alpha) {
        __m512i alpha = component_dc(st->predictors[3]);
        source.alpha(rows);
        transform_group<4, quad{{12, 13, 14, 15}}>(rows, m, quant, st, chained_dc{&alpha});
        st->predictors[3] = word8(alpha);
    }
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

tqc_fetch_transform_kernel tqc_fetch_transform_avx512(uint32_t input_code, uint32_t mode) {
    return tqc_pick_fetch_transform<family>(input_code, mode);
}
