// Portable forward DCT, quantisation and zigzag; the reference for the vector forms.
#include <algorithm>
#include <cmath>

#include "codecs/tavicor/common/tqc_bitstream.h"
#include "codecs/tavicor/encoder/tqc_transform.h"
#include "core/cpu/cpu_features.h"

namespace {

// Turns an 8x8 block into quantised DCT coefficients in fixed point and then scans them, each step
// overwriting the block it is given. Columns go first into a 16-bit temporary; the row pass then
// applies multipliers that also carry the scaling the columns left out. Quantisation takes its
// reciprocals in raster order, so it has to come before the scan. Kernels are chosen from CPU
// flags, with these functions as the fallback.
constexpr int16_t tg1 = 6518, tg2 = 13573, cos4 = 23170, tg3m1 = -10873;

// Sums wrap as 16-bit vector adds do instead of saturating: 40000 becomes -25536.
inline int16_t w16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
inline int16_t sat16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
inline int16_t mul15(int16_t x, int16_t c) { return sat16((int32_t(x) * c) >> 15); }

struct row_table {
    int16_t c[8][8][8];
    row_table() {
        // Row factors the column pass omits, which lets it work with tangents: 22725 is 16384 *
        // sqrt(2) * cos(pi / 16). The largest product below is about 31520, so it fits int16_t.
        const double scale[8] = {16384, 22725, 21407, 19266, 16384, 19266, 21407, 22725};
        const double pi = 3.14159265358979323846;
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u)
                for (int x = 0; x < 8; ++x)
                    c[v][u][x] = static_cast<int16_t>(std::lround(scale[v] * (u ? std::sqrt(2.0) : 1.0) * std::cos((2 * x + 1) * u * pi / 16)));
    }
};

}  // namespace

const int16_t* tqc_fdct_row_coefficients() {
    static const row_table table;
    return &table.c[0][0][0];
}

void tqc_fdct_quantize_portable(int16_t* b, const uint16_t* recip) {
    int16_t t[64];
    for (int c = 0; c < 8; ++c) {
        const int16_t *x = b + c;
        const int16_t tp07 = w16(x[0] + x[56]), tm07 = w16(x[0] - x[56]);
        const int16_t tp16 = w16(x[8] + x[48]), tm16 = w16(x[8] - x[48]);
        const int16_t tp25 = w16(x[16] + x[40]), tm25 = w16(x[16] - x[40]);
        const int16_t tp34 = w16(x[24] + x[32]), tm34 = w16(x[24] - x[32]);
        const int16_t tp0734 = w16(tp07 + tp34), tm0734 = w16(tp07 - tp34);
        const int16_t tp1625 = w16(tp16 + tp25), tm1625 = w16(tp16 - tp25);
        t[0 * 8 + c] = w16(tp0734 + tp1625);
        t[4 * 8 + c] = w16(tp0734 - tp1625);
        t[2 * 8 + c] = w16(tm0734 + mul15(tm1625, tg2));
        t[6 * 8 + c] = w16(mul15(tm0734, tg2) - tm1625);
        const int16_t tp65 = mul15(w16(tm16 + tm25), cos4), tm65 = mul15(w16(tm16 - tm25), cos4);
        const int16_t tp765 = w16(tm07 + tp65), tm765 = w16(tm07 - tp65);
        const int16_t tp465 = w16(tm34 + tm65), tm465 = w16(tm34 - tm65);
        t[1 * 8 + c] = w16(tp765 + mul15(tp465, tg1));
        t[7 * 8 + c] = w16(mul15(tp765, tg1) - tp465);
        // tan(3 pi / 16) x = x + x * (tan(3 pi / 16) - 1)
        t[5 * 8 + c] = w16(tm465 + w16(tm765 + mul15(tm765, tg3m1)));
        t[3 * 8 + c] = w16(tm765 - w16(tm465 + mul15(tm465, tg3m1)));
    }
    const int16_t* coef = tqc_fdct_row_coefficients();
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            int32_t dot = 0;
            for (int x = 0; x < 8; ++x) dot += int32_t(t[v * 8 + x]) * coef[(v * 8 + u) * 8 + x];
            // Where row and column are both 0 or 4, a fraction needs 10/16 to round up: 9 gives 15
            // >> 4 = 0 here but 17 >> 4 = 1 elsewhere.
            const int32_t round = ((v & 3) == 0 && (u & 3) == 0) ? 6 : 8;
            const int16_t f = sat16(((dot >> 16) + round) >> 4);
            const int k = v * 8 + u;
            b[k] = sat16((int32_t(f) * recip[k] + 16384) >> 15);
        }
}

uint64_t tqc_zigzag_block_portable(int16_t* b) {
    int16_t z[64];
    uint64_t zero = 0;
    for (int p = 0; p < 64; ++p) {
        z[p] = b[tqc_zigzag[p]];
        // Scan position 0 lands in bit 63 and a set bit means a zero coefficient, so an all-zero
        // block returns all ones.
        if (z[p] == 0) zero |= uint64_t(1) << (63 - p);
    }
    std::copy(z, z + 64, b);
    return zero;
}

void tqc_build_reciprocals(uint16_t* recip, int32_t quality, bool short_dc, float* single) {
    // quality must stay below 100 to keep the divisor positive. At 50, a matrix entry of 16 gives
    // 32 / 1600 = 0.02 and a reciprocal of 655.
    const double d = 2.0 * (100 - quality);
    recip[0] = short_dc ? 4096 : 32767;
    if (single) single[0] = 1.0f;
    for (int k = 1; k < 64; ++k) {
        const float r = static_cast<float>(32.0 / (d * tqc_intra_matrix[k]));
        if (single) single[k] = r;
        // Capped so that it stays positive when vector code multiplies it as a signed word; single
        // keeps the uncapped value.
        recip[k] = static_cast<uint16_t>(std::min(32767.0, std::floor(double(r) * 32768.0 + 0.5)));
    }
}

tqc_transform_kernels tqc_select_transform_kernels(uint32_t flags) {
#if defined(__x86_64__)
    if ((flags & vyn::cpu::vector_unit) && (flags & vyn::cpu::avx512))
        return {tqc_fdct_quantize_avx2, tqc_zigzag_block_sse41, tqc_fdct_quantize_zigzag_pair_avx2, tqc_transform_macroblock_avx512};
    if ((flags & vyn::cpu::vector_unit) && (flags & vyn::cpu::avx2)) return {tqc_fdct_quantize_avx2, tqc_zigzag_block_sse41, tqc_fdct_quantize_zigzag_pair_avx2, tqc_transform_macroblock_avx2};
    // The null entries mean this level has no pair or macroblock kernel, so callers have to test
    // for them.
    if ((flags & vyn::cpu::vector_unit) && (flags & vyn::cpu::sse41)) return {tqc_fdct_quantize_sse41, tqc_zigzag_block_sse41, nullptr, nullptr};
#endif
    return {tqc_fdct_quantize_portable, tqc_zigzag_block_portable, nullptr, nullptr};
}
