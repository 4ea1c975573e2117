// Right-edge fetch kernels: the last, narrower macroblock of each row (1..15 columns left).
// Blocks start at 1024 and take what lies inside the picture. Packed UYVY repeats its last pixel
// pair inside the 8-pixel half that holds it; the other layouts leave 1024 to the right. Lines
// below the picture follow the bottom-edge rule, except for single planes and NV12, which leave 1024.
#include <algorithm>

#include "codecs/tavicor/encoder/tqc_fetch.h"
#include "codecs/tavicor/encoder/tqc_fetch_rows.h"
#include "core/bytes/little_endian.h"

using namespace tqc_fetch_detail;

namespace {

using vyn::bytes::load_le16;

// `row` is a row of the left block; k from 8 on goes to the block beside it, so k = 9 lands at 64
// + 1 = 65. The plane kernels use it for alpha too.
inline void put_luma(int16_t* row, uint32_t k, int v) { row[(k & 7) + (k >> 3) * 64] = static_cast<int16_t>(v); }

// `blocks_to` is exclusive: 0 and 12 cover luma and both chroma parts, and leave alpha blocks 12
// to 15 alone.
void fill_all(int16_t* mb, uint32_t blocks_from, uint32_t blocks_to) {
    fill(mb + 64 * blocks_from, 64 * (blocks_to - blocks_from), tqc_fill_sample);
}

// What lies inside the picture, each capped at 16; lines is below 16 only in the bottom-right
// macroblock.
struct edge {
    uint32_t columns, lines;
};
// x and y must be inside the picture, since the unsigned differences would wrap otherwise. Width
// 1930 at x = 1920 gives 10 columns.
edge edge_of(const tqc_picture* p, uint32_t x, uint32_t y) {
    return {std::min(p->width - x, 16u), std::min(p->height - y, 16u)};
}

// UYVY and YUY2 colour part; Y and U are the byte offsets within a pixel pair.
template <int Y, int U, bool Repeat>
void packed_right(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y, edge e) {
    // Filling first means the loops need to write only picture samples; whatever they skip stays
    // 1024.
    fill_all(mb, 0, 12);
    const uint32_t pairs = (e.columns + 1) / 2;  // a line holds whole pixel pairs
    for (uint32_t r = 0; r < e.lines; ++r) {
        const uint8_t* s = p->plane[0] + size_t(y + r) * p->stride[0] + 2 * size_t(x);
        int16_t *l = luma_row(mb, r), *cb = cb_row(mb, r), *cr = cr_row(mb, r);
        // With Repeat the last pair is taken whole even if the picture ends inside it: 5 columns
        // make 3 pairs and 6 luma samples. Without it luma stops at the exact column.
        const uint32_t luma_count = Repeat ? 2 * pairs : e.columns;
        for (uint32_t k = 0; k < luma_count; ++k) put_luma(l, k, s[2 * k + Y] * 8);
        for (uint32_t j = 0; j < pairs; ++j) {
            cb[j] = static_cast<int16_t>(s[4 * j + U] * 8);
            cr[j] = static_cast<int16_t>(s[4 * j + U + 2] * 8);
        }
        if (Repeat) {
            // With 3 pairs the repeat ends at pixel 8 and the right block stays 1024; with 5 pairs
            // it runs to 16. With 4 pairs the left half is already full and nothing is repeated.
            const uint32_t end = pairs * 2 <= 8 ? 8 : 16;  // the half that holds the last pair
            // k & 1 keeps the two pixels of the pair alternating: with 3 pairs, k = 6 takes pixel
            // 4 and k = 7 takes pixel 5.
            for (uint32_t k = 2 * pairs; k < end; ++k) put_luma(l, k, s[2 * (2 * pairs - 2 + (k & 1)) + Y] * 8);
            // Chroma repeats across all 8 samples, even where the right luma block stays 1024,
            // because one chroma block spans both luma halves.
            for (uint32_t j = pairs; j < 8; ++j) {
                cb[j] = cb[pairs - 1];
                cr[j] = cr[pairs - 1];
            }
        }
    }
    // Has to follow the column handling: the rows copied down then carry the repeated or filled
    // columns with them.
    if (e.lines < 16) finish_bottom(mb, e.lines, with_luma | with_chroma422);
}

// Fills all four blocks of the plane (256 samples) and copies the part inside the picture. There
// is no finish_bottom step, so lines below the picture stay 1024 instead of repeating the last
// one.
void plane8_right(int16_t* b, const uint8_t* plane, uint32_t stride, uint32_t x, uint32_t y, uint32_t columns, uint32_t lines) {
    fill(b, 256, tqc_fill_sample);
    for (uint32_t r = 0; r < lines; ++r) {
        const uint8_t* s = plane + size_t(y + r) * stride + x;
        int16_t* d = b + (r >> 3) * 128 + (r & 7) * 8;
        for (uint32_t k = 0; k < columns; ++k) put_luma(d, k, s[k] * 8);
    }
}

void plane16_right(int16_t* b, const uint8_t* plane, uint32_t stride, uint32_t x, uint32_t y, uint32_t columns, uint32_t lines) {
    fill(b, 256, tqc_fill_sample);
    for (uint32_t r = 0; r < lines; ++r) {
        const uint8_t* s = plane + size_t(y + r) * stride + 2 * size_t(x);
        int16_t* d = b + (r >> 3) * 128 + (r & 7) * 8;
        for (uint32_t k = 0; k < columns; ++k) put_luma(d, k, load_le16(s + 2 * k) >> 5);
    }
}

// Nothing is repeated to the right: with 5 columns, luma from column 5 and chroma from sample 3
// stay 1024. An odd last column still has its chroma pair, hence the rounding up.
void p216_right(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y, edge e) {
    fill_all(mb, 0, 12);
    const uint32_t pairs = (e.columns + 1) / 2;
    for (uint32_t r = 0; r < e.lines; ++r) {
        const uint8_t* s = p->plane[0] + size_t(y + r) * p->stride[0] + 2 * size_t(x);
        const uint8_t* c = p->plane[1] + size_t(y + r) * p->stride[1] + 2 * size_t(x);
        for (uint32_t k = 0; k < e.columns; ++k) put_luma(luma_row(mb, r), k, load_le16(s + 2 * k) >> 5);
        for (uint32_t j = 0; j < pairs; ++j) {
            cb_row(mb, r)[j] = static_cast<int16_t>(load_le16(c + 4 * j) >> 5);
            cr_row(mb, r)[j] = static_cast<int16_t>(load_le16(c + 4 * j + 2) >> 5);
        }
    }
    if (e.lines < 16) finish_bottom(mb, e.lines, with_luma | with_chroma422);
}

}  // namespace

