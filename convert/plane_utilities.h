#pragma once
// Plane fills and copies that the converter and the codecs call directly, and
// the 16-byte alignment tests of pointer and stride pairs. Strides are signed
// byte distances between row starts; a contiguous picture is one fill or copy.
#include <cstdint>

namespace vyn::convert {

// Sets width bytes of each of height rows to value.
void fill_plane_u8(uint8_t* dst, int32_t stride, int32_t width, int32_t height, uint8_t value);
// Copies width bytes of each of height rows.
void copy_plane_u8(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                   int32_t height);
// Copies 2 x width bytes of each of height rows (16-bit words, or UYVY pixels).
// A range_flag other than 0 expands video-range samples to the full range on
// the way (plane_u16_expand_range of plane_sample_kernels.h), in place too.
void copy_plane_u16(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                    int32_t height, int32_t range_flag = 0);
// Copies 4 x width bytes of each of height rows (4-byte pixels).
void copy_plane_u32(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                    int32_t height);
// Copies an NV12 picture: height Y rows of width bytes, height / 2 UV rows of
// 2 x (width / 2) bytes.
void copy_nv12(const uint8_t* src_y, int32_t src_y_stride, const uint8_t* src_uv, int32_t src_uv_stride,
               uint8_t* dst_y, int32_t dst_y_stride, uint8_t* dst_uv, int32_t dst_uv_stride, int32_t width,
               int32_t height);

// True when the low four bits of every value are zero.
inline bool is_aligned16_2(uintptr_t a, uintptr_t b) { return ((uint32_t(a) | uint32_t(b)) & 15u) == 0; }
inline bool is_aligned16_4(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
    return ((uint32_t(a) | uint32_t(b) | uint32_t(c) | uint32_t(d)) & 15u) == 0;
}

}  // namespace vyn::convert
