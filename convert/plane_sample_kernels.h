#pragma once
// Kernels over single planes that change or test sample values: bit depth
// changes between 8, 10, 12 and 16 bits, an 8-bit plane as the luma of UYVY,
// the 16-bit video-range expansion behind copy_plane_u16's range flag, 16-bit
// fills, 32-bit pixel copies with an opacity test, and the sum of absolute
// differences of two 8-bit planes.
//
// Arguments: source plane and stride, destination plane and stride, width and
// height (samples and rows), then any trailing argument. Strides are signed;
// 16-bit samples are little-endian words. A picture whose rows lie back to back
// (height 1, or every stride the packed row size of its plane) is one run of
// width x height samples; otherwise width < 1 or height < 1 does nothing.
// Samples are taken in order, so a destination overlapping its source gets the
// bytes of an in-order walk; a destination that is the source with the same
// layout is converted in place.
#include <cstdint>

namespace vyn::convert {

using sample_plane_fn = void (*)(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                                 int32_t width, int32_t height);
using sample_plane_flag_fn = void (*)(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                                      int32_t width, int32_t height, int32_t flag);
using fill_u16_fn = void (*)(uint8_t* dst, int32_t stride, int32_t width, int32_t height, uint32_t value);
using copy_u32_opaque_fn = void (*)(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                                    int32_t width, int32_t height, uint8_t* all_opaque);
using sad_fn = uint64_t (*)(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride, int32_t width,
                            int32_t height);

struct plane_sample_kernels {
    sample_plane_fn plane_u10_to_u8;
    sample_plane_fn plane_u10_to_u16;
    sample_plane_fn plane_u12_to_u16;
    sample_plane_fn plane_u8_to_u16_replicate;
    sample_plane_flag_fn plane_u8_to_uyvy;
    sample_plane_fn plane_u16_expand_range;
    fill_u16_fn fill_plane_u16;
    copy_u32_opaque_fn copy_plane_u32_check_opaque;
    sad_fn sad_plane_u8;
};

plane_sample_kernels make_plane_sample_kernels(uint32_t mask);
const plane_sample_kernels& active_plane_sample_kernels();

plane_sample_kernels plane_sample_kernels_portable();
#if defined(__x86_64__) || defined(__i386__)
plane_sample_kernels plane_sample_kernels_sse41();
plane_sample_kernels plane_sample_kernels_avx2();
plane_sample_kernels plane_sample_kernels_avx512();
#endif

// 10-bit words (value in the low bits) to bytes: (v >> 2) & 255, so 1023 gives
// 255 and an out-of-range 1024 gives 0.
void plane_u10_to_u8(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                     int32_t height);
// Widening with the top bits repeated below, so the largest value becomes
// 65535: 10 bits (v << 6) + (v >> 4), 12 bits (v << 4) + (v >> 8), both
// modulo 65536 (values beyond the depth wrap, they are not clamped); 8 bits
// v x 257. (plane_u8_to_u16 of repack_kernels.h gives v x 256 instead.)
void plane_u10_to_u16(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                      int32_t height);
void plane_u12_to_u16(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                      int32_t height);
void plane_u8_to_u16_replicate(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                               int32_t width, int32_t height);
// Pixel i of a row: 128, then its luma byte Y, or (Y x 220 >> 8) + 16 when
// range_flag is not 0 (0 gives 16, 255 gives 235).
void plane_u8_to_uyvy(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                      int32_t height, int32_t range_flag);
// Video range 4096..60160 to 0..65535: 65535 from 60160 on, else
// max(0, (v x 1197 - 4902912) >> 10). copy_plane_u16 with a range flag runs this.
void plane_u16_expand_range(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                            int32_t height);
// width samples of every row set to the low 16 bits of value.
void fill_plane_u16(uint8_t* dst, int32_t stride, int32_t width, int32_t height, uint32_t value);
// Copies 4 x width bytes a row; all_opaque, when not null, gets 1 when the
// fourth byte of every copied pixel is 255 (also when nothing is copied),
// else 0. The _b entry is the same kernel.
void copy_plane_u32_check_opaque(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                                 int32_t width, int32_t height, uint8_t* all_opaque);
void copy_plane_u32_check_opaque_b(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                                   int32_t width, int32_t height, uint8_t* all_opaque);
// The sum over width bytes of height rows of |a - b|; the width counts bytes.
uint64_t sad_plane_u8(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride, int32_t width,
                      int32_t height);

}  // namespace vyn::convert
