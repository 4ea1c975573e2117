#pragma once
// The UYVY unpacking family's pair loops and walks, built once portable and
// once per instruction set (internal linkage: see repack_kernels_impl.h). The
// loops are plain byte loops that each build's compiler vectorizes.
#include <cstdint>

#include "convert/alpha_range_arithmetic.h"
#include "convert/picture_walk.h"
#include "convert/uyvy_unpack_kernels.h"
#include "convert/yuv_rgb_arithmetic.h"

namespace vyn::convert {
namespace {
namespace uyvy_unpack {

template <const yuv_rgb_matrix& m>
void rgbp_pairs(const uint8_t* s, uint8_t* r, uint8_t* g, uint8_t* b, int32_t pairs) {
    for (int32_t i = 0; i < pairs; ++i) {
        const uint8_t* p = s + 4 * i;
        const chroma_terms t = make_chroma_terms(m, p[0], p[2]);
        for (int j = 0; j < 2; ++j) {
            const int32_t l = luma_term(p[1 + 2 * j]);
            r[2 * i + j] = rgb_channel(l + t.r);
            g[2 * i + j] = rgb_channel(l - t.g);
            b[2 * i + j] = rgb_channel(l + t.b);
        }
    }
}

// Two little-endian words a x 256 and b x 256.
inline void put_widened(uint8_t* d, uint8_t a, uint8_t b) {
    d[0] = 0;
    d[1] = a;
    d[2] = 0;
    d[3] = b;
}

inline void p216_pairs(const uint8_t* s, uint8_t* y, uint8_t* c, int32_t pairs) {
    for (int32_t i = 0; i < pairs; ++i) {
        const uint8_t* p = s + 4 * i;
        put_widened(y + 4 * i, p[1], p[3]);
        put_widened(c + 4 * i, p[0], p[2]);
    }
}

inline void nv16_pairs(const uint8_t* s, uint8_t* y, uint8_t* uv, int32_t pairs) {
    for (int32_t i = 0; i < pairs; ++i) {
        const uint8_t* p = s + 4 * i;
        uv[2 * i] = p[0];
        y[2 * i] = p[1];
        uv[2 * i + 1] = p[2];
        y[2 * i + 1] = p[3];
    }
}

inline void planar_pairs(const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v, int32_t pairs) {
    for (int32_t i = 0; i < pairs; ++i) {
        const uint8_t* p = s + 4 * i;
        u[i] = p[0];
        y[2 * i] = p[1];
        v[i] = p[2];
        y[2 * i + 1] = p[3];
    }
}

inline void luma_pairs(const uint8_t* s, uint8_t* y, int32_t pairs) {
    for (int32_t i = 0; i < pairs; ++i) {
        y[2 * i] = s[4 * i + 1];
        y[2 * i + 1] = s[4 * i + 3];
    }
}

// The byte loops between 4:4:4 and 4:2:2 layouts (UYVY, and UYVY with an alpha
// plane, to `yuva` and AYUV; `yuva` to PA16), which compilers do not turn into
// byte shuffles; builds with shuffles give their own (uyvy_444_rows_ssse3.h).
struct plain_444_rows {
    static void yuva_pairs(const uint8_t* s, uint8_t* d, int32_t pairs) {
        for (int32_t i = 0; i < pairs; ++i) {
            const uint8_t* p = s + 4 * i;
            uint8_t* q = d + 8 * i;
            q[0] = p[1];
            q[1] = p[0];
            q[2] = p[2];
            q[3] = 255;
            q[4] = p[3];
            q[5] = p[0];
            q[6] = p[2];
            q[7] = 255;
        }
    }

    // UYVA to 4:4:4: each pixel of a pair gets the pair's U and V and its own alpha.
    template <bool ayuv>
    static void uyva_444_pairs(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t pairs) {
        for (int32_t i = 0; i < pairs; ++i) {
            const uint8_t* p = s + 4 * i;
            for (int j = 0; j < 2; ++j) {
                uint8_t* q = d + 8 * i + 4 * j;
                q[0] = ayuv ? p[2] : p[1 + 2 * j];
                q[1] = p[0];
                q[2] = ayuv ? p[1 + 2 * j] : p[2];
                q[3] = a[2 * i + j];
            }
        }
    }

