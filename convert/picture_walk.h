#pragma once
// How every conversion walks a picture: row addresses from signed strides, the
// whole picture as one run when its rows lie back to back, and the rule that
// pairs luma rows with 4:2:0 chroma rows. Written once so that every family
// walks pictures the same way.
#include <algorithm>
#include <cstdint>

namespace vyn::convert {

// Row r of a plane: the stride widened with its sign before the product.
template <class T>
inline T* row_at(T* plane, int32_t stride, int32_t r) {
    return plane + int64_t(r) * stride;
}

// The whole picture as one run of width x height pixels when its rows lie back
// to back: f(count) once, and true when the picture is done (also when the
// product, formed in 64 bits, is not above 0). A product too large for one
// run's count returns false, and the caller's row walk gives the same bytes.
template <class F>
inline bool as_one_run(bool back_to_back, int32_t width, int32_t height, F&& f) {
    if (!back_to_back) return false;
    const int64_t n = int64_t(width) * height;
    if (n <= 0) return true;
    if (n > INT32_MAX) return false;
    f(int32_t(n));
    return true;
}

// The walk of most single-run kernels: one run of width x height pixels from
// row 0 when back_to_back (or the picture is one row), else height rows of
// width pixels, nothing for sizes below 1; run(row, pixels).
template <class F>
inline void for_each_run(bool back_to_back, int32_t width, int32_t height, F&& run) {
    if (as_one_run(height == 1 || back_to_back, width, height, [&](int32_t n) { run(0, n); })) return;
    if (width < 1 || height < 1) return;
    for (int32_t r = 0; r < height; ++r) run(r, width);
}

// The 4:2:0 rule. Row pairs are counted, never found by comparing positions,
// so negative strides and odd heights end where they should. Luma row r takes
// chroma row r / 2, and the last row of an odd height takes the plane's last
// chroma row (height / 2 - 1): a 4:2:0 plane holds height / 2 rows. A picture
// of one row has no chroma row and converts nothing.
inline bool has_420_chroma(int32_t height) { return height >= 2; }
inline int32_t chroma_row_420(int32_t r, int32_t height) { return std::min(r / 2, height / 2 - 1); }

// Calls f(luma row, chroma row) for every row of a 4:2:0 picture.
template <class F>
inline void for_each_420_row(int32_t height, F&& f) {
    if (!has_420_chroma(height)) return;
    for (int32_t r = 0; r < height; ++r) f(r, chroma_row_420(r, height));
}

}  // namespace vyn::convert
