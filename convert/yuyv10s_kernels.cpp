/*
 * Converts rows of packed 10-bit 4:2:2 video to and from 16-bit planes, writes black, and reduces
 * to 8-bit UYVY. Each kernel hands for_each_row a lambda that finds its row pointers by stride and
 * then walks the pixel pairs. The writers pass 16-bit samples to pack_pair, while the readers take
 * the bytes apart themselves through high_bytes and low_bits. No state is kept between calls, and
 * reducing a sample's depth truncates without rounding.
 */
#include "convert/yuyv10s_kernels.h"

#include "convert/picture_walk.h"
#include "convert/sixteen_bit_samples.h"

namespace vyn::convert {
namespace {

// Pair j of a row: its high bytes and its low-bit byte.
inline uint8_t* high_bytes(uint8_t* row, int32_t j) { return row + 40 * int64_t(j >> 3) + 4 * (j & 7); }
// For j = 11 the group is 1 and the pair within it 3, so the high bytes start at 40 + 12 = 52 and
// the low bits sit at 40 + 32 + 3 = 75.
inline uint8_t* low_bits(uint8_t* row, int32_t j) { return row + 40 * int64_t(j >> 3) + 32 + (j & 7); }
inline const uint8_t* high_bytes(const uint8_t* row, int32_t j) { return high_bytes(const_cast<uint8_t*>(row), j); }
inline const uint8_t* low_bits(const uint8_t* row, int32_t j) { return low_bits(const_cast<uint8_t*>(row), j); }

// The top 10 bits of four 16-bit samples (Y0, Cb, Y1, Cr) into pair j.
inline void pack_pair(uint8_t* row, int32_t j, uint32_t y0, uint32_t cb, uint32_t y1, uint32_t cr) {
    // Bits 15-8 of each sample go to its high byte, bits 7-6 to the shared byte, and bits 5-0 are
    // dropped. A y0 of 0xABCD stores 0xAB and low bits 3.
    uint8_t* h = high_bytes(row, j);
    h[0] = uint8_t(y0 >> 8);
    h[1] = uint8_t(cb >> 8);
    h[2] = uint8_t(y1 >> 8);
    h[3] = uint8_t(cr >> 8);
    *low_bits(row, j) = uint8_t(((y0 >> 6) & 3) | ((cb >> 6) & 3) << 2 | ((y1 >> 6) & 3) << 4 | ((cr >> 6) & 3) << 6);
}

// f(row index, pairs) for every row of a picture with whole pairs.
template <class F>
void for_each_row(int32_t w, int32_t h, F&& f) {
    if (h < 1 || w < 2) return;
    for (int32_t r = 0; r < h; ++r) f(r, w / 2);
}

}  // namespace

void fill_yuyv10s_black(uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    for_each_row(w, h, [&](int32_t r, int32_t pairs) {
        uint8_t* row = row_at(d, ds, r);
        // The shift by 6 turns 10-bit levels into the 16-bit scale pack_pair expects: 512 << 6 is
        // 32768, stored as high byte 128 with low bits 0.
        for (int32_t j = 0; j < pairs; ++j) pack_pair(row, j, 64 << 6, 512 << 6, 64 << 6, 512 << 6);
    });
}

void gray16_to_yuyv10s(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    for_each_row(w, h, [&](int32_t r, int32_t pairs) {
        const uint8_t* src = row_at(s, ss, r);
        uint8_t* row = row_at(d, ds, r);
        for (int32_t j = 0; j < pairs; ++j)
            pack_pair(row, j, sample16(src, 2 * j), 32768, sample16(src, 2 * j + 1), 32768);
    });
}

void yuyv10s_to_p216(const uint8_t* s, int32_t ss, uint8_t* dy, int32_t dys, uint8_t* dc, int32_t dcs, int32_t w,
                     int32_t h) {
    for_each_row(w, h, [&](int32_t r, int32_t pairs) {
        const uint8_t* src = row_at(s, ss, r);
        uint8_t* y = row_at(dy, dys, r);
        uint8_t* c = row_at(dc, dcs, r);
        for (int32_t j = 0; j < pairs; ++j) {
            const uint8_t* hi = high_bytes(src, j);
            const uint32_t lo = *low_bits(src, j);
            // The two low bits land in bits 7-6 and bits 5-0 stay zero: high byte 0xAB with low
            // bits 3 gives 0xABC0.
            put_sample16(y, 2 * j, uint32_t(hi[0]) << 8 | (lo & 3) << 6);
            put_sample16(c, 2 * j, uint32_t(hi[1]) << 8 | ((lo >> 2) & 3) << 6);
            put_sample16(y, 2 * j + 1, uint32_t(hi[2]) << 8 | ((lo >> 4) & 3) << 6);
            // Cr's low bits already sit at bits 7-6 of the shared byte, so a mask is enough.
            put_sample16(c, 2 * j + 1, uint32_t(hi[3]) << 8 | (lo & 192));
        }
    });
}

void yuyv10s_to_uyvy(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    for_each_row(w, h, [&](int32_t r, int32_t pairs) {
        const uint8_t* src = row_at(s, ss, r);
        uint8_t* dst = row_at(d, ds, r);
        for (int32_t j = 0; j < pairs; ++j) {
            const uint8_t* hi = high_bytes(src, j);
            // UYVY wants Cb, Y0, Cr, Y1, so each luma byte trades places with the chroma byte
            // after it.
            dst[4 * j] = hi[1];
            dst[4 * j + 1] = hi[0];
            dst[4 * j + 2] = hi[3];
            dst[4 * j + 3] = hi[2];
        }
    });
}

void p216_to_yuyv10s(const uint8_t* y, int32_t ys, const uint8_t* c, int32_t cs, uint8_t* d, int32_t ds, int32_t w,
                     int32_t h) {
    for_each_row(w, h, [&](int32_t r, int32_t pairs) {
        const uint8_t* yr = row_at(y, ys, r);
        const uint8_t* cr = row_at(c, cs, r);
        uint8_t* row = row_at(d, ds, r);
        for (int32_t j = 0; j < pairs; ++j)
            pack_pair(row, j, sample16(yr, 2 * j), sample16(cr, 2 * j), sample16(yr, 2 * j + 1),
                      sample16(cr, 2 * j + 1));
    });
}

void pa16_to_yuyv10s(const uint8_t* y, int32_t ys, const uint8_t* c, int32_t cs, const uint8_t* a, int32_t as,
                     uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    for_each_row(w, h, [&](int32_t r, int32_t pairs) {
        const uint8_t* yr = row_at(y, ys, r);
        const uint8_t* cr = row_at(c, cs, r);
        const uint8_t* ar = row_at(a, as, r);
        uint8_t* row = row_at(d, ds, r);
        for (int32_t j = 0; j < pairs; ++j) {
            // Alpha is applied at 16 bits, before pack_pair cuts the products to 10.
            const uint32_t a0 = sample16(ar, 2 * j), a1 = sample16(ar, 2 * j + 1);
            // Both chroma samples take the left pixel's alpha.
            pack_pair(row, j, premultiply_luma16(sample16(yr, 2 * j), a0), premultiply_chroma16(sample16(cr, 2 * j), a0),
                      premultiply_luma16(sample16(yr, 2 * j + 1), a1), premultiply_chroma16(sample16(cr, 2 * j + 1), a0));
        }
    });
}

}  // namespace vyn::convert
