#pragma once
// Forward 8x8 DCT with quantisation, and the zigzag scan with its zero mask.
//
// The DCT is a separable fixed-point transform: a vertical pass of butterflies in 16-bit
// arithmetic (Q15 multipliers, products (x * c) >> 15, no rounding), then per output row v eight
// 32-bit dot products with round(S_v * k_u * cos((2x + 1) u pi / 16)), shifted right by 16 and
// rounded away by (r + 8) >> 4 ((r + 6) >> 4 at (0,0), (0,4), (4,0), (4,4)). The result is the
// orthonormal DCT divided by 8 (so the DC is the mean sample); quantised as
// (F * recip[k] + 16384) >> 15 with 16-bit saturation, k the raster index.
#include <cstdint>

using tqc_fdct_quantize_kernel = void (*)(int16_t* block, const uint16_t* reciprocals);
// Reorders a block in place into zigzag order; bit 63 - p of the result is set when position p is 0.
using tqc_zigzag_kernel = uint64_t (*)(int16_t* block);

// Transform, quantise and scan two blocks at once; the zero masks as tqc_zigzag_kernel's.
using tqc_fdct_zigzag_pair_kernel = void (*)(int16_t* a, int16_t* b, const uint16_t* reciprocals, uint64_t* zero_a, uint64_t* zero_b);

struct tqc_macroblock_state;

struct tqc_transform_kernels {
    tqc_fdct_quantize_kernel fdct_quantize;
    tqc_zigzag_kernel zigzag;
    tqc_fdct_zigzag_pair_kernel pair;  // null where there is no paired form
    // The whole of tqc_transform_macroblock in one kernel; null where that one serves.
    void (*macroblock)(tqc_macroblock_state* state, uint32_t mode);
};

// Picks the kernels for the CPU flags (vyn::cpu bits; vector_unit allows the vector forms).
tqc_transform_kernels tqc_select_transform_kernels(uint32_t flags);

// Horizontal-pass coefficients, [v][u][x].
const int16_t* tqc_fdct_row_coefficients();

void tqc_fdct_quantize_portable(int16_t* block, const uint16_t* reciprocals);
uint64_t tqc_zigzag_block_portable(int16_t* block);

void tqc_fdct_quantize_sse41(int16_t* block, const uint16_t* reciprocals);
uint64_t tqc_zigzag_block_sse41(int16_t* block);
void tqc_fdct_quantize_avx2(int16_t* block, const uint16_t* reciprocals);
void tqc_fdct_quantize_zigzag_pair_avx2(int16_t* a, int16_t* b, const uint16_t* reciprocals, uint64_t* zero_a, uint64_t* zero_b);
void tqc_transform_macroblock_avx2(tqc_macroblock_state* state, uint32_t mode);
// Four blocks a register; for processors with vyn::cpu::avx512.
void tqc_transform_macroblock_avx512(tqc_macroblock_state* state, uint32_t mode);

// Quantiser reciprocals for a quality (51..99): entry k = min(32767, floor(r * 32768 + 0.5)) with
// r = 32 / (2 (100 - q) M[k]) rounded to single precision; entry 0 is 32767, or 4096 in the
// short-DC mode. `single` (may be null) receives the single-precision r values (r[0] = 1).
void tqc_build_reciprocals(uint16_t* reciprocals, int32_t quality, bool short_dc, float* single = nullptr);
