#pragma once
// The RGB to UYVY pair loops in vector steps of V (lane32_ops.h), for the
// files built with SSE4.1 and wider sets: every pixel's Y as a weighted byte
// sum in its 32-bit lane (exact, as in rgb_yuv444_rows_simd.h), and in the same
// pass its chroma with weights that alternate by lane, U's in the even lanes
// and V's in the odd ones, so that a pair takes U from its first pixel and V
// from its second without a sum that is thrown away. Each lane's chroma and
// luma pack to the word U Y or V Y, so the words in order are the UYVY bytes.
// The alpha-weighted sums multiply by the lane's alpha before their shifts, as
// the scalar arithmetic does. A run's last pixels, and runs whose destination
// overlaps the source, go through the scalar pairs. Internal linkage: see
// repack_kernels_impl.h.
#include "convert/lane32_ops.h"
#include "convert/rgb_uyvy_kernels_impl.h"

namespace vyn::convert {
namespace {

template <class V>
struct simd_uyvy_pairs {
    using reg = typename V::reg;

    // The weights of one output at the source's byte positions (red at L::r,
    // green at 1, blue at L::b), the fourth byte 0.
    template <class L>
    static reg weights(const int8_t (&k)[3]) {
        uint32_t w[4] = {0, uint8_t(k[1]), 0, 0};
        w[L::r] = uint8_t(k[0]);
        w[L::b] = uint8_t(k[2]);
        return V::set1(int32_t(w[0] | w[1] << 8 | w[2] << 16 | w[3] << 24));
    }

    // U's weights in the even lanes, V's in the odd ones.
    template <class L>
    static reg chroma_weights(const ycbcr_weights& k) {
        const reg even = V::even_lanes();
        return V::or_(V::and_(weights<L>(k.cb), even), V::and_(weights<L>(k.cr), V::sub(V::set1(-1), even)));
    }

    static bool apart(const uint8_t* a, int64_t a_bytes, const uint8_t* b, int64_t b_bytes) {
        return a + a_bytes <= b || b + b_bytes <= a;
    }

    // Pixels with the weights of L's matrix, with an alpha plane when
    // with_alpha; the AND of the alpha bytes written.
    template <class L, bool with_alpha>
    static uint8_t pairs(const uint8_t* s, uint8_t* d, uint8_t* a, int32_t count) {
        constexpr int32_t block = 2 * V::pixels;
        int32_t i = 0;
        uint8_t all = 255;
        const int64_t in = 4 * int64_t(count);
        if (apart(s, in, d, 2 * int64_t(count)) && (!with_alpha || apart(s, in, a, count))) {
            const ycbcr_weights& k = L::matrix::weights;
            const reg wy = weights<L>(k.y), wc = chroma_weights<L>(k);
            const reg luma_bias = V::set1(2048), chroma_bias = V::set1(32768), opaque = V::set1(int32_t(0xFF000000u));
            reg acc = opaque;
            for (; i + block <= (count & ~1); i += block) {
                reg w[2], alpha[2];
                for (int h = 0; h < 2; ++h) {
                    const reg px = V::load(s + 4 * (i + h * V::pixels));
                    const reg y = V::srli(V::add(V::weigh(px, wy), luma_bias), 7);
                    const reg c = V::srli(V::add(V::weigh(px, wc), chroma_bias), 8);
                    w[h] = V::or_(c, V::slli(y, 8));
                    if constexpr (with_alpha) {
                        alpha[h] = V::srli(px, 24);
                        acc = V::and_(acc, px);
                    }
                }
                V::store(d + 2 * i, V::pack_words(w[0], w[1]));
                if constexpr (with_alpha) V::store_word_bytes(a + i, V::pack_words(alpha[0], alpha[1]));
            }
            if (!V::all_equal(V::and_(acc, opaque), opaque)) all = 0;
        }
        return uint8_t(all & rgb_uyvy::pairs<L, with_alpha>(s + 4 * i, d + 2 * i, with_alpha ? a + i : nullptr, count - i));
    }

    // BT.709 pixels weighted by their alpha (over black), no alpha plane.
    template <class L>
    static void over_black(const uint8_t* s, uint8_t* d, int32_t count) {
        constexpr int32_t block = 2 * V::pixels;
        int32_t i = 0;
        if (apart(s, 4 * int64_t(count), d, 2 * int64_t(count))) {
            constexpr ycbcr_weights k{{23, 80, 8}, {-26, -87, 112}, {112, -102, -10}};
            const reg wy = weights<L>(k.y), wc = chroma_weights<L>(k);
            const reg luma_bias = V::set1(2048), chroma_bias = V::set1(128 << 16);
            for (; i + block <= (count & ~1); i += block) {
                reg w[2];
                for (int h = 0; h < 2; ++h) {
                    const reg px = V::load(s + 4 * (i + h * V::pixels));
                    const reg al = V::srli(px, 24);
                    const reg y = V::srli(V::add(V::srai(V::mullo(V::weigh(px, wy), al), 8), luma_bias), 7);
                    const reg c = V::srai(V::add(V::mullo(V::weigh(px, wc), al), chroma_bias), 16);
                    w[h] = V::or_(c, V::slli(y, 8));
                }
                V::store(d + 2 * i, V::pack_words(w[0], w[1]));
            }
        }
        rgb_uyvy::over_black_row<L>(s + 4 * i, d + 2 * i, count - i);
    }
};

}  // namespace
}  // namespace vyn::convert