    // `yuva` to PA16; the AND of the alpha bytes converted.
    static uint8_t pa16_pairs(const uint8_t* s, uint8_t* y, uint8_t* uv, uint8_t* a, int32_t pairs) {
        uint8_t all = 255;
        for (int32_t i = 0; i < pairs; ++i) {
            const uint8_t* p0 = s + 8 * i;
            const uint8_t* p1 = p0 + 4;
            put_widened(y + 4 * i, p0[0], p1[0]);
            put_widened(uv + 4 * i, p0[1], p0[2]);
            a[4 * i] = a[4 * i + 1] = p0[3];
            a[4 * i + 2] = a[4 * i + 3] = p1[3];
            all &= p0[3] & p1[3];
        }
        return all;
    }
};

// The alpha of pair i's pixels at a[step i + first] and a[step i + first +
// step / 2]: the luma of a UYVY picture (step 4, first 1) or an alpha plane
// (step 2, first 0).
template <bool expand, int step = 4, int first = 1>
void ya_uv_pairs(const uint8_t* c, const uint8_t* a, uint8_t* ya, uint8_t* uv, int32_t pairs) {
    for (int32_t i = 0; i < pairs; ++i) {
        const uint8_t* p = c + 4 * i;
        const uint8_t l0 = a[step * i + first], l1 = a[step * i + first + step / 2];
        ya[4 * i] = p[1];
        ya[4 * i + 1] = expand ? alpha_to_full_range(l0) : l0;
        ya[4 * i + 2] = p[3];
        ya[4 * i + 3] = expand ? alpha_to_full_range(l1) : l1;
        uv[2 * i] = p[0];
        uv[2 * i + 1] = p[2];
    }
}

inline int64_t wide(int32_t v) { return v; }

template <const yuv_rgb_matrix& m>
void to_rgbp(const uint8_t* s, int32_t ss, uint8_t* r, uint8_t* g, uint8_t* b, int32_t ds, int32_t w, int32_t h) {
    for_each_run(wide(ss) == 2 * wide(w) && ds == w, w, h, [&](int32_t row, int32_t n) {
        rgbp_pairs<m>(row_at(s, ss, row), row_at(r, ds, row), row_at(g, ds, row), row_at(b, ds, row), n / 2);
    });
}

inline void to_p216(const uint8_t* s, int32_t ss, uint8_t* y, int32_t ys, uint8_t* c, int32_t cs, int32_t w,
                    int32_t h) {
    const int64_t packed = 2 * wide(w);
    for_each_run(ss == packed && ys == packed && cs == packed, w, h, [&](int32_t row, int32_t n) {
        p216_pairs(row_at(s, ss, row), row_at(y, ys, row), row_at(c, cs, row), n / 2);
    });
}

inline void to_nv16(const uint8_t* s, int32_t ss, uint8_t* y, int32_t ys, uint8_t* uv, int32_t uvs, int32_t w,
                    int32_t h) {
    for_each_run(wide(ss) == 2 * wide(w) && ys == w && uvs == w, w, h, [&](int32_t row, int32_t n) {
        nv16_pairs(row_at(s, ss, row), row_at(y, ys, row), row_at(uv, uvs, row), n / 2);
    });
}

inline void to_yuv422p(const uint8_t* s, int32_t ss, uint8_t* y, int32_t ys, uint8_t* u, int32_t us, uint8_t* v,
                       int32_t vs, int32_t w, int32_t h) {
    for_each_run(w % 2 == 0 && wide(ss) == 2 * wide(w) && ys == w && us == ys / 2 && vs == ys / 2, w, h,
         [&](int32_t row, int32_t n) {
             planar_pairs(row_at(s, ss, row), row_at(y, ys, row), row_at(u, us, row), row_at(v, vs, row), n / 2);
         });
}

// Every row gives its luma; the even rows also give chroma row r / 2.
inline void to_i420(const uint8_t* s, int32_t ss, uint8_t* y, int32_t ys, uint8_t* u, int32_t us, uint8_t* v,
                    int32_t vs, int32_t w, int32_t h) {
    if (w < 2) return;
    for (int32_t r = 0; r < h; ++r) {
        if (r % 2 == 0)
            planar_pairs(row_at(s, ss, r), row_at(y, ys, r), row_at(u, us, r / 2), row_at(v, vs, r / 2), w / 2);
        else
            luma_pairs(row_at(s, ss, r), row_at(y, ys, r), w / 2);
    }
}

template <class R>
void to_yuva(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    for_each_run(wide(ss) == 2 * wide(w) && wide(ds) == 4 * wide(w), w, h,
                 [&](int32_t row, int32_t n) { R::yuva_pairs(row_at(s, ss, row), row_at(d, ds, row), n / 2); });
}

template <bool expand>
void to_ya_uv(const uint8_t* c, int32_t cs, const uint8_t* a, int32_t as, uint8_t* ya, int32_t yas, uint8_t* uv,
              int32_t uvs, int32_t w, int32_t h) {
    const int64_t packed = 2 * wide(w);
    for_each_run(uvs == w && yas == packed && cs == packed && as == packed, w, h, [&](int32_t row, int32_t n) {
        ya_uv_pairs<expand>(row_at(c, cs, row), row_at(a, as, row), row_at(ya, yas, row), row_at(uv, uvs, row), n / 2);
    });
}

template <class R = plain_444_rows>
uyvy_unpack_kernels table() {
    return {to_rgbp<bt709>, to_rgbp<bt601>, to_p216,         to_nv16,       to_yuv422p,
            to_i420,        to_yuva<R>,     to_ya_uv<false>, to_ya_uv<true>};
}

}  // namespace uyvy_unpack
}  // namespace
}  // namespace vyn::convert
