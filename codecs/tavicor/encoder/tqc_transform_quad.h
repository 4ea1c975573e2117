#pragma once
// Layout of the AVX-512 forward transform that takes four blocks a register (one 128-bit lane
// each), shared by the kernels and the portable code that builds their row-pass multipliers.
//
// After the vertical pass a register holds one row of four blocks. The row pass makes of each
// lane its mirrored sums and differences, E = (s0 s1 s2 s3 d3 d2 d1 d0) with s_x = t_x + t_7-x and
// d_x = t_x - t_7-x (even columns of the output take the sums, odd ones the differences), and
// gives each output two multiply-adds of word pairs of E broadcast to its dword.
#include <cstdint>

namespace tqc_quad {

// Column x of word w of E.
inline constexpr uint8_t e_column[8] = {0, 1, 2, 3, 3, 2, 1, 0};
// Output column u in dword q of a lane of accumulator a (0 or 1).
inline constexpr uint8_t slot_u[2][4] = {{0, 2, 1, 3}, {4, 6, 5, 7}};
// Dword of E the multiply-add m (0 or 1) of output column u takes.
constexpr int e_dword(int u, int m) { return (u & 1 ? 2 : 0) + m; }

}  // namespace tqc_quad

// [v][2a + m]: the multipliers of multiply-add m of accumulator a for row v, alike in all lanes.
struct tqc_quad_row_multipliers {
    alignas(64) int16_t w[8][4][32];
};
const tqc_quad_row_multipliers& tqc_quad_row_pass();
