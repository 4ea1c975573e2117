// AVX-512 fetch and transform in one, for full macroblocks of packed 4:2:2 input (UYVY, YUY2)
// and UYVA in the alpha mode: each register takes a line of the macroblock's upper half and the
// line eight below it, which are row r of four blocks side by side, and goes straight into the
// four-block transform.
#include "codecs/tavicor/encoder/tqc_fetch.h"
#include "codecs/tavicor/encoder/tqc_transform_quad_avx512.h"

using namespace tqc_quad;

namespace {

// Sample weights of the byte pairs of a packed line: 8 for the wanted sample, 0 for the other.
template <bool Uyvy>
struct packed_weights {
    alignas(64) int8_t luma[64];
    alignas(64) int8_t chroma[64];
    constexpr packed_weights() : luma{}, chroma{} {
        for (int i = 0; i < 64; ++i) {
            luma[i] = static_cast<int8_t>((i % 2 == 1) == Uyvy ? 8 : 0);
            chroma[i] = static_cast<int8_t>(8 - luma[i]);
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
        return _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(l))),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + 8 * stride)), 1);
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
        const __m512i w = load(weights_of<Uyvy>.chroma), order = load(indexes.chroma_pairs);
        for (int r = 0; r < 8; ++r) rows[r] = _mm512_permutexvar_epi16(order, _mm512_maddubs_epi16(lines(r), w));
    }
    // A0 A1 A2 A3
    [[gnu::always_inline]] void alpha(__m512i* rows) const {
        const size_t alpha_stride = p->stride[1];
        const uint8_t* l = p->plane[1] + size_t(y) * alpha_stride + x;
        for (int r = 0; r < 8; ++r, l += alpha_stride) {
            const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l))),
                                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + 8 * alpha_stride)), 1);
            rows[r] = _mm512_slli_epi16(_mm512_cvtepu8_epi16(both), 3);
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
    source.chroma(rows);
    transform_group<4, quad{{4, 8, 5, 9}}>(rows, m, quant, st, side_by_side_dc{&chroma});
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

}  // namespace

tqc_fetch_transform_kernel tqc_fetch_transform_avx512(uint32_t input_code, uint32_t mode) {
    switch (mode) {
        case tqc_mode_422:
            if (input_code == tqc_input_uyvy || input_code == tqc_input_uyva) return fetch_transform<packed_source<true>, tqc_mode_422>;
            if (input_code == tqc_input_yuy2) return fetch_transform<packed_source<false>, tqc_mode_422>;
            return nullptr;
        case tqc_mode_422_alpha:
            if (input_code == tqc_input_uyva) return fetch_transform<packed_source<true>, tqc_mode_422_alpha>;
            return nullptr;
    }
    return nullptr;
}
