/*
 * Rebuilds 8x8 sample blocks from coefficients in place: it applies the weights, transforms the
 * rows with 32-bit sums, then the columns in 16-bit arithmetic, and clamps to 8-bit samples or to
 * 0..2047. Where a value wraps and where it saturates is part of the result, so those steps cannot
 * be swapped or widened without changing samples. Blocks with a single level can be filled
 * directly instead.
 */
#include "codecs/tavicor/decoder/tqc_idct.h"

#include <algorithm>
#include <cstring>

namespace vyn::tavicor {
namespace {

using namespace idct_detail;

// Keeps the low 16 bits: 40000 becomes -25536, where sat16 gives 32767.
inline int16_t wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }
inline int16_t sat16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }
// floor(x * c / 32768); never leaves 16 bits for the constants used.
inline int16_t mul_q15(int16_t x, int16_t c) { return static_cast<int16_t>((int32_t{x} * c) >> 15); }

// Row pass (rows in place, 16-bit), then the column pass; out receives the column
// results before the final shift.
void transform(const int16_t* block, uint32_t mask, const uint16_t* weights, const int32_t* rounders,
               int16_t out[64]) {
    int16_t rows[64];
    for (int r = 0; r < 8; ++r) {
        int16_t* y = rows + 8 * r;
        // A clear bit means the row's coefficients are not read, apart from the DC in row 0, so a
        // row holding anything else needs its bit set. The row becomes one constant: DC 100 gives
        // 800 plus the rounder's share.
        if (!(mask >> r & 1)) {
            const int16_t v = r == 0 ? wrap16(8 * int32_t{block[0]} + (rounders[0] >> 11)) : static_cast<int16_t>(rounders[r] >> 11);
            for (int c = 0; c < 8; ++c) y[c] = v;
            continue;
        }
        int16_t d[8];
        for (int c = 0; c < 8; ++c) {
            // The product wraps to 16 bits before the shift. Coefficient 3 with weight 80 gives
            // 240 >> 4 = 15.
            const int16_t p = wrap16(int32_t{block[8 * r + c]} * int32_t{weights[8 * r + c]});
            d[c] = static_cast<int16_t>(p >> 4);
        }
        const int g = row_group[r];
        // Even and odd terms are summed apart: their sum gives output j and their difference the
        // mirrored 7 - j, so four rounds fill eight outputs.
        for (int j = 0; j < 4; ++j) {
            // 32-bit sums that wrap like the vector unit's.
            uint32_t e = static_cast<uint32_t>(rounders[r]);
            uint32_t o = 0;
            for (int k = 0; k < 8; k += 2) e += static_cast<uint32_t>(coef(g, k, j) * int32_t{d[k]});
            for (int k = 1; k < 8; k += 2) o += static_cast<uint32_t>(coef(g, k, j) * int32_t{d[k]});
            y[j] = sat16(static_cast<int32_t>(e + o) >> 11);
            y[7 - j] = sat16(static_cast<int32_t>(e - o) >> 11);
        }
    }
    for (int c = 0; c < 8; ++c) {
        const int16_t x0 = rows[c], x1 = rows[8 + c], x2 = rows[16 + c], x3 = rows[24 + c];
        const int16_t x4 = rows[32 + c], x5 = rows[40 + c], x6 = rows[48 + c], x7 = rows[56 + c];
        const int16_t a = wrap16(x0 + x4), b = wrap16(x0 - x4);
        const int16_t e1 = wrap16(mul_q15(x2, t2) - x6), e2 = wrap16(mul_q15(x6, t2) + x2);
        const int16_t p = wrap16(b + e1), q = wrap16(b - e1), u = wrap16(a + e2), w = wrap16(a - e2);
        const int16_t o1 = wrap16(mul_q15(x1, t1) - x7), o2 = wrap16(mul_q15(x7, t1) + x1);
        // The plain x3 and x5 beside the products make the effective factor 1 + t3 / 32768.
        const int16_t o3 = wrap16(x3 - x5 + mul_q15(x3, t3)), o4 = wrap16(x3 + x5 + mul_q15(x5, t3));
        const int16_t f = wrap16(o1 - o3), g = wrap16(o2 + o4), h = wrap16(o2 - o4), i = wrap16(o1 + o3);
        // Doubling comes after the floor in mul_q15, so m and n are always even; doubling first
        // could give other values.
        const int16_t m = wrap16(2 * mul_q15(wrap16(h + i), s)), n = wrap16(2 * mul_q15(wrap16(h - i), s));
        out[c] = wrap16(g + u);
        out[8 + c] = wrap16(m + p);
        out[16 + c] = wrap16(n + q);
        out[24 + c] = wrap16(f + w);
        out[32 + c] = wrap16(w - f);
        out[40 + c] = wrap16(q - n);
        out[48 + c] = wrap16(p - m);
        out[56 + c] = wrap16(u - g);
    }
}

}  // namespace

void tqc_idct_block_8bit(int16_t* block, uint32_t mask, const uint16_t* weights) {
    int16_t out[64];
    transform(block, mask, weights, rounders_8bit, out);
    // The samples pack into the first 64 of the block's 128 bytes. The results sit in out, so
    // nothing unread is overwritten.
    uint8_t* dst = reinterpret_cast<uint8_t*>(block);
    for (int k = 0; k < 64; ++k) dst[k] = static_cast<uint8_t>(std::clamp(out[k] >> 6, 0, 255));
}

void tqc_idct_block_16bit(int16_t* block, uint32_t mask, const uint16_t* weights) {
    int16_t out[64];
    transform(block, mask, weights, rounders_16bit, out);
    // Keeps three more bits than the 8-bit path: 800 gives 100 here and 12 there.
    for (int k = 0; k < 64; ++k) block[k] = static_cast<int16_t>(std::clamp(out[k] >> 3, 0, 2047));
}

void tqc_idct_blocks_8bit_portable(int count, int16_t* const* blocks, const uint32_t* masks,
                                   const uint16_t* weights) {
    for (int i = 0; i < count; ++i) tqc_idct_block_8bit(blocks[i], masks[i], weights);
}

void tqc_idct_blocks_16bit_portable(int count, int16_t* const* blocks, const uint32_t* masks,
                                    const uint16_t* weights) {
    for (int i = 0; i < count; ++i) tqc_idct_block_16bit(blocks[i], masks[i], weights);
}

// memset stores only the low byte, so v must lie in 0..2047 to give its true level. Like the 8-bit
// transform, it fills 64 bytes.
void tqc_fill_dc_8bit(int16_t* block, int v) { std::memset(block, v >> 3, 64); }

// Stores v unshifted, on the same 0..2047 scale as the 16-bit transform, but without clamping.
void tqc_fill_dc_16bit(int16_t* block, int v) {
    for (int k = 0; k < 64; ++k) block[k] = static_cast<int16_t>(v);
}

}  // namespace vyn::tavicor
