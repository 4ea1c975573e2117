/*
 * Routes the public 8-bit YUV to RGB conversions through one table of function pointers chosen for
 * the running CPU. The first call builds the table from the CPU's feature mask and later calls
 * reuse it. Arguments pass on unchanged, so size checks and odd widths are left to the table's
 * functions.
 */
#include "convert/yuv_rgb_kernels.h"

#include "convert/kernel_dispatch.h"
#include "convert/yuv_rgb_kernels_impl.h"

namespace vyn::convert {

yuv_rgb_kernels yuv_rgb_kernels_portable() { return yuv_rgb::table(); }

yuv_rgb_kernels make_yuv_rgb_kernels(uint32_t mask) {
#if defined(__x86_64__) || defined(__i386__)
    // The list carries no labels, so a builder's position alone tells which one it is.
    return pick_build<yuv_rgb_kernels>(
        mask, {yuv_rgb_kernels_portable, yuv_rgb_kernels_sse41, yuv_rgb_kernels_avx2, yuv_rgb_kernels_avx512});
#else
    // The SIMD builders are declared only for x86; null entries keep the four positions.
    return pick_build<yuv_rgb_kernels>(mask, {yuv_rgb_kernels_portable, nullptr, nullptr, nullptr});
#endif
}

const yuv_rgb_kernels& active_yuv_rgb_kernels() {
    // A local static is initialised once, even when several threads make the first call together.
    static const yuv_rgb_kernels table = make_yuv_rgb_kernels(cpu::features());
    return table;
}

// A zero luma stride or a width below 2 writes nothing.
void i420_to_bgra_709(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                      uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_yuv_rgb_kernels().i420_to_bgra_709(y, ys, u, us, v, vs, d, ds, w, h);
}
void i420_to_rgba_709(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                      uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_yuv_rgb_kernels().i420_to_rgba_709(y, ys, u, us, v, vs, d, ds, w, h);
}
void yuva422p_to_bgra_709(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                          const uint8_t* a, int32_t as, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_yuv_rgb_kernels().yuva422p_to_bgra_709(y, ys, u, us, v, vs, a, as, d, ds, w, h);
}
void yuva422p_to_rgba_709(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                          const uint8_t* a, int32_t as, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_yuv_rgb_kernels().yuva422p_to_rgba_709(y, ys, u, us, v, vs, a, as, d, ds, w, h);
}
// Whole pairs only: a count of 5 writes 16 bytes, pixels 0 to 3.
void yuva422p_to_bgra_709_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a, uint8_t* d,
                              int32_t n) {
    active_yuv_rgb_kernels().yuva422p_to_bgra_709_row(y, u, v, a, d, n);
}
void yuva422p_to_rgba_709_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a, uint8_t* d,
                              int32_t n) {
    active_yuv_rgb_kernels().yuva422p_to_rgba_709_row(y, u, v, a, d, n);
}
// Differs from the 709 BGRA row only in its chroma weights.
void yuva422p_to_bgra_601_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a, uint8_t* d,
                              int32_t n) {
    active_yuv_rgb_kernels().yuva422p_to_bgra_601_row(y, u, v, a, d, n);
}

}  // namespace vyn::convert
