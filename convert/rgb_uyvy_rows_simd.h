#pragma once
// The RGB to UYVY pair loops in vector steps of V (lane32_ops.h), for the
// files built with SSE4.1 and wider sets: every pixel's Y, U and V as weighted
// byte sums in 32-bit lanes (exact, as in rgb_yuv444_rows_simd.h), U kept from
// the even lanes and V from the odd ones, each lane's chroma and luma packed
// to the word U Y or V Y, so that the words in order are the UYVY bytes. The
// alpha-weighted sums multiply by the lane's alpha before their shifts, as the
// scalar arithmetic does. A run's last pixels, and runs whose destination
// overlaps the source, go through the scalar pairs. Internal linkage: see
// repack_kernels_impl.h.
#include "convert/lane32_ops.h"
#include "convert/rgb_uyva_601_kernels_impl.h"

namespace vyn::convert {
namespace {

template <class V>
struct simd_uyvy_pairs {
    using reg = typename V::reg;

    // The weights of one output at the source's byte positions (red at L::r,
    // green at 1, blue at L::b), the fourth byte 0.
    template <class L>
    static reg weights(int8_t r, int8_t g, int8_t b) {
        uint32_t w[4] = {0, uint8_t(g), 0, 0};
        w[L::r] = uint8_t(r);
        w[L::b] = uint8_t(b);
        return V::set1(int32_t(w[0] | w[1] << 8 | w[2] << 16 | w[3] << 24));
    }

    // Words U Y (even lanes) and V Y (odd lanes) of one register of pixels.
    static reg words(reg y, reg u, reg v) {
        const reg even = V::even_lanes();
        return V::or_(V::or_(V::and_(u, even), V::and_(v, V::sub(V::set1(-1), even))), V::slli(y, 8));
    }

    static bool apart(const uint8_t* a, int64_t a_bytes, const uint8_t* b, int64_t b_bytes) {
        return a + a_bytes <= b || b + b_bytes <= a;
    }

    // BT.601 pixels with an alpha plane; the AND of the alpha bytes written.
    template <class L>
    static uint8_t uyva(const uint8_t* s, uint8_t* d, uint8_t* a, int32_t count) {
        constexpr int32_t block = 2 * V::pixels;
        int32_t i = 0;
        uint8_t all = 255;
        const int64_t in = 4 * int64_t(count);
        if (apart(s, in, d, 2 * int64_t(count)) && apart(s, in, a, count)) {
            const auto& k = ycbcr_601::weights;
            const reg wy = weights<L>(k.y[0], k.y[1], k.y[2]), wu = weights<L>(k.cb[0], k.cb[1], k.cb[2]);
            const reg wv = weights<L>(k.cr[0], k.cr[1], k.cr[2]);
            const reg luma_bias = V::set1(2048), chroma_bias = V::set1(32768), opaque = V::set1(int32_t(0xFF000000u));
            reg acc = opaque;
            for (; i + block <= (count & ~1); i += block) {
                reg w[2], alpha[2];
                for (int h = 0; h < 2; ++h) {
                    const reg px = V::load(s + 4 * (i + h * V::pixels));
                    const reg y = V::srli(V::add(V::weigh(px, wy), luma_bias), 7);
                    const reg u = V::srli(V::add(V::weigh(px, wu), chroma_bias), 8);
                    const reg v = V::srli(V::add(V::weigh(px, wv), chroma_bias), 8);
                    w[h] = words(y, u, v);
                    alpha[h] = V::srli(px, 24);
                    acc = V::and_(acc, px);
                }
                V::store(d + 2 * i, V::pack_words(w[0], w[1]));
                V::store_word_bytes(a + i, V::pack_words(alpha[0], alpha[1]));
            }
            if (!V::all_equal(V::and_(acc, opaque), opaque)) all = 0;
        }
        return uint8_t(all & rgb_uyvy::pairs<L, true>(s + 4 * i, d + 2 * i, a + i, count - i));
    }

    // BT.709 pixels weighted by their alpha (over black), no alpha plane.
    template <class L>
    static void over_black(const uint8_t* s, uint8_t* d, int32_t count) {
        constexpr int32_t block = 2 * V::pixels;
        int32_t i = 0;
        if (apart(s, 4 * int64_t(count), d, 2 * int64_t(count))) {
            const reg wy = weights<L>(23, 80, 8), wu = weights<L>(-26, -87, 112), wv = weights<L>(112, -102, -10);
            const reg luma_bias = V::set1(2048), chroma_bias = V::set1(128 << 16);
            for (; i + block <= (count & ~1); i += block) {
                reg w[2];
                for (int h = 0; h < 2; ++h) {
                    const reg px = V::load(s + 4 * (i + h * V::pixels));
                    const reg al = V::srli(px, 24);
                    const reg y = V::srli(V::add(V::srai(V::mullo(V::weigh(px, wy), al), 8), luma_bias), 7);
                    const reg u = V::srai(V::add(V::mullo(V::weigh(px, wu), al), chroma_bias), 16);
                    const reg v = V::srai(V::add(V::mullo(V::weigh(px, wv), al), chroma_bias), 16);
                    w[h] = words(y, u, v);
                }
                V::store(d + 2 * i, V::pack_words(w[0], w[1]));
            }
        }
        rgb_uyvy::over_black_row<L>(s + 4 * i, d + 2 * i, count - i);
    }
};

}  // namespace
}  // namespace vyn::convert
