#pragma once
// Where row r of a macroblock's components lives in the sixteen blocks, and the completion of a
// bottom-edge macroblock. Shared by the portable and vector kernels.
#include <cstdint>
#include <cstring>

#include "codecs/tavicor/encoder/tqc_picture.h"

namespace tqc_fetch_detail {

// Helpers are static: the vector files include them, and a shared copy built with a wider
// instruction set could end up serving the portable callers.

// Left 8 samples of luma row r; the right 8 are 64 samples further on.
static inline int16_t* luma_row(int16_t* mb, uint32_t r) { return mb + (r >> 3) * 128 + (r & 7) * 8; }
static inline int16_t* cb_row(int16_t* mb, uint32_t r) { return mb + 256 + r * 8; }
static inline int16_t* cr_row(int16_t* mb, uint32_t r) { return mb + 512 + r * 8; }
static inline int16_t* alpha_row(int16_t* mb, uint32_t r) { return mb + 768 + (r >> 3) * 128 + (r & 7) * 8; }

enum component : uint32_t { with_luma = 1, with_chroma422 = 2, with_alpha = 4, with_chroma420 = 8 };

// Rows lines..15 of a macroblock of which only `lines` (1..15) lie in the picture: each repeats
// row lines - 1, except that with 8 lines or fewer the lower blocks are filled with 1024.
// 4:2:0 chroma (8 rows) repeats row lines / 2 - 1 in rows lines / 2..7.
void finish_bottom(int16_t* mb, uint32_t lines, uint32_t components);

void fill(int16_t* dst, uint32_t count, int16_t value);

// The two-plane descriptor of a one-buffer NV12 picture.
static inline tqc_picture nv12_planes(const tqc_picture* p) {
    tqc_picture q = *p;
    q.plane[1] = p->plane[0] + size_t(p->stride[0]) * p->height;
    q.stride[1] = p->stride[0];
    return q;
}

}  // namespace tqc_fetch_detail
