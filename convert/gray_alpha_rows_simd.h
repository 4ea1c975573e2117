#pragma once
// The grey and alpha range rows in vector steps of V (lane32_ops.h), for the
// files built with SSE4.1 and wider sets. The alpha lanes compute the scalar
// formula exactly: 301 a - 5117 in 32-bit lanes, an arithmetic shift by 8,
// negative lanes 0, alpha 234 and above 255. Internal linkage: see repack_kernels_impl.h.
#include "convert/gray_alpha_kernels_impl.h"
#include "convert/lane32_ops.h"

namespace vyn::convert {
namespace {

template <class V>
struct simd_rows {
    using base = gray_alpha::scalar_rows;
    static void gray_row(const uint8_t* s, uint8_t* d, int32_t n) {
        int32_t i = 0;
        if (gray_alpha::vector_safe(s, n, d, 4 * int64_t(n)) && s != d) {
            const auto grey = V::set1(0x010101), opaque = V::set1(int32_t(0xFF000000u));
            for (; i + V::pixels <= n; i += V::pixels)
                V::store(d + 4 * i, V::or_(V::mullo(V::widen_bytes(s + i), grey), opaque));
        }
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
