// Portable fetch kernels for full and bottom-edge macroblocks.
#include <algorithm>

#include "codecs/tavicor/encoder/tqc_fetch.h"
#include "codecs/tavicor/encoder/tqc_fetch_rows.h"
#include "core/bytes/little_endian.h"

using namespace tqc_fetch_detail;

namespace tqc_fetch_detail {

// Counts samples, not bytes, so eight samples here match the 16-byte copies made in finish_bottom.
void fill(int16_t* dst, uint32_t count, int16_t value) { std::fill(dst, dst + count, value); }

// Completes the rows from `lines` to 15 after a kernel has fetched the rows above them, so it has
// to run last: it copies from rows already in the blocks. `lines` must be at least 1, since 0
// would wrap `last`. With 16 nothing is changed. `components` must name only parts the kernel has
// fetched, or stale rows would be copied down.
void finish_bottom(int16_t* mb, uint32_t lines, uint32_t components) {
    const uint32_t last = lines - 1;
    for (uint32_t r = lines; r < 16; ++r) {
        // With 8 lines or fewer the lower blocks hold no picture line and become flat 1024; every
        // other row repeats the last line. For 5 lines, rows 5 to 7 copy row 4 and rows 8 to 15
        // are filled; for 11 lines, rows 11 to 15 copy row 10.
        const bool blank = lines <= 8 && r >= 8;
        if (components & with_luma) {
            int16_t* d = luma_row(mb, r);
            if (blank) {
                fill(d, 8, tqc_fill_sample);
                fill(d + 64, 8, tqc_fill_sample);
            } else {
                // 16 bytes are the eight 16-bit samples of one block row; the right half of the
                // line lies one block, 64 samples, further on.
                std::memcpy(d, luma_row(mb, last), 16);
                std::memcpy(d + 64, luma_row(mb, last) + 64, 16);
            }
        }
        if (components & with_alpha) {
            int16_t* d = alpha_row(mb, r);
            if (blank) {
                fill(d, 8, tqc_fill_sample);
                fill(d + 64, 8, tqc_fill_sample);
            } else {
                std::memcpy(d, alpha_row(mb, last), 16);
                std::memcpy(d + 64, alpha_row(mb, last) + 64, 16);
            }
        }
        if (components & with_chroma422) {
            if (blank) {
                fill(cb_row(mb, r), 8, tqc_fill_sample);
                fill(cr_row(mb, r), 8, tqc_fill_sample);
            } else {
                std::memcpy(cb_row(mb, r), cb_row(mb, last), 16);
                std::memcpy(cr_row(mb, r), cr_row(mb, last), 16);
            }
        }
    }
    if (components & with_chroma420) {
        // 4:2:0 chroma has one 8-row block per component, so the last row is repeated down to row
        // 7 and 1024 is not used. The row count must equal the one the NV12 bottom kernel fetched:
        // 5 lines give 2 rows, and a single line still gives 1.
        const uint32_t rows = std::max(lines / 2, 1u);
        for (uint32_t r = rows; r < 8; ++r) {
            std::memcpy(cb_row(mb, r), cb_row(mb, rows - 1), 16);
            std::memcpy(cr_row(mb, r), cr_row(mb, rows - 1), 16);
        }
    }
}

}  // namespace tqc_fetch_detail

