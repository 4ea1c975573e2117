#pragma once
// Repacks of pictures with alpha between UYVY plus an alpha plane (UYVA, each
// plane with its own pointer and stride), packed 4:4:4 with alpha (`yuva`: Y,
// U, V, A; AYUV: V, U, Y, A), `ya_uv` (Y, A pairs and an NV16 chroma plane),
// UYVY alone, UYVY premultiplied by alpha, and PA16 (P216's 16-bit planes and
// a 16-bit alpha plane).
//
// Premultiplication scales a chroma byte about 128 and a luma byte about 16 by
// (A + 1) / 256, the floor taken towards minus infinity: alpha 255 keeps a
// byte, alpha 0 gives 128 and 16 (127 and 15 below them). Each byte goes with
// the alpha of the pixel it sits in: U and Y0 with A0, V and Y1 with A1 (for
// 4:4:4 sources V is the first pixel's, weighted by A1).
//
// Arguments: each source plane (pointer, signed stride), then each
// destination plane, then width and height (and a flag pointer). A 4:4:4 pair
// gives UYVY its first pixel's chroma (nothing is averaged). Only whole pairs
// are converted: an odd run's last pixel is left as it was in every plane. A
// picture of one row, or whose strides all equal their packed rows, is one run
// whose pairs run on across row ends; yuva_to_pa16 always goes row by row.
// all_opaque, when not null, gets 1 when every alpha converted is 255 (also
// when none was). Where a destination overlaps a source (the premultiplied
// UYVA may be written over its own UYVY plane), pairs go in increasing order.
#include <cstdint>

namespace vyn::convert {

using uyva_to_one_plane_fn = void (*)(const uint8_t* src, int32_t src_stride, const uint8_t* alpha,
                                      int32_t alpha_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                                      int32_t height);
using uyva_to_ya_uv_fn = void (*)(const uint8_t* src, int32_t src_stride, const uint8_t* alpha, int32_t alpha_stride,
                                  uint8_t* ya, int32_t ya_stride, uint8_t* uv, int32_t uv_stride, int32_t width,
                                  int32_t height);
using yuv444_to_uyvy_fn = void (*)(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                                   int32_t width, int32_t height);
using yuva_to_pa16_fn = void (*)(const uint8_t* src, int32_t src_stride, uint8_t* y, int32_t y_stride, uint8_t* uv,
                                 int32_t uv_stride, uint8_t* alpha, int32_t alpha_stride, int32_t width,
                                 int32_t height, uint8_t* all_opaque);

struct uyva_repack_kernels {
    uyva_to_one_plane_fn uyva_to_uyvy_premultiplied;
    uyva_to_ya_uv_fn uyva_to_ya_uv;
    uyva_to_one_plane_fn uyva_to_yuva;
    uyva_to_one_plane_fn uyva_to_ayuv;
    yuv444_to_uyvy_fn yuva_to_uyvy;
    yuv444_to_uyvy_fn ayuv_to_uyvy;
    yuv444_to_uyvy_fn yuva_to_uyvy_premultiplied;
    yuv444_to_uyvy_fn ayuv_to_uyvy_premultiplied;
    yuva_to_pa16_fn yuva_to_pa16;
};

uyva_repack_kernels make_uyva_repack_kernels(uint32_t mask);
const uyva_repack_kernels& active_uyva_repack_kernels();

uyva_repack_kernels uyva_repack_kernels_portable();
#if defined(__x86_64__) || defined(__i386__)
uyva_repack_kernels uyva_repack_kernels_sse41();
uyva_repack_kernels uyva_repack_kernels_avx2();
uyva_repack_kernels uyva_repack_kernels_avx512();
#endif

void uyva_to_uyvy_premultiplied(const uint8_t* src, int32_t src_stride, const uint8_t* alpha, int32_t alpha_stride,
                                uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height);
void uyva_to_ya_uv(const uint8_t* src, int32_t src_stride, const uint8_t* alpha, int32_t alpha_stride, uint8_t* ya,
                   int32_t ya_stride, uint8_t* uv, int32_t uv_stride, int32_t width, int32_t height);
void uyva_to_yuva(const uint8_t* src, int32_t src_stride, const uint8_t* alpha, int32_t alpha_stride, uint8_t* dst,
                  int32_t dst_stride, int32_t width, int32_t height);
void uyva_to_ayuv(const uint8_t* src, int32_t src_stride, const uint8_t* alpha, int32_t alpha_stride, uint8_t* dst,
                  int32_t dst_stride, int32_t width, int32_t height);
void yuva_to_uyvy(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                  int32_t height);
void ayuv_to_uyvy(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                  int32_t height);
void yuva_to_uyvy_premultiplied(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                                int32_t width, int32_t height);
void ayuv_to_uyvy_premultiplied(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                                int32_t width, int32_t height);
// A second entry of ayuv_to_uyva (repack_kernels.h).
void ayuv_to_uyva_b(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, uint8_t* alpha,
                    int32_t alpha_stride, int32_t width, int32_t height, uint8_t* all_opaque);
// Y words Y x 256, a pair's chroma words U0 x 256 then V0 x 256, alpha words
// A x 257 (255 gives 65535).
void yuva_to_pa16(const uint8_t* src, int32_t src_stride, uint8_t* y, int32_t y_stride, uint8_t* uv,
                  int32_t uv_stride, uint8_t* alpha, int32_t alpha_stride, int32_t width, int32_t height,
                  uint8_t* all_opaque);

}  // namespace vyn::convert
