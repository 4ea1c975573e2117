#include "convert/plane_utilities.h"

#include <cstring>

#include "convert/picture_walk.h"
#include "convert/plane_sample_kernels.h"

namespace vyn::convert {
namespace {

// Plane-sized copies: on x86-64 the string move beats the C library's copy,
// which turns to non-temporal stores at these sizes and leaves the picture
// out of the caches its reader is about to use.
inline void copy_bytes(uint8_t* dst, const uint8_t* src, size_t n) {
#if defined(__x86_64__)
    if (n >= 4096) {
        asm volatile("rep movsb" : "+D"(dst), "+S"(src), "+c"(n) : : "memory");
        return;
    }
#endif
    std::memcpy(dst, src, n);
}

// Copies row_bytes of each row, or everything at once when the rows lie back
// to back. Sizes are formed in 64 bits and must be above 0.
void copy_rows(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int64_t row_bytes,
               int32_t height) {
    if (row_bytes <= 0 || height < 1) return;
    if (height == 1 || (src_stride == row_bytes && dst_stride == row_bytes)) {
        copy_bytes(dst, src, size_t(row_bytes * height));
        return;
    }
    for (int32_t r = 0; r < height; ++r)
        copy_bytes(row_at(dst, dst_stride, r), row_at(src, src_stride, r), size_t(row_bytes));
}

}  // namespace

void fill_plane_u8(uint8_t* dst, int32_t stride, int32_t width, int32_t height, uint8_t value) {
    if (width < 1 || height < 1) return;
    if (height == 1 || stride == width) {
        std::memset(dst, value, size_t(int64_t(width) * height));
        return;
    }
    for (int32_t r = 0; r < height; ++r) std::memset(row_at(dst, stride, r), value, size_t(width));
}

void copy_plane_u8(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                   int32_t height) {
    copy_rows(src, src_stride, dst, dst_stride, width, height);
}

void copy_plane_u16(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                    int32_t height, int32_t range_flag) {
    if (range_flag != 0) {
        plane_u16_expand_range(src, src_stride, dst, dst_stride, width, height);
        return;
    }
    // A copy onto itself changes nothing (and the block copy must not overlap).
    if (src == dst && src_stride == dst_stride) return;
    copy_rows(src, src_stride, dst, dst_stride, 2 * int64_t(width), height);
}

void copy_plane_u32(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                    int32_t height) {
    copy_rows(src, src_stride, dst, dst_stride, 4 * int64_t(width), height);
}

void copy_nv12(const uint8_t* src_y, int32_t src_y_stride, const uint8_t* src_uv, int32_t src_uv_stride,
               uint8_t* dst_y, int32_t dst_y_stride, uint8_t* dst_uv, int32_t dst_uv_stride, int32_t width,
               int32_t height) {
    copy_rows(src_y, src_y_stride, dst_y, dst_y_stride, width, height);
    copy_rows(src_uv, src_uv_stride, dst_uv, dst_uv_stride, 2 * int64_t(width / 2), height / 2);
}

}  // namespace vyn::convert