namespace {

using vyn::bytes::load_le16;

// Packed 4:2:2 lines: byte offsets of Y0 and U within a pixel pair.
template <int Y, int U>
void packed_lines(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y, uint32_t lines) {
    for (uint32_t r = 0; r < lines; ++r) {
        // The row is widened to size_t before the multiplication so that the byte offset of a
        // large picture does not wrap at 32 bits.
        const uint8_t* s = p->plane[0] + size_t(y + r) * p->stride[0] + 2 * size_t(x);
        int16_t* l = luma_row(mb, r);
        // Pixels 0 to 7 go to the left block and 8 to 15 to the block 64 samples on: k = 11 lands
        // at 3 + 64 = 67. Times 8 takes 255 to 2040, inside the 11-bit scale.
        for (int k = 0; k < 16; ++k) l[(k & 7) + (k >> 3) * 64] = static_cast<int16_t>(s[2 * k + Y] * 8);
        int16_t *cb = cb_row(mb, r), *cr = cr_row(mb, r);
        for (int j = 0; j < 8; ++j) {
            // Each 4-byte pair has one Cb and one Cr, two bytes apart: at bytes 0 and 2 for UYVY,
            // 1 and 3 for YUY2. x must be even, or the line would start in the middle of a pair.
            cb[j] = static_cast<int16_t>(s[4 * j + U] * 8);
            cr[j] = static_cast<int16_t>(s[4 * j + U + 2] * 8);
        }
    }
}

void plane8_lines(int16_t* blocks, const uint8_t* plane, uint32_t stride, uint32_t x, uint32_t y, uint32_t lines) {
    for (uint32_t r = 0; r < lines; ++r) {
        const uint8_t* s = plane + size_t(y + r) * stride + x;
        int16_t* d = blocks + (r >> 3) * 128 + (r & 7) * 8;
        for (int k = 0; k < 16; ++k) d[(k & 7) + (k >> 3) * 64] = static_cast<int16_t>(s[k] * 8);
    }
}

// The same block layout as plane8_lines, but x counts 2-byte samples while the stride stays in
// bytes. The shift takes 65535 to 2047 and 32768 to 1024, the fill value.
void plane16_lines(int16_t* blocks, const uint8_t* plane, uint32_t stride, uint32_t x, uint32_t y, uint32_t lines) {
    for (uint32_t r = 0; r < lines; ++r) {
        const uint8_t* s = plane + size_t(y + r) * stride + 2 * size_t(x);
        int16_t* d = blocks + (r >> 3) * 128 + (r & 7) * 8;
        for (int k = 0; k < 16; ++k) d[(k & 7) + (k >> 3) * 64] = static_cast<int16_t>(load_le16(s + 2 * k) >> 5);
    }
}

void p216_chroma_lines(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y, uint32_t lines) {
    for (uint32_t r = 0; r < lines; ++r) {
        // Cb and Cr alternate as 16-bit samples, 4 bytes for two pixels, so the byte offset of
        // column x is 2 * x, as in the luma plane.
        const uint8_t* s = p->plane[1] + size_t(y + r) * p->stride[1] + 2 * size_t(x);
        int16_t *cb = cb_row(mb, r), *cr = cr_row(mb, r);
        for (int j = 0; j < 8; ++j) {
            cb[j] = static_cast<int16_t>(load_le16(s + 4 * j) >> 5);
            cr[j] = static_cast<int16_t>(load_le16(s + 4 * j + 2) >> 5);
        }
    }
}

// Counts chroma rows, not picture lines: the plane has half the height, hence y / 2. A Cb and Cr
// byte pair covers two pixels, so the byte offset across is x itself.
void nv12_chroma_rows(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y, uint32_t rows) {
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* s = p->plane[1] + size_t(y / 2 + r) * p->stride[1] + x;
        int16_t *cb = cb_row(mb, r), *cr = cr_row(mb, r);
        for (int j = 0; j < 8; ++j) {
            cb[j] = static_cast<int16_t>(s[2 * j] * 8);
            cr[j] = static_cast<int16_t>(s[2 * j + 1] * 8);
        }
    }
}

void planar422_chroma_lines(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y, uint32_t lines) {
    for (uint32_t r = 0; r < lines; ++r) {
        // Half the width but full height: x is halved and y is not. Plane 1 feeds Cb and plane 2
        // feeds Cr.
        const uint8_t* u = p->plane[1] + size_t(y + r) * p->stride[1] + x / 2;
        const uint8_t* v = p->plane[2] + size_t(y + r) * p->stride[2] + x / 2;
        for (int j = 0; j < 8; ++j) {
            cb_row(mb, r)[j] = static_cast<int16_t>(u[j] * 8);
            cr_row(mb, r)[j] = static_cast<int16_t>(v[j] * 8);
        }
    }
}

// y must lie inside the picture: y equal to the height gives 0, which finish_bottom cannot take,
// and a larger y wraps and gives 16. At height 1080 the macroblock at y = 1072 has 8 lines left.
uint32_t lines_left(const tqc_picture* p, uint32_t y) { return std::min(p->height - y, 16u); }

}  // namespace

void tqc_fetch_plane8_portable(int16_t* b, const uint8_t* plane, uint32_t stride, uint32_t x, uint32_t y) {
    plane8_lines(b, plane, stride, x, y, 16);
}
void tqc_fetch_plane8_bottom_portable(int16_t* b, const uint8_t* plane, uint32_t stride, uint32_t x, uint32_t y, uint32_t lines) {
    plane8_lines(b, plane, stride, x, y, lines);
    // The plane's blocks sit where the luma blocks of a macroblock would.
    finish_bottom(b, lines, with_luma);
}
void tqc_fetch_plane16_portable(int16_t* b, const uint8_t* plane, uint32_t stride, uint32_t x, uint32_t y) {
    plane16_lines(b, plane, stride, x, y, 16);
}
void tqc_fetch_plane16_bottom_portable(int16_t* b, const uint8_t* plane, uint32_t stride, uint32_t x, uint32_t y, uint32_t lines) {
    plane16_lines(b, plane, stride, x, y, lines);
    finish_bottom(b, lines, with_luma);
}

