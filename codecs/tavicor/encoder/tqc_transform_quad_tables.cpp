// Row-pass multipliers of the four-block AVX-512 transform, from the row coefficients (built
// here, outside the AVX-512 files, as they need the library's maths).
#include "codecs/tavicor/encoder/tqc_transform.h"
#include "codecs/tavicor/encoder/tqc_transform_quad.h"

namespace {

struct builder {
    tqc_quad_row_multipliers t;
    builder() : t{} {
        const int16_t* coef = tqc_fdct_row_coefficients();  // [v][u][x]
        for (int v = 0; v < 8; ++v)
            for (int a = 0; a < 2; ++a)
                for (int m = 0; m < 2; ++m)
                    for (int lane = 0; lane < 4; ++lane)
                        for (int q = 0; q < 4; ++q)
                            for (int h = 0; h < 2; ++h) {
                                const int u = tqc_quad::slot_u[a][q], x = tqc_quad::e_column[2 * tqc_quad::e_dword(u, m) + h];
                                t.w[v][2 * a + m][8 * lane + 2 * q + h] = coef[(v * 8 + u) * 8 + x];
                            }
    }
};

}  // namespace

const tqc_quad_row_multipliers& tqc_quad_row_pass() {
    static const builder b;
    return b.t;
}
