#pragma once
// Semi-planar 4:2:2 pictures built from planar and 4:2:0 ones: I420 and NV12
// to NV16 (luma copied, every 4:2:0 chroma row written to the two NV16 rows
// it serves), and the interleaved 16-bit chroma plane of P216 from I420 or
// NV12 chroma (8-bit v widened to the word v x 256, each source row written to
// two P216 rows) or from planar 16-bit 4:2:2 chroma (words copied, one row a
// row). 16-bit words are little-endian.
//
// Arguments: each source plane (pointer, signed stride), then each
// destination plane, then the sizes. The luma of a picture of one row, or
// whose luma strides both equal the width, is one block copy. Nothing is
// interpolated; with an odd height the last NV16 chroma row is left as it was,
// with an odd width the last pixel has no chroma pair. Source and destination
// must not overlap.
#include <cstdint>

namespace vyn::convert {

using i420_to_nv16_fn = void (*)(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride,
                                 const uint8_t* v, int32_t v_stride, uint8_t* dst_y, int32_t dst_y_stride,
                                 uint8_t* dst_uv, int32_t dst_uv_stride, int32_t width, int32_t height);
using planar_chroma_to_p216_fn = void (*)(const uint8_t* u, int32_t u_stride, const uint8_t* v, int32_t v_stride,
                                          uint8_t* dst_cbcr, int32_t dst_cbcr_stride, int32_t count, int32_t rows);
using nv12_chroma_to_p216_fn = void (*)(const uint8_t* uv, int32_t uv_stride, uint8_t* dst_cbcr,
                                        int32_t dst_cbcr_stride, int32_t row_bytes, int32_t rows);
using nv12_to_nv16_fn = void (*)(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride,
                                 uint8_t* dst_y, int32_t dst_y_stride, uint8_t* dst_uv, int32_t dst_uv_stride,
                                 int32_t width, int32_t height);

struct semi_planar_422_kernels {
    i420_to_nv16_fn i420_to_nv16;
    planar_chroma_to_p216_fn i420_chroma_to_p216;
    nv12_chroma_to_p216_fn nv12_chroma_to_p216;
    planar_chroma_to_p216_fn yuv16_chroma_to_p216;
    nv12_to_nv16_fn nv12_to_nv16;
};

semi_planar_422_kernels make_semi_planar_422_kernels(uint32_t mask);
const semi_planar_422_kernels& active_semi_planar_422_kernels();

semi_planar_422_kernels semi_planar_422_kernels_portable();
#if defined(__x86_64__) || defined(__i386__)
semi_planar_422_kernels semi_planar_422_kernels_sse41();
semi_planar_422_kernels semi_planar_422_kernels_avx2();
semi_planar_422_kernels semi_planar_422_kernels_avx512();
#endif

// NV16 UV rows 2k and 2k + 1, pair i = U[k][i], V[k][i], for height / 2 rows k
// (nothing for a height below 2 or a width below 2).
void i420_to_nv16(const uint8_t* y, int32_t y_stride, const uint8_t* u, int32_t u_stride, const uint8_t* v,
                  int32_t v_stride, uint8_t* dst_y, int32_t dst_y_stride, uint8_t* dst_uv, int32_t dst_uv_stride,
                  int32_t width, int32_t height);
// count samples a row of rows source rows; destination rows 2r and 2r + 1.
void i420_chroma_to_p216(const uint8_t* u, int32_t u_stride, const uint8_t* v, int32_t v_stride, uint8_t* dst_cbcr,
                         int32_t dst_cbcr_stride, int32_t count, int32_t rows);
// row_bytes / 2 U, V pairs a row (an odd last byte has no partner and is not
// read); destination rows 2r and 2r + 1.
void nv12_chroma_to_p216(const uint8_t* uv, int32_t uv_stride, uint8_t* dst_cbcr, int32_t dst_cbcr_stride,
                         int32_t row_bytes, int32_t rows);
// 16-bit U and V planes of count words a row; destination row r.
void yuv16_chroma_to_p216(const uint8_t* u, int32_t u_stride, const uint8_t* v, int32_t v_stride, uint8_t* dst_cbcr,
                          int32_t dst_cbcr_stride, int32_t count, int32_t rows);
// Width bytes of chroma row k to NV16 rows 2k and 2k + 1, for height / 2 rows.
void nv12_to_nv16(const uint8_t* y, int32_t y_stride, const uint8_t* uv, int32_t uv_stride, uint8_t* dst_y,
                  int32_t dst_y_stride, uint8_t* dst_uv, int32_t dst_uv_stride, int32_t width, int32_t height);

}  // namespace vyn::convert
