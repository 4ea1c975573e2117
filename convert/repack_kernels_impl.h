#pragma once
// The repack family's rows and picture walks, built once portable and once per
// instruction set by the files that include this. Internal linkage: a copy
// built with a wider set must not serve other callers.
//
// Rows are plain loops over bytes that the compiler turns into the vector
// steps of each file's instruction set; Rows may be a type whose rows are
// written with intrinsics instead, as long as they write the same bytes.
#include <cstdint>

#include "convert/picture_walk.h"
#include "convert/plane_utilities.h"
#include "convert/repack_kernels.h"

namespace vyn::convert {
namespace {
namespace repack {

struct scalar_rows {
    // uv[2i] = u[i], uv[2i + 1] = v[i]
    static void interleave_uv(const uint8_t* u, const uint8_t* v, uint8_t* uv, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            uv[2 * i] = u[i];
            uv[2 * i + 1] = v[i];
        }
    }
    // Little-endian words s[i] x 256.
    static void widen(const uint8_t* s, uint8_t* d, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            d[2 * i] = 0;
            d[2 * i + 1] = s[i];
        }
    }
    static void planar_to_uyvy(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t pairs) {
        for (int32_t i = 0; i < pairs; ++i) {
            d[4 * i] = u[i];
            d[4 * i + 1] = y[2 * i];
            d[4 * i + 2] = v[i];
            d[4 * i + 3] = y[2 * i + 1];
        }
    }
    static void semi_planar_to_uyvy(const uint8_t* y, const uint8_t* uv, uint8_t* d, int32_t pairs) {
        for (int32_t i = 0; i < pairs; ++i) {
            d[4 * i] = uv[2 * i];
            d[4 * i + 1] = y[2 * i];
            d[4 * i + 2] = uv[2 * i + 1];
            d[4 * i + 3] = y[2 * i + 1];
        }
    }
    // In increasing address order, so that y may be s itself: the byte written
    // at 2i + 1 lies below every byte read later.
    static void uyvy_luma(const uint8_t* s, uint8_t* y, int32_t pairs) {
        for (int32_t i = 0; i < pairs; ++i) {
            y[2 * i] = s[4 * i + 1];
            y[2 * i + 1] = s[4 * i + 3];
        }
    }
    static void uyvy_split(const uint8_t* s, uint8_t* y, uint8_t* uv, int32_t pairs) {
        for (int32_t i = 0; i < pairs; ++i) {
            uv[2 * i] = s[4 * i];
            y[2 * i] = s[4 * i + 1];
            uv[2 * i + 1] = s[4 * i + 2];
            y[2 * i + 1] = s[4 * i + 3];
        }
    }
    static void swap_units(const uint8_t* s, uint8_t* d, int32_t units) {
        for (int32_t i = 0; i < units; ++i) {
            d[2 * i] = s[2 * i + 1];
            d[2 * i + 1] = s[2 * i];
        }
    }
    // AYUV pixels are V, U, Y, A. True when every alpha byte written is 255.
    static bool ayuv_pairs(const uint8_t* s, uint8_t* d, uint8_t* a, int32_t pairs) {
        uint8_t all = 255;
        for (int32_t i = 0; i < pairs; ++i) {
            const uint8_t* p = s + 8 * i;
            d[4 * i] = p[1];
            d[4 * i + 1] = p[2];
            d[4 * i + 2] = p[0];
            d[4 * i + 3] = p[6];
            a[2 * i] = p[3];
            a[2 * i + 1] = p[7];
            all &= p[3] & p[7];
        }
        return all == 255;
    }
};

template <class R>
void plane_u8_to_u16(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    if (as_one_run(h == 1 || (ss == w && int64_t(ds) == 2 * int64_t(ss)), w, h,
                   [&](int32_t n) { R::widen(s, d, n); }))
        return;
    if (w < 1 || h < 1) return;
    for (int32_t r = 0; r < h; ++r) R::widen(row_at(s, ss, r), row_at(d, ds, r), w);
}

template <class R>
void i420_to_nv12(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                  uint8_t* dy, int32_t dys, uint8_t* duv, int32_t duvs, int32_t w, int32_t h) {
    if (w < 1 || h < 1) return;
    copy_plane_u8(y, ys, dy, dys, w, h);
    if (!has_420_chroma(h)) return;
    const int32_t h2 = h / 2, n = w / 2;
    if (as_one_run(h2 == 1 || (int64_t(duvs) == 2 * int64_t(n) && us == n && vs == n), n, h2,
                   [&](int32_t c) { R::interleave_uv(u, v, duv, c); }))
        return;
    if (n < 1) return;
    for (int32_t k = 0; k < h2; ++k) R::interleave_uv(row_at(u, us, k), row_at(v, vs, k), row_at(duv, duvs, k), n);
}

template <class R>
void nv12_to_p216(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* dy, int32_t dys,
                  uint8_t* dc, int32_t dcs, int32_t w, int32_t h) {
    if (w < 1 || h < 1) return;
    plane_u8_to_u16<R>(y, ys, dy, dys, w, h);
    // Each byte of a chroma row is widened by itself: width / 2 pairs and,
    // for an odd width, the lone Cb of the last column, width words in all.
    for_each_420_row(h, [&](int32_t r, int32_t c) { R::widen(row_at(uv, uvs, c), row_at(dc, dcs, r), w); });
}

template <class R>
void i420_to_uyvy(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                  uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    if (ys == 0 || w < 2) return;
    for_each_420_row(h, [&](int32_t r, int32_t c) {
        R::planar_to_uyvy(row_at(y, ys, r), row_at(u, us, c), row_at(v, vs, c), row_at(d, ds, r), w / 2);
    });
}

template <class R>
void nv12_to_uyvy(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* d, int32_t ds, int32_t w,
                  int32_t h) {
    if (ys == 0 || w < 2) return;
    for_each_420_row(h, [&](int32_t r, int32_t c) {
        R::semi_planar_to_uyvy(row_at(y, ys, r), row_at(uv, uvs, c), row_at(d, ds, r), w / 2);
    });
}

template <class R>
void uyvy_to_nv12(const uint8_t* s, int32_t ss, uint8_t* dy, int32_t dys, uint8_t* duv, int32_t duvs, int32_t w,
                  int32_t h) {
    if (!has_420_chroma(h) || w < 2) return;
    const int32_t pairs = w / 2, h2 = h / 2;
    for (int32_t r = 0; r < h; ++r) {
        if (r % 2 == 0 && r / 2 < h2)
            R::uyvy_split(row_at(s, ss, r), row_at(dy, dys, r), row_at(duv, duvs, r / 2), pairs);
        else
            R::uyvy_luma(row_at(s, ss, r), row_at(dy, dys, r), pairs);
    }
}

// A run of p pixels; an odd last pixel is converted alone.
template <class R>
void uyvy_luma_run(const uint8_t* s, uint8_t* d, int32_t p) {
    R::uyvy_luma(s, d, p / 2);
    if (p & 1) d[p - 1] = s[2 * p - 1];
}

template <class R>
void alpha_plane_from_uyvy(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    if (as_one_run(h == 1 || (ds == w && int64_t(ss) == 2 * int64_t(w)), w, h,
                   [&](int32_t n) { uyvy_luma_run<R>(s, d, n); }))
        return;
    if (w < 1 || h < 1) return;
    for (int32_t r = 0; r < h; ++r) uyvy_luma_run<R>(row_at(s, ss, r), row_at(d, ds, r), w);
}

template <class R>
void yuy2_to_uyvy(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    const int64_t row = 2 * int64_t(w);
    if (as_one_run(h == 1 || (ss == row && ds == row), w, h, [&](int32_t n) { R::swap_units(s, d, n); })) return;
    if (w < 1 || h < 1) return;
    for (int32_t r = 0; r < h; ++r) R::swap_units(row_at(s, ss, r), row_at(d, ds, r), w);
}

template <class R>
void ayuv_to_uyva(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t* a, int32_t as, int32_t w, int32_t h,
                  uint8_t* all_opaque) {
    bool opaque = true;
    if (!as_one_run(h == 1 || (as == w && int64_t(ss) == 4 * int64_t(w) && int64_t(ds) == 2 * int64_t(w)), w, h,
                    [&](int32_t n) { opaque = R::ayuv_pairs(s, d, a, n / 2); }) &&
        w >= 1 && h >= 1) {
        for (int32_t r = 0; r < h; ++r)
            opaque &= R::ayuv_pairs(row_at(s, ss, r), row_at(d, ds, r), row_at(a, as, r), w / 2);
    }
    if (all_opaque != nullptr) *all_opaque = opaque ? 1 : 0;
}

template <class R = scalar_rows>
repack_kernels table() {
    return {i420_to_nv12<R>,          nv12_to_p216<R>, plane_u8_to_u16<R>, i420_to_uyvy<R>, nv12_to_uyvy<R>,
            uyvy_to_nv12<R>, alpha_plane_from_uyvy<R>, yuy2_to_uyvy<R>,    ayuv_to_uyva<R>};
}

}  // namespace repack
}  // namespace
}  // namespace vyn::convert
