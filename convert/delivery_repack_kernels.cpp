/*
 * Routes each public delivery repack call through one table of function pointers. The first call
 * through any wrapper builds that table from the CPU's feature mask, and later calls reuse it, so
 * the choice of build is made once per process. The wrappers pass their arguments on unchanged and
 * check nothing; empty sizes and odd widths are dealt with in the picture walks behind the
 * pointers.
 */
#include "convert/delivery_repack_kernels.h"

#include "convert/delivery_repack_kernels_impl.h"
#include "convert/kernel_dispatch.h"

namespace vyn::convert {

delivery_repack_kernels delivery_repack_kernels_portable() { return delivery::table(); }

// Returns a table by value, so asking for another mask leaves the active table as it was.
delivery_repack_kernels make_delivery_repack_kernels(uint32_t mask) {
#if defined(__x86_64__) || defined(__i386__)
    // The builders stand in the order portable, SSE4.1, AVX2, AVX-512; the other branch keeps the
    // same four places, with null for the builds that exist only on x86.
    return pick_build<delivery_repack_kernels>(mask, {delivery_repack_kernels_portable, delivery_repack_kernels_sse41,
                                                      delivery_repack_kernels_avx2, delivery_repack_kernels_avx512});
#else
    return pick_build<delivery_repack_kernels>(mask, {delivery_repack_kernels_portable, nullptr, nullptr, nullptr});
#endif
}

const delivery_repack_kernels& active_delivery_repack_kernels() {
    // A function-local static is initialised once even when several threads arrive together, and
    // being const it can then be read without a lock.
    static const delivery_repack_kernels table = make_delivery_repack_kernels(cpu::features());
    return table;
}

void p216_to_uyvy(const uint8_t* y, int32_t ys, const uint8_t* c, int32_t cs, uint8_t* d, int32_t ds, int32_t w,
                  int32_t h) {
    active_delivery_repack_kernels().p216_to_uyvy(y, ys, c, cs, d, ds, w, h);
}
void plane_u16_to_u8(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_delivery_repack_kernels().plane_u16_to_u8(s, ss, d, ds, w, h);
}
void yuv420p10_to_uyvy(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                       uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_delivery_repack_kernels().yuv420p10_to_uyvy(y, ys, u, us, v, vs, d, ds, w, h);
}
// One stride, ds, steps both destination planes. A 5 x 5 picture writes 4 luma bytes on each of 5
// rows and 4 chroma bytes on each of 2 rows.
void yuv420p10_to_nv12(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                       uint8_t* dy, uint8_t* duv, int32_t ds, int32_t w, int32_t h) {
    active_delivery_repack_kernels().yuv420p10_to_nv12(y, ys, u, us, v, vs, dy, duv, ds, w, h);
}
// Shifting by 6 fills the top of the word: 1023 becomes 65472, with the low six bits zero.
void yuv420p10_to_p216(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                       uint8_t* dy, int32_t dys, uint8_t* dc, int32_t dcs, int32_t w, int32_t h) {
    active_delivery_repack_kernels().yuv420p10_to_p216(y, ys, u, us, v, vs, dy, dys, dc, dcs, w, h);
}
void p010_to_uyvy(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* d, int32_t ds, int32_t w,
                  int32_t h) {
    active_delivery_repack_kernels().p010_to_uyvy(y, ys, uv, uvs, d, ds, w, h);
}
void p010_to_nv12(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* dy, uint8_t* duv, int32_t ds,
                  int32_t w, int32_t h) {
    active_delivery_repack_kernels().p010_to_nv12(y, ys, uv, uvs, dy, duv, ds, w, h);
}
void p010_to_p216(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* dy, int32_t dys, uint8_t* dc,
                  int32_t dcs, int32_t w, int32_t h) {
    active_delivery_repack_kernels().p010_to_p216(y, ys, uv, uvs, dy, dys, dc, dcs, w, h);
}
void yuv422p_to_uyvy(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                     uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_delivery_repack_kernels().yuv422p_to_uyvy(y, ys, u, us, v, vs, d, ds, w, h);
}
void i420_to_yuva444(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                     uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_delivery_repack_kernels().i420_to_yuva444(y, ys, u, us, v, vs, d, ds, w, h);
}

}  // namespace vyn::convert