void tqc_fetch_plane8_right_portable(int16_t* b, const uint8_t* plane, uint32_t stride, uint32_t x, uint32_t y, uint32_t columns, uint32_t lines) {
    plane8_right(b, plane, stride, x, y, columns, lines);
}
void tqc_fetch_plane16_right_portable(int16_t* b, const uint8_t* plane, uint32_t stride, uint32_t x, uint32_t y, uint32_t columns, uint32_t lines) {
    plane16_right(b, plane, stride, x, y, columns, lines);
}

void tqc_fetch_uyvy_right(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) { packed_right<1, 0, true>(mb, p, x, y, edge_of(p, x, y)); }
void tqc_fetch_yuy2_right(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) { packed_right<0, 1, false>(mb, p, x, y, edge_of(p, x, y)); }
// Colour and alpha differ past the edge: colour repeats its last pair and last line, while alpha
// is 1024 outside the picture.
void tqc_fetch_uyva_right(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    const edge e = edge_of(p, x, y);
    packed_right<1, 0, true>(mb, p, x, y, e);
    plane8_right(mb + 768, p->plane[1], p->stride[1], x, y, e.columns, e.lines);
}
void tqc_fetch_p216_right(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) { p216_right(mb, p, x, y, edge_of(p, x, y)); }
void tqc_fetch_pa16_right(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    const edge e = edge_of(p, x, y);
    p216_right(mb, p, x, y, e);
    // Alpha is left at 1024 below the picture, although p216_right has already finished the colour
    // rows there.
    plane16_right(mb + 768, p->plane[2], p->stride[2], x, y, e.columns, e.lines);
}
void tqc_fetch_nv12_right(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    const edge e = edge_of(p, x, y);
    plane8_right(mb, p->plane[0], p->stride[0], x, y, e.columns, e.lines);
    // Blocks 4 to 11, both chroma parts; plane8_right has filled only the four luma blocks.
    fill(mb + 256, 512, tqc_fill_sample);
    // Both counts round up, so an odd last column or line still takes its chroma: 5 columns and 5
    // lines read 3 pairs in 3 rows. The rows below stay 1024.
    const uint32_t pairs = (e.columns + 1) / 2, rows = (e.lines + 1) / 2;
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* s = p->plane[1] + size_t(y / 2 + r) * p->stride[1] + x;
        for (uint32_t j = 0; j < pairs; ++j) {
            cb_row(mb, r)[j] = static_cast<int16_t>(s[2 * j] * 8);
            cr_row(mb, r)[j] = static_cast<int16_t>(s[2 * j + 1] * 8);
        }
    }
}
void tqc_fetch_nv12_buffer_right(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    const tqc_picture q = nv12_planes(p);
    tqc_fetch_nv12_right(mb, &q, x, y);
}
void tqc_fetch_planar422_right(int16_t* mb, const tqc_picture* p, uint32_t x, uint32_t y) {
    const edge e = edge_of(p, x, y);
    fill_all(mb, 0, 12);
    // Here a pair is one byte in each chroma plane, so this is also the number of bytes read from
    // a chroma line.
    const uint32_t pairs = (e.columns + 1) / 2;
    for (uint32_t r = 0; r < e.lines; ++r) {
        const uint8_t* s = p->plane[0] + size_t(y + r) * p->stride[0] + x;
        for (uint32_t k = 0; k < e.columns; ++k) put_luma(luma_row(mb, r), k, s[k] * 8);
        const uint8_t* u = p->plane[1] + size_t(y + r) * p->stride[1] + x / 2;
        const uint8_t* v = p->plane[2] + size_t(y + r) * p->stride[2] + x / 2;
        for (uint32_t j = 0; j < pairs; ++j) {
            cb_row(mb, r)[j] = static_cast<int16_t>(u[j] * 8);
            cr_row(mb, r)[j] = static_cast<int16_t>(v[j] * 8);
        }
    }
    if (e.lines < 16) finish_bottom(mb, e.lines, with_luma | with_chroma422);
}