void tqc_fetch_uyvy_portable(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) { packed_lines<1, 0>(mb, p, x, y, 16); }
void tqc_fetch_uyvy_bottom_portable(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    const uint32_t n = lines_left(p, y);
    // Only lines inside the picture are read; finish_bottom then derives the others from the
    // blocks, not from picture memory.
    packed_lines<1, 0>(mb, p, x, y, n);
    finish_bottom(mb, n, with_luma | with_chroma422);
}
void tqc_fetch_yuy2_portable(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) { packed_lines<0, 1>(mb, p, x, y, 16); }
void tqc_fetch_yuy2_bottom_portable(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    const uint32_t n = lines_left(p, y);
    packed_lines<0, 1>(mb, p, x, y, n);
    finish_bottom(mb, n, with_luma | with_chroma422);
}
void tqc_fetch_uyva_portable(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    packed_lines<1, 0>(mb, p, x, y, 16);
    // Alpha starts at block 12, 12 * 64 = 768 samples in, and comes from an 8-bit plane of its own
    // at full resolution.
    plane8_lines(mb + 768, p->plane[1], p->stride[1], x, y, 16);
}
void tqc_fetch_uyva_bottom_portable(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    const uint32_t n = lines_left(p, y);
    packed_lines<1, 0>(mb, p, x, y, n);
    plane8_lines(mb + 768, p->plane[1], p->stride[1], x, y, n);
    // Alpha follows the same bottom rule as luma, so all three parts are finished in one pass once
    // both planes are fetched.
    finish_bottom(mb, n, with_luma | with_chroma422 | with_alpha);
}
void tqc_fetch_p216_portable(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    plane16_lines(mb, p->plane[0], p->stride[0], x, y, 16);
    p216_chroma_lines(mb, p, x, y, 16);
}
void tqc_fetch_p216_bottom_portable(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    const uint32_t n = lines_left(p, y);
    plane16_lines(mb, p->plane[0], p->stride[0], x, y, n);
    p216_chroma_lines(mb, p, x, y, n);
    finish_bottom(mb, n, with_luma | with_chroma422);
}
void tqc_fetch_pa16_portable(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    tqc_fetch_p216_portable(mb, p, x, y);
    // The alpha plane is the third one here, after luma and interleaved chroma, and has 16-bit
    // samples.
    plane16_lines(mb + 768, p->plane[2], p->stride[2], x, y, 16);
}
// Fetches the parts itself instead of calling the P216 bottom kernel, so that a single
// finish_bottom covers colour and alpha.
void tqc_fetch_pa16_bottom_portable(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    const uint32_t n = lines_left(p, y);
    plane16_lines(mb, p->plane[0], p->stride[0], x, y, n);
    p216_chroma_lines(mb, p, x, y, n);
    plane16_lines(mb + 768, p->plane[2], p->stride[2], x, y, n);
    finish_bottom(mb, n, with_luma | with_chroma422 | with_alpha);
}
void tqc_fetch_nv12_portable(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    plane8_lines(mb, p->plane[0], p->stride[0], x, y, 16);
    nv12_chroma_rows(mb, p, x, y, 8);
}
void tqc_fetch_nv12_bottom_portable(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    const uint32_t n = lines_left(p, y);
    plane8_lines(mb, p->plane[0], p->stride[0], x, y, n);
    // Must stay the same expression as the row count in finish_bottom's 4:2:0 part: a smaller
    // count here would make it repeat a row that was never fetched.
    nv12_chroma_rows(mb, p, x, y, std::max(n / 2, 1u));
    finish_bottom(mb, n, with_luma | with_chroma420);
}
void tqc_fetch_nv12_buffer_portable(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    // The plane description is a local copy that lives only for this call; the plain NV12 kernel
    // does the fetching from it.
    const tqc_picture q = nv12_planes(p);
    tqc_fetch_nv12_portable(mb, &q, x, y);
}
void tqc_fetch_nv12_buffer_bottom_portable(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    const tqc_picture q = nv12_planes(p);
    tqc_fetch_nv12_bottom_portable(mb, &q, x, y);
}
void tqc_fetch_planar422_portable(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    plane8_lines(mb, p->plane[0], p->stride[0], x, y, 16);
    planar422_chroma_lines(mb, p, x, y, 16);
}
void tqc_fetch_planar422_bottom_portable(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    const uint32_t n = lines_left(p, y);
    plane8_lines(mb, p->plane[0], p->stride[0], x, y, n);
    planar422_chroma_lines(mb, p, x, y, n);
    finish_bottom(mb, n, with_luma | with_chroma422);
}

// Works in place because output row i is written after rows 2i and 2i + 1 are read, and no later
// step reads a row already overwritten. Blocks 5 and 9 keep their old contents.
void tqc_chroma_422_to_420_portable(int16_t* mb) {
    for (int c = 0; c < 2; ++c) {
        // Block 4 for Cb, then block 8 for Cr. The two blocks of a component are contiguous, so
        // rows 0 to 15 can be indexed straight through at 8 samples a row.
        int16_t* b = mb + 256 + c * 256;
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                // Widening to 32 bits keeps the sum of two 16-bit samples from overflowing; adding
                // 1 rounds halves up, so 100 and 103 give 102.
                const uint32_t a = static_cast<uint16_t>(b[2 * i * 8 + j]), d = static_cast<uint16_t>(b[(2 * i + 1) * 8 + j]);
                b[i * 8 + j] = static_cast<int16_t>((a + d + 1) >> 1);
            }
    }
}
