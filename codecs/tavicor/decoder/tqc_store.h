#pragma once
// Store kernels: copy one decoded macroblock from its block storage into the
// output planes (UYVY, P216 or two 8-bit planes of colour, 8- or 16-bit alpha).
#include <cstddef>
#include <cstdint>

#include "codecs/tavicor/decoder/tqc_idct.h"

namespace vyn::tavicor {

// Block slots of a macroblock's storage, in coding order.
enum tqc_block_slot : int {
    slot_y0 = 0, slot_y1 = 1, slot_y2 = 2, slot_y3 = 3,  // top-left, top-right, bottom-left, bottom-right
    slot_cb0 = 4, slot_cr0 = 5, slot_cb1 = 6, slot_cr1 = 7,
    slot_cb2 = 8, slot_cr2 = 9, slot_cb3 = 10, slot_cr3 = 11,
    slot_a0 = 12, slot_a1 = 13, slot_a2 = 14, slot_a3 = 15,
    slot_count = 16,
};

struct tqc_store_target {
    uint8_t* plane0;
    uint8_t* plane1;
    uint8_t* plane2;
    ptrdiff_t stride0, stride1, stride2;
    int lines;  // 1..16
    int width;  // pixels of this macroblock inside the picture, 1..16
};

// blocks: the first of slot_count storages, tqc_block_stride values apart.
using tqc_store_fn = void (*)(const int16_t* blocks, const tqc_store_target& t);

// Colour: 8-bit UYVY (U, Y0, V, Y1 a pixel pair) or 16-bit P216 (luma plane0,
// Cb/Cr pairs plane1), from 4:2:0 (chroma line repeated) or 4:2:2 samples.
// An odd width writes its last pixel pair whole (a UYVY row of w pixels holds
// (w + 1) / 2 pairs); a P216 luma row gets exactly w samples.
void tqc_store_uyvy_420_portable(const int16_t* blocks, const tqc_store_target& t);
void tqc_store_uyvy_422_portable(const int16_t* blocks, const tqc_store_target& t);
void tqc_store_p216_420_portable(const int16_t* blocks, const tqc_store_target& t);
void tqc_store_p216_422_portable(const int16_t* blocks, const tqc_store_target& t);
// Two 8-bit planes: luma plane0 (exactly width bytes a line), Cb,Cr byte pairs
// plane1 with one line for every two luma lines, from the upper decoded line
// of each pair ((width + 1) / 2 pairs; an odd last line gives luma only).
// From 4:2:2 samples; 4:4:4 streams give their left chroma column.
void tqc_store_two_plane_422_portable(const int16_t* blocks, const tqc_store_target& t);
// Alpha (plane2): the decoded alpha blocks, or opaque; exactly width samples a line.
void tqc_store_alpha8_portable(const int16_t* blocks, const tqc_store_target& t);
void tqc_store_alpha16_portable(const int16_t* blocks, const tqc_store_target& t);
void tqc_store_opaque8_portable(const int16_t* blocks, const tqc_store_target& t);
void tqc_store_opaque16_portable(const int16_t* blocks, const tqc_store_target& t);

#if defined(__x86_64__) || defined(__i386__)
void tqc_store_uyvy_420_sse41(const int16_t* blocks, const tqc_store_target& t);
void tqc_store_uyvy_422_sse41(const int16_t* blocks, const tqc_store_target& t);
void tqc_store_p216_420_sse41(const int16_t* blocks, const tqc_store_target& t);
void tqc_store_p216_422_sse41(const int16_t* blocks, const tqc_store_target& t);
void tqc_store_alpha8_sse41(const int16_t* blocks, const tqc_store_target& t);
void tqc_store_two_plane_422_sse41(const int16_t* blocks, const tqc_store_target& t);
void tqc_store_alpha16_sse41(const int16_t* blocks, const tqc_store_target& t);
void tqc_store_fence_sse41();
// Whole 16x16 macroblocks; others go to the SSE4.1 stores.
void tqc_store_uyvy_420_avx2(const int16_t* blocks, const tqc_store_target& t);
void tqc_store_uyvy_422_avx2(const int16_t* blocks, const tqc_store_target& t);
void tqc_store_p216_420_avx2(const int16_t* blocks, const tqc_store_target& t);
void tqc_store_p216_422_avx2(const int16_t* blocks, const tqc_store_target& t);
void tqc_store_alpha8_avx2(const int16_t* blocks, const tqc_store_target& t);
void tqc_store_alpha16_avx2(const int16_t* blocks, const tqc_store_target& t);
#endif

// Sample access shared by the kernels.
inline const uint8_t* tqc_samples8(const int16_t* blocks, int slot) {
    return reinterpret_cast<const uint8_t*>(blocks + slot * tqc_block_stride);
}
inline const uint16_t* tqc_samples16(const int16_t* blocks, int slot) {
    return reinterpret_cast<const uint16_t*>(blocks + slot * tqc_block_stride);
}

}  // namespace vyn::tavicor
