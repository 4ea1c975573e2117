/*
 * Routes the public semi-planar 4:2:2 conversions through a table of function pointers chosen from
 * the CPU's feature mask. The first conversion called builds the table through
 * make_semi_planar_422_kernels, and later ones reuse it. The entry points forward their arguments
 * unchanged and check nothing, so empty and odd sizes are left to the kernels behind the table.
 */
#include "convert/semi_planar_422_kernels.h"

#include "convert/kernel_dispatch.h"
#include "convert/semi_planar_422_kernels_impl.h"

namespace vyn::convert {

semi_planar_422_kernels semi_planar_422_kernels_portable() { return semi_planar_422::table(); }

semi_planar_422_kernels make_semi_planar_422_kernels(uint32_t mask) {
#if defined(__x86_64__) || defined(__i386__)
    // The builders are passed as functions, listed from portable to the widest set; the other
    // branch keeps the same four positions and fills the x86 ones with nullptr, because those
    // builders are declared only for x86 targets.
    return pick_build<semi_planar_422_kernels>(mask, {semi_planar_422_kernels_portable, semi_planar_422_kernels_sse41,
                                                      semi_planar_422_kernels_avx2, semi_planar_422_kernels_avx512});
#else
    return pick_build<semi_planar_422_kernels>(mask, {semi_planar_422_kernels_portable, nullptr, nullptr, nullptr});
#endif
}

const semi_planar_422_kernels& active_semi_planar_422_kernels() {
    // A function-local static is initialised once even when several threads arrive together, so
    // callers share one table and may keep the reference.
    static const semi_planar_422_kernels table = make_semi_planar_422_kernels(cpu::features());
    return table;
}

void i420_to_nv16(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                  uint8_t* dy, int32_t dys, uint8_t* duv, int32_t duvs, int32_t w, int32_t h) {
    active_semi_planar_422_kernels().i420_to_nv16(y, ys, u, us, v, vs, dy, dys, duv, duvs, w, h);
}
void i420_chroma_to_p216(const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs, uint8_t* d, int32_t ds,
                         int32_t count, int32_t rows) {
    active_semi_planar_422_kernels().i420_chroma_to_p216(u, us, v, vs, d, ds, count, rows);
}
void nv12_chroma_to_p216(const uint8_t* uv, int32_t uvs, uint8_t* d, int32_t ds, int32_t row_bytes, int32_t rows) {
    active_semi_planar_422_kernels().nv12_chroma_to_p216(uv, uvs, d, ds, row_bytes, rows);
}
void yuv16_chroma_to_p216(const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs, uint8_t* d, int32_t ds,
                          int32_t count, int32_t rows) {
    active_semi_planar_422_kernels().yuv16_chroma_to_p216(u, us, v, vs, d, ds, count, rows);
}
void nv12_to_nv16(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* dy, int32_t dys,
                  uint8_t* duv, int32_t duvs, int32_t w, int32_t h) {
    active_semi_planar_422_kernels().nv12_to_nv16(y, ys, uv, uvs, dy, dys, duv, duvs, w, h);
}

}  // namespace vyn::convert
