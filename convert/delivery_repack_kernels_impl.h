#pragma once
// The delivery repack family's rows and picture walks, built once portable and
// once per instruction set by the files that include this (internal linkage:
// see repack_kernels_impl.h). The rows are plain loops that each file's
// compiler flags turn into vector steps; the 8-bit 4:2:2 to UYVY row is the
// repack family's (Base), so its intrinsic row serves here too.
//
// Where a destination may overlap a source (16-bit to 8-bit), the loops are
// written in increasing order and the compiler keeps that order: it takes
// vector steps only where it has found that the runs do not overlap.
#include <cstdint>
#include <cstring>

#include "convert/delivery_repack_kernels.h"
#include "convert/picture_walk.h"
#include "convert/plane_utilities.h"
#include "convert/repack_kernels_impl.h"

namespace vyn::convert {
namespace {
namespace delivery {

// Word i of a run of little-endian 16-bit samples.
inline uint32_t word(const uint8_t* p, int32_t i) { return uint32_t(p[2 * i]) | uint32_t(p[2 * i + 1]) << 8; }
// A 10-bit word to 8 bits: the two low bits dropped, only the low byte kept.
inline uint8_t narrow10(const uint8_t* p, int32_t i) { return uint8_t(word(p, i) >> 2); }
// A 10-bit word moved to the top of its 16 bits.
inline void put_widened10(uint8_t* d, int32_t i, const uint8_t* p, int32_t j) {
    const uint32_t w = word(p, j) << 6;
    d[2 * i] = uint8_t(w);
    d[2 * i + 1] = uint8_t(w >> 8);
}

template <class Base>
struct rows : Base {
    // d[i] = high byte of word i.
    static void high_bytes(const uint8_t* s, uint8_t* d, int32_t n) {
        for (int32_t i = 0; i < n; ++i) d[i] = s[2 * i + 1];
    }
    // P216 pixel x: chroma high byte, then luma high byte.
    static void p216_run(const uint8_t* y, const uint8_t* c, uint8_t* d, int32_t n) {
        for (int32_t x = 0; x < n; ++x) {
            d[2 * x] = c[2 * x + 1];
            d[2 * x + 1] = y[2 * x + 1];
        }
    }
    static void narrow10_run(const uint8_t* s, uint8_t* d, int32_t n) {
        for (int32_t i = 0; i < n; ++i) d[i] = narrow10(s, i);
    }
    static void widen10_run(const uint8_t* s, uint8_t* d, int32_t n) {
        for (int32_t i = 0; i < n; ++i) put_widened10(d, i, s, i);
    }
    static void p10_to_uyvy(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t pairs) {
        for (int32_t i = 0; i < pairs; ++i) {
            d[4 * i] = narrow10(u, i);
            d[4 * i + 1] = narrow10(y, 2 * i);
            d[4 * i + 2] = narrow10(v, i);
            d[4 * i + 3] = narrow10(y, 2 * i + 1);
        }
    }
    static void p10_to_uv8(const uint8_t* u, const uint8_t* v, uint8_t* uv, int32_t pairs) {
        for (int32_t i = 0; i < pairs; ++i) {
            uv[2 * i] = narrow10(u, i);
            uv[2 * i + 1] = narrow10(v, i);
        }
    }
    static void p10_to_uv16(const uint8_t* u, const uint8_t* v, uint8_t* uv, int32_t pairs) {
        for (int32_t i = 0; i < pairs; ++i) {
            put_widened10(uv, 2 * i, u, i);
            put_widened10(uv, 2 * i + 1, v, i);
        }
    }
    static void p010_to_uyvy(const uint8_t* y, const uint8_t* uv, uint8_t* d, int32_t pairs) {
        for (int32_t i = 0; i < pairs; ++i) {
            d[4 * i] = uv[4 * i + 1];
            d[4 * i + 1] = y[4 * i + 1];
            d[4 * i + 2] = uv[4 * i + 3];
            d[4 * i + 3] = y[4 * i + 3];
        }
    }
    static void i420_to_yuva444(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t pairs) {
        for (int32_t i = 0; i < pairs; ++i) {
            uint8_t* p = d + 8 * i;
            p[0] = y[2 * i];
            p[4] = y[2 * i + 1];
            p[1] = p[5] = u[i];
            p[2] = p[6] = v[i];
            p[3] = p[7] = 255;
        }
    }
};

template <class R>
void plane_u16_to_u8(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    if (as_one_run(h == 1 || (ds == w && int64_t(ss) == 2 * int64_t(w)), w, h,
                   [&](int32_t n) { R::high_bytes(s, d, n); }))
        return;
    if (w < 1 || h < 1) return;
    for (int32_t r = 0; r < h; ++r) R::high_bytes(row_at(s, ss, r), row_at(d, ds, r), w);
}

template <class R>
void p216_to_uyvy(const uint8_t* y, int32_t ys, const uint8_t* c, int32_t cs, uint8_t* d, int32_t ds, int32_t w,
                  int32_t h) {
    const int64_t row = 2 * int64_t(w);
    if (as_one_run(h == 1 || (ys == row && cs == row && ds == row), w, h, [&](int32_t n) { R::p216_run(y, c, d, n); }))
        return;
    if (w < 1 || h < 1) return;
    for (int32_t r = 0; r < h; ++r) R::p216_run(row_at(y, ys, r), row_at(c, cs, r), row_at(d, ds, r), w);
}

template <class R>
void yuv420p10_to_uyvy(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                       uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    if (ys == 0 || w < 2) return;
    for_each_420_row(h, [&](int32_t r, int32_t c) {
        R::p10_to_uyvy(row_at(y, ys, r), row_at(u, us, c), row_at(v, vs, c), row_at(d, ds, r), w / 2);
    });
}

template <class R>
void yuv420p10_to_nv12(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                       uint8_t* dy, uint8_t* duv, int32_t ds, int32_t w, int32_t h) {
    if (!has_420_chroma(h) || ys == 0 || w < 2) return;
    for (int32_t r = 0; r < h; ++r) R::narrow10_run(row_at(y, ys, r), row_at(dy, ds, r), 2 * (w / 2));
    for (int32_t k = 0; k < h / 2; ++k) R::p10_to_uv8(row_at(u, us, k), row_at(v, vs, k), row_at(duv, ds, k), w / 2);
}

template <class R>
void yuv420p10_to_p216(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                       uint8_t* dy, int32_t dys, uint8_t* dc, int32_t dcs, int32_t w, int32_t h) {
    if (!has_420_chroma(h) || ys == 0 || w < 2) return;
    for_each_420_row(h, [&](int32_t r, int32_t c) {
        R::widen10_run(row_at(y, ys, r), row_at(dy, dys, r), 2 * (w / 2));
        R::p10_to_uv16(row_at(u, us, c), row_at(v, vs, c), row_at(dc, dcs, r), w / 2);
    });
}

template <class R>
void p010_to_uyvy(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* d, int32_t ds, int32_t w,
                  int32_t h) {
    if (ys == 0 || w < 2) return;
    for_each_420_row(h, [&](int32_t r, int32_t c) {
        R::p010_to_uyvy(row_at(y, ys, r), row_at(uv, uvs, c), row_at(d, ds, r), w / 2);
    });
}

template <class R>
void p010_to_nv12(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* dy, uint8_t* duv,
                  int32_t ds, int32_t w, int32_t h) {
    if (h < 1 || ys == 0 || w < 1) return;
    for (int32_t r = 0; r < h; ++r) R::high_bytes(row_at(y, ys, r), row_at(dy, ds, r), w);
    // Chroma words in source order, width of them: the lone Cb of an odd
    // width's last column included.
    for (int32_t k = 0; k < h / 2; ++k) R::high_bytes(row_at(uv, uvs, k), row_at(duv, ds, k), w);
}

template <class R>
void p010_to_p216(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* dy, int32_t dys,
                  uint8_t* dc, int32_t dcs, int32_t w, int32_t h) {
    if (h < 1 || ys == 0 || w < 1) return;
    copy_plane_u16(y, ys, dy, dys, w, h);
    // Width words a chroma row: the lone Cb of an odd width's last column too.
    const size_t bytes = 2 * size_t(w);
    for_each_420_row(h, [&](int32_t r, int32_t c) { std::memcpy(row_at(dc, dcs, r), row_at(uv, uvs, c), bytes); });
}

template <class R>
void yuv422p_to_uyvy(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                     uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    // One run only for an even width, as the planar 4:2:2 to RGB kernels.
    if (as_one_run(w % 2 == 0 && ys == w && us == ys / 2 && vs == ys / 2 && int64_t(ds) == 2 * int64_t(ys), w, h,
                   [&](int32_t n) { R::planar_to_uyvy(y, u, v, d, n / 2); }))
        return;
    if (ys == 0 || w < 2 || h < 1) return;
    for (int32_t r = 0; r < h; ++r)
        R::planar_to_uyvy(row_at(y, ys, r), row_at(u, us, r), row_at(v, vs, r), row_at(d, ds, r), w / 2);
}

template <class R>
void i420_to_yuva444(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                     uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    if (ys == 0 || w < 2) return;
    for_each_420_row(h, [&](int32_t r, int32_t c) {
        R::i420_to_yuva444(row_at(y, ys, r), row_at(u, us, c), row_at(v, vs, c), row_at(d, ds, r), w / 2);
    });
}

// The rows with an intrinsic I420 to 4:4:4 + alpha step (returning the pairs
// it did); the plain loop finishes the row.
template <class Base, int32_t (*Step)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t)>
struct rows_with_yuva444_step : rows<Base> {
    static void i420_to_yuva444(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t pairs) {
        const int32_t done = Step(y, u, v, d, pairs);
        rows<Base>::i420_to_yuva444(y + 2 * done, u + done, v + done, d + 8 * done, pairs - done);
    }
};

// R: the rows, which a vector file may extend with intrinsic ones.
template <class Base = repack::scalar_rows, class R = rows<Base>>
delivery_repack_kernels table() {
    return {p216_to_uyvy<R>,      plane_u16_to_u8<R>, yuv420p10_to_uyvy<R>, yuv420p10_to_nv12<R>,
            yuv420p10_to_p216<R>, p010_to_uyvy<R>,    p010_to_nv12<R>,      p010_to_p216<R>,
            yuv422p_to_uyvy<R>,   i420_to_yuva444<R>};
}

}  // namespace delivery
}  // namespace
}  // namespace vyn::convert
