/*
 * Fills interleaved chroma rows with plain byte loops, which each source file including this
 * header compiles for itself. A picture function rejects sizes with no chroma, then gives
 * doubled_rows a lambda that makes one row from source row k. The planar 16-bit conversion walks
 * its rows directly instead, since its source already has a chroma row for each destination row.
 */
#pragma once
// The semi-planar 4:2:2 family's rows and walks, built once portable and once
// per instruction set (internal linkage: see repack_kernels_impl.h). Each
// chroma row is built once, in the first of its two destination rows, and
// copied to the second.
#include <cstdint>
#include <cstring>

#include "convert/picture_walk.h"
#include "convert/plane_utilities.h"
#include "convert/semi_planar_422_kernels.h"

namespace vyn::convert {
namespace {
namespace semi_planar_422 {

inline void interleave_u8(const uint8_t* u, const uint8_t* v, uint8_t* uv, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        uv[2 * i] = u[i];
        uv[2 * i + 1] = v[i];
    }
}

// Words u[i] x 256, v[i] x 256.
inline void interleave_widened(const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        // The low byte of each little-endian word comes first and is zero: u[i] = 0x80 is stored
        // as 00 80, the word 0x8000.
        d[4 * i] = 0;
        d[4 * i + 1] = u[i];
        d[4 * i + 2] = 0;
        d[4 * i + 3] = v[i];
    }
}

// n counts bytes, not pairs: the source is already interleaved, so widening byte by byte keeps the
// U, V order. It writes 2 x n bytes.
inline void widen(const uint8_t* s, uint8_t* d, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        d[2 * i] = 0;
        d[2 * i + 1] = s[i];
    }
}

// n counts pairs. Both bytes of a word move in their stored order, so pair 1 takes u[2], u[3],
// v[2], v[3] to d[4] to d[7].
inline void interleave_words(const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        d[4 * i] = u[2 * i];
        d[4 * i + 1] = u[2 * i + 1];
        d[4 * i + 2] = v[2 * i];
        d[4 * i + 3] = v[2 * i + 1];
    }
}

// make(k, row 2k) for k below rows, then row 2k copied to row 2k + 1.
template <class F>
void doubled_rows(uint8_t* d, int32_t ds, int32_t rows, int64_t row_bytes, F&& make) {
    for (int32_t k = 0; k < rows; ++k) {
        uint8_t* first = row_at(d, ds, 2 * k);
        make(k, first);
        // Must follow make, which fills the row being copied. memcpy needs the two rows apart, so
        // the stride's magnitude must be at least row_bytes; bytes beyond row_bytes stay
        // untouched.
        std::memcpy(row_at(d, ds, 2 * k + 1), first, size_t(row_bytes));
    }
}

inline void i420_to_nv16(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                         uint8_t* dy, int32_t dys, uint8_t* duv, int32_t duvs, int32_t w, int32_t h) {
    copy_plane_u8(y, ys, dy, dys, w, h);
    // Tested after the luma copy, so a picture too small for chroma still gets its luma. A height
    // of 5 gives h / 2 = 2 source rows, filling destination rows 0 to 3.
    if (h < 2 || w < 2) return;
    const int32_t n = w / 2;
    doubled_rows(duv, duvs, h / 2, 2 * int64_t(n),
                 [&](int32_t k, uint8_t* row) { interleave_u8(row_at(u, us, k), row_at(v, vs, k), row, n); });
}

inline void i420_chroma_to_p216(const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs, uint8_t* d, int32_t ds,
                                int32_t count, int32_t rows) {
    if (count < 1) return;
    doubled_rows(d, ds, rows, 4 * int64_t(count),
                 [&](int32_t k, uint8_t* row) { interleave_widened(row_at(u, us, k), row_at(v, vs, k), row, count); });
}

inline void nv12_chroma_to_p216(const uint8_t* uv, int32_t uvs, uint8_t* d, int32_t ds, int32_t row_bytes,
                                int32_t rows) {
    // Rounds down to whole pairs: row_bytes 7 gives 6 source bytes and 12 written ones, while 1
    // gives 0 and returns.
    const int32_t bytes = 2 * (row_bytes / 2);
    if (bytes < 1) return;
    doubled_rows(d, ds, rows, 2 * int64_t(bytes), [&](int32_t k, uint8_t* row) { widen(row_at(uv, uvs, k), row, bytes); });
}

inline void yuv16_chroma_to_p216(const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs, uint8_t* d, int32_t ds,
                                 int32_t count, int32_t rows) {
    if (count < 1) return;
    for (int32_t r = 0; r < rows; ++r) interleave_words(row_at(u, us, r), row_at(v, vs, r), row_at(d, ds, r), count);
}

inline void nv12_to_nv16(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* dy, int32_t dys,
                         uint8_t* duv, int32_t duvs, int32_t w, int32_t h) {
    copy_plane_u8(y, ys, dy, dys, w, h);
    if (h < 2 || w < 1) return;
    // The row length is w itself, not 2 x (w / 2) as in i420_to_nv16: a width of 5 copies five
    // bytes, ending with a U that has no V.
    doubled_rows(duv, duvs, h / 2, w,
                 [&](int32_t k, uint8_t* row) { std::memcpy(row, row_at(uv, uvs, k), size_t(w)); });
}

inline semi_planar_422_kernels table() {
    // Filled by position, so the order must follow the struct. The two planar P216 functions have
    // the same type, and swapping them would still compile.
    return {i420_to_nv16, i420_chroma_to_p216, nv12_chroma_to_p216, yuv16_chroma_to_p216, nv12_to_nv16};
}

}  // namespace semi_planar_422
}  // namespace
}  // namespace vyn::convert
