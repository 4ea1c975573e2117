#pragma once
// Fetch kernels: copy one 16x16 macroblock of the input picture into the macroblock's sixteen
// 8x8 blocks (Y 0-3, Cb 4-7, Cr 8-11, alpha 12-15, raster order each) in the 11-bit sample scale:
// 8-bit samples times 8, 16-bit samples shifted right by 5. In 4:2:2 the chroma is 16 rows of 8
// (blocks 4 and 5 for Cb, 8 and 9 for Cr). Samples outside the picture are filled, so no kernel
// reads past the last line or column.
#include <cstdint>

#include "codecs/tavicor/encoder/tqc_picture.h"

using tqc_fetch_kernel = void (*)(int16_t* blocks, const tqc_picture* picture, uint32_t x, uint32_t y);
using tqc_chroma_kernel = void (*)(int16_t* blocks);
// Fetch and transform in one: a full macroblock straight into the state's blocks in scan order,
// with the masks and kinds, as the full fetch kernel followed by tqc_transform_macroblock.
struct tqc_macroblock_state;
using tqc_fetch_transform_kernel = void (*)(tqc_macroblock_state* state, const tqc_picture* picture, uint32_t x, uint32_t y);

inline constexpr int16_t tqc_fill_sample = 1024;

// Selectors (flags: CPU feature bits; vyn::cpu::vector_unit picks the vector forms). They return
// null for a combination of input code and mode that has no kernel.
tqc_fetch_kernel tqc_select_fetch_full(uint32_t input_code, uint32_t mode, uint32_t flags);
tqc_fetch_kernel tqc_select_fetch_bottom(uint32_t input_code, uint32_t mode, uint32_t flags);
tqc_fetch_kernel tqc_select_fetch_right(uint32_t input_code, uint32_t mode, uint32_t flags);
tqc_chroma_kernel tqc_select_chroma_reduce(uint32_t input_code, uint32_t mode, uint32_t flags);
// Null where the combination has no such kernel (it then takes the full kernel and the transform).
tqc_fetch_transform_kernel tqc_select_fetch_transform_full(uint32_t input_code, uint32_t mode, uint32_t flags);

// Plane building blocks: a 16x16 area of one plane into four blocks (top-left, top-right,
// bottom-left, bottom-right). Bottom forms take the lines left (1..15); right forms fill with
// 1024 and copy what lies inside the picture.
void tqc_fetch_plane8_portable(int16_t* blocks, const uint8_t* plane, uint32_t stride, uint32_t x, uint32_t y);
void tqc_fetch_plane8_bottom_portable(int16_t* blocks, const uint8_t* plane, uint32_t stride, uint32_t x, uint32_t y, uint32_t lines);
void tqc_fetch_plane8_right_portable(int16_t* blocks, const uint8_t* plane, uint32_t stride, uint32_t x, uint32_t y, uint32_t columns, uint32_t lines);
void tqc_fetch_plane16_portable(int16_t* blocks, const uint8_t* plane, uint32_t stride, uint32_t x, uint32_t y);
void tqc_fetch_plane16_bottom_portable(int16_t* blocks, const uint8_t* plane, uint32_t stride, uint32_t x, uint32_t y, uint32_t lines);
void tqc_fetch_plane16_right_portable(int16_t* blocks, const uint8_t* plane, uint32_t stride, uint32_t x, uint32_t y, uint32_t columns, uint32_t lines);

// Portable full and bottom kernels.
void tqc_fetch_uyvy_portable(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_uyvy_bottom_portable(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_uyva_portable(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_uyva_bottom_portable(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_yuy2_portable(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_yuy2_bottom_portable(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_p216_portable(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_p216_bottom_portable(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_pa16_portable(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_pa16_bottom_portable(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_nv12_portable(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_nv12_bottom_portable(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_nv12_buffer_portable(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_nv12_buffer_bottom_portable(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_planar422_portable(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_planar422_bottom_portable(int16_t*, const tqc_picture*, uint32_t, uint32_t);

// Right-edge kernels (one form; they also handle the bottom-right macroblock).
void tqc_fetch_uyvy_right(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_uyva_right(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_yuy2_right(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_p216_right(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_pa16_right(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_nv12_right(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_nv12_buffer_right(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_planar422_right(int16_t*, const tqc_picture*, uint32_t, uint32_t);

// Chroma 4:2:2 to 4:2:0 in place: Cb row i = (row 2i + row 2i+1 + 1) >> 1 over the 16 rows of
// blocks 4-5 into block 4, Cr likewise into block 8 (samples taken as unsigned 16-bit).
void tqc_chroma_422_to_420_portable(int16_t* blocks);

// Vector forms (x86-64 SSE4.1), called only when the processor has them.
void tqc_fetch_uyvy_sse41(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_uyvy_bottom_sse41(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_uyva_sse41(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_uyva_bottom_sse41(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_yuy2_sse41(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_yuy2_bottom_sse41(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_p216_sse41(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_p216_bottom_sse41(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_pa16_sse41(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_pa16_bottom_sse41(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_nv12_sse41(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_nv12_bottom_sse41(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_nv12_buffer_sse41(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_nv12_buffer_bottom_sse41(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_chroma_422_to_420_sse41(int16_t* blocks);
void tqc_fetch_uyvy_avx2(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_uyvy_bottom_avx2(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_yuy2_avx2(int16_t*, const tqc_picture*, uint32_t, uint32_t);
void tqc_fetch_yuy2_bottom_avx2(int16_t*, const tqc_picture*, uint32_t, uint32_t);
// The AVX2 fused kernel of an input code and mode (UYVY, UYVA, YUY2, P216, PA16, NV12), null for
// others.
tqc_fetch_transform_kernel tqc_fetch_transform_avx2(uint32_t input_code, uint32_t mode);
// The AVX-512 fused kernel of an input code and mode (the same as the AVX2 ones), null for others.
tqc_fetch_transform_kernel tqc_fetch_transform_avx512(uint32_t input_code, uint32_t mode);
