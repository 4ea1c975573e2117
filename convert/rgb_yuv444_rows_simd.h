#pragma once
// The RGB to packed 4:4:4 rows in vector steps of V (lane32_ops.h), for the
// files built with SSE4.1 and wider sets. Each pixel's weighted sums are formed
// exactly: byte times weight pairs in 16-bit lanes (no sum can saturate: the
// weights fit 8 bits and a pair's sum stays within 16), the pairs added in
// 32-bit lanes, the bias added and the truncating shift taken as in the scalar
// row. Internal linkage: see repack_kernels_impl.h.
#include "convert/lane32_ops.h"
#include "convert/rgb_yuv444_kernels_impl.h"

namespace vyn::convert {
namespace {

template <class V>
struct simd_444_rows {
    // The weights of one output at the source's byte positions, the fourth 0.
    template <class S>
    static typename V::reg weights(const int8_t (&k)[3]) {
        uint32_t b[4] = {0, uint8_t(k[1]), 0, 0};
        b[S::r] = uint8_t(k[0]);
        b[S::b] = uint8_t(k[2]);
        return V::set1(int32_t(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24));
    }

    template <class S, class M>
    static void row(const uint8_t* s, uint8_t* d, uint32_t count) {
        uint32_t i = 0;
        constexpr uint32_t step = uint32_t(V::pixels);
        const int64_t bytes = 4 * int64_t(count);
        if (s == d || d + bytes <= s || s + bytes <= d) {
            const auto wy = weights<S>(M::weights.y), wu = weights<S>(M::weights.cb);
            const auto wv = weights<S>(M::weights.cr);
            const auto luma_bias = V::set1(2048), chroma_bias = V::set1(32768);
            const auto alpha = V::set1(int32_t(0xFF000000u));
            for (; i + step <= count; i += step) {
                const auto px = V::load(s + 4 * size_t(i));
                const auto y = V::srli(V::add(V::weigh(px, wy), luma_bias), 7);
                const auto u = V::srli(V::add(V::weigh(px, wu), chroma_bias), 8);
                const auto v = V::srli(V::add(V::weigh(px, wv), chroma_bias), 8);
                const auto first = S::alpha ? y : v, third = S::alpha ? v : y;
                const auto a = S::alpha ? V::and_(px, alpha) : alpha;
                V::store(d + 4 * size_t(i), V::or_(V::or_(first, V::slli(u, 8)), V::or_(V::slli(third, 16), a)));
            }
        }
        rgb_yuv444::scalar_rows::row<S, M>(s + 4 * size_t(i), d + 4 * size_t(i), count - i);
    }
};

}  // namespace
}  // namespace vyn::convert
