/*
 * Converts UYVY with a separate alpha plane to premultiplied UYVY, `ya_uv` or 4:4:4, and 4:4:4
 * pixels to UYVY or PA16. Most walks test whether their strides are packed, then pass each run of
 * n pixels to a pair loop as n / 2 pairs; the PA16 walk goes row by row to gather an opacity flag.
 * table() collects the walks, its row type R supplying the loops that a build may replace with
 * shuffles.
 */
#pragma once
// The UYVA repack family's pair loops and walks, built once portable and once
// per instruction set (internal linkage: see repack_kernels_impl.h). Plain
// byte loops that each build's compiler vectorizes.
#include <cstdint>

#include "convert/picture_walk.h"
#include "convert/uyva_repack_kernels.h"
#include "convert/uyvy_unpack_kernels_impl.h"

namespace vyn::convert {
namespace {
namespace uyva_repack {

// Scales the distance from neutral 128. The factor a + 1 makes a = 255 an exact identity; c = 228
// with a = 127 gives (100 x 128 >> 8) + 128 = 178. The shift rounds down, so at a = 0 a c below
// 128 ends at 127.
inline uint8_t premultiplied_chroma(int32_t c, int32_t a) { return uint8_t((((c - 128) * (a + 1)) >> 8) + 128); }
// The same scaling about black level 16: y = 235 with a = 127 gives (219 x 128 >> 8) + 16 = 125.
inline uint8_t premultiplied_luma(int32_t y, int32_t a) { return uint8_t((((y - 16) * (a + 1)) >> 8) + 16); }

inline void premultiply_pairs(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t pairs) {
    for (int32_t i = 0; i < pairs; ++i) {
        const uint8_t* p = s + 4 * i;
        const int32_t a0 = a[2 * i], a1 = a[2 * i + 1];
        // U follows the first pixel's alpha and V the second's. All four results are computed
        // before the first store, so d may equal s.
        const uint8_t u = premultiplied_chroma(p[0], a0), y0 = premultiplied_luma(p[1], a0);
        const uint8_t v = premultiplied_chroma(p[2], a1), y1 = premultiplied_luma(p[3], a1);
        d[4 * i] = u;
        d[4 * i + 1] = y0;
        d[4 * i + 2] = v;
        d[4 * i + 3] = y1;
    }
}

// Where Y, U, V, A sit in a 4:4:4 source pixel.
struct yuva {
    static constexpr int y = 0, u = 1, v = 2;
};
struct ayuv {
    static constexpr int y = 2, u = 1, v = 0;
};

template <class S, bool premultiply>
void to_uyvy_pairs(const uint8_t* s, uint8_t* d, int32_t pairs) {
    for (int32_t i = 0; i < pairs; ++i) {
        const uint8_t* p0 = s + 8 * i;
        const uint8_t* p1 = p0 + 4;
        // The pair's chroma is the first pixel's, not an average; p1's U and V are never read.
        uint8_t u = p0[S::u], y0 = p0[S::y], v = p0[S::v], y1 = p1[S::y];
        // Alpha is byte 3 in both layouts. V came from the first pixel but is scaled by the
        // second's alpha, the same pairing as in premultiply_pairs.
        if constexpr (premultiply) {
            u = premultiplied_chroma(u, p0[3]);
            y0 = premultiplied_luma(y0, p0[3]);
            v = premultiplied_chroma(v, p1[3]);
            y1 = premultiplied_luma(y1, p1[3]);
        }
        d[4 * i] = u;
        d[4 * i + 1] = y0;
        d[4 * i + 2] = v;
        d[4 * i + 3] = y1;
    }
}

// Widening first keeps 2 x w and 4 x w from overflowing 32 bits in the stride tests.
inline int64_t wide(int32_t v) { return v; }

template <void (*pairs)(const uint8_t*, const uint8_t*, uint8_t*, int32_t), int dst_bytes>
void uyva_to_one_plane(const uint8_t* s, int32_t ss, const uint8_t* a, int32_t as, uint8_t* d, int32_t ds, int32_t w,
                       int32_t h) {
    // Rows may join only if every plane is packed: for w = 6 that is strides 12 and 6, and 24 for
    // a 4-byte destination.
    for_each_run(wide(ss) == 2 * wide(w) && as == w && wide(ds) == dst_bytes * wide(w), w, h,
                      [&](int32_t r, int32_t n) { pairs(row_at(s, ss, r), row_at(a, as, r), row_at(d, ds, r), n / 2); });
}

inline void uyva_to_ya_uv(const uint8_t* s, int32_t ss, const uint8_t* a, int32_t as, uint8_t* ya, int32_t yas,
                          uint8_t* uv, int32_t uvs, int32_t w, int32_t h) {
    for_each_run(wide(ss) == 2 * wide(w) && as == w && wide(yas) == 2 * wide(w) && uvs == w, w, h,
                      [&](int32_t r, int32_t n) {
                          // Step 2, first 0 reads alpha from a plane, a[2i] and a[2i + 1], and
                          // false copies it unstretched.
                          uyvy_unpack::ya_uv_pairs<false, 2, 0>(row_at(s, ss, r), row_at(a, as, r),
                                                                row_at(ya, yas, r), row_at(uv, uvs, r), n / 2);
                      });
}

template <class S, bool premultiply>
void to_uyvy(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    for_each_run(wide(ss) == 4 * wide(w) && wide(ds) == 2 * wide(w), w, h, [&](int32_t r, int32_t n) {
        to_uyvy_pairs<S, premultiply>(row_at(s, ss, r), row_at(d, ds, r), n / 2);
    });
}

template <class R>
void yuva_to_pa16(const uint8_t* s, int32_t ss, uint8_t* y, int32_t ys, uint8_t* uv, int32_t uvs, uint8_t* a,
                         int32_t as, int32_t w, int32_t h, uint8_t* all_opaque) {
    // One alpha below 255 clears a bit for good, so 255 survives only if every converted pixel is
    // opaque. An odd last pixel is not tested, and a picture with no pairs reports 1.
    uint8_t all = 255;
    if (w >= 2)
        for (int32_t r = 0; r < h; ++r)
            all &= R::pa16_pairs(row_at(s, ss, r), row_at(y, ys, r), row_at(uv, uvs, r), row_at(a, as, r), w / 2);
    if (all_opaque != nullptr) *all_opaque = all == 255 ? 1 : 0;
}

template <class R = uyvy_unpack::plain_444_rows>
uyva_repack_kernels table() {
    // Filled by position, so the order must match the struct's members. The bool of uyva_444_pairs
    // selects AYUV byte order.
    return {uyva_to_one_plane<premultiply_pairs, 2>,
            uyva_to_ya_uv,
            uyva_to_one_plane<R::template uyva_444_pairs<false>, 4>,
            uyva_to_one_plane<R::template uyva_444_pairs<true>, 4>,
            to_uyvy<yuva, false>,
            to_uyvy<ayuv, false>,
            to_uyvy<yuva, true>,
            to_uyvy<ayuv, true>,
            yuva_to_pa16<R>};
}

}  // namespace uyva_repack
}  // namespace
}  // namespace vyn::convert
