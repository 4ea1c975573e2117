#pragma once
// Inverse transform and DC fill of decoded Tavicor blocks.
//
// A block is 64 coefficients in raster order inside a storage of
// tqc_block_stride values; the transform writes the samples back into the same
// storage: 8-bit samples as 64 bytes (row r at byte 8r), 16-bit samples (0..2047)
// as 64 u16 (row r at element 8r). Element 64 of the storage is a sink for
// coefficients that fall outside the block; the transform never reads it.
#include <cstdint>

namespace vyn::tavicor {

inline constexpr int tqc_block_stride = 72;

// Batch transforms: count blocks, their storages and their row masks (bit r set
// when row r holds an AC coefficient), and the 64 dequantisation weights.
using tqc_idct_batch_fn = void (*)(int count, int16_t* const* blocks, const uint32_t* masks,
                                   const uint16_t* weights);

void tqc_idct_blocks_8bit_portable(int count, int16_t* const* blocks, const uint32_t* masks,
                                   const uint16_t* weights);
void tqc_idct_blocks_16bit_portable(int count, int16_t* const* blocks, const uint32_t* masks,
                                    const uint16_t* weights);
#if defined(__x86_64__) || defined(__i386__)
void tqc_idct_blocks_8bit_sse41(int count, int16_t* const* blocks, const uint32_t* masks,
                                const uint16_t* weights);
void tqc_idct_blocks_16bit_sse41(int count, int16_t* const* blocks, const uint32_t* masks,
                                 const uint16_t* weights);
void tqc_idct_blocks_8bit_avx2(int count, int16_t* const* blocks, const uint32_t* masks, const uint16_t* weights);
void tqc_idct_blocks_16bit_avx2(int count, int16_t* const* blocks, const uint32_t* masks, const uint16_t* weights);
void tqc_idct_blocks_8bit_avx512(int count, int16_t* const* blocks, const uint32_t* masks, const uint16_t* weights);
void tqc_idct_blocks_16bit_avx512(int count, int16_t* const* blocks, const uint32_t* masks, const uint16_t* weights);
#endif

// One block, portable.
void tqc_idct_block_8bit(int16_t* block, uint32_t mask, const uint16_t* weights);
void tqc_idct_block_16bit(int16_t* block, uint32_t mask, const uint16_t* weights);

// Fill a block whose only coefficient is its DC; v is already clamped to 0..2047.
void tqc_fill_dc_8bit(int16_t* block, int v);
void tqc_fill_dc_16bit(int16_t* block, int v);

// Constants shared by the portable and vector transforms.
namespace idct_detail {
// (c1..c7) for each row: rows 0,4 / 1,7 / 2,6 / 3,5.
inline constexpr int32_t row_constants[4][7] = {
    {22725, 21407, 19266, 16384, 12873, 8867, 4520},
    {31521, 29692, 26722, 22725, 17855, 12299, 6270},
    {29692, 27969, 25172, 21407, 16819, 11585, 5906},
    {26722, 25172, 22654, 19266, 15137, 10426, 5315},
};
inline constexpr int row_group[8] = {0, 1, 2, 3, 0, 3, 2, 1};
inline constexpr int32_t rounders_8bit[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};
inline constexpr int32_t rounders_16bit[8] = {8192, 449, 282, 150, 0, 15, 64, 64};
inline constexpr int16_t t1 = 6518, t2 = 13573, t3 = -10873, s = 11585;

// T[k][j]: weight of input k for even/odd output j (0..3) of row group g.
constexpr int32_t coef(int g, int k, int j) {
    const int32_t* c = row_constants[g];  // c[0] = c1 ... c[6] = c7
    const int32_t c1 = c[0], c2 = c[1], c3 = c[2], c4 = c[3], c5 = c[4], c6 = c[5], c7 = c[6];
    const int32_t t[8][4] = {
        {c4, c4, c4, c4},   {c1, c3, c5, c7},   {c2, c6, -c6, -c2}, {c3, -c7, -c1, -c5},
        {c4, -c4, -c4, c4}, {c5, -c1, c7, c3}, {c6, -c2, c2, -c6}, {c7, -c5, c3, -c1},
    };
    return t[k][j];
}

// Rows 2..7 without codes are their row constants: x2 = k, the others 0, with
// floor(k * t2 / 32768) = 0. Put into the column pass, e1 = o3 = o4 = 0, e2 = k
// and o2 = x1, which leaves the short column pass of blocks coded in rows 0..1.
// The k of that pass, or -1 when the rounders make the shortcut inexact.
// Static: vector files use it, and must not share a copy built with another instruction set.
static constexpr int16_t top_rows_constant(bool eight_bit) {
    const int32_t* rounders = eight_bit ? rounders_8bit : rounders_16bit;
    for (int r = 3; r < 8; ++r)
        if (rounders[r] >> 11) return -1;
    return (rounders[2] >> 11) * t2 >> 15 ? -1 : static_cast<int16_t>(rounders[2] >> 11);
}
static_assert(top_rows_constant(true) >= 0 && top_rows_constant(false) >= 0);
}  // namespace idct_detail

}  // namespace vyn::tavicor
