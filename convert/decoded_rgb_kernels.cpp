/*
 * Sends conversions of decoded YUV pictures to RGB through a table of kernels chosen for the
 * processor. The first conversion builds the table from the CPU's features, and later ones reuse
 * it, so callers need no setup call. Most functions only forward their arguments to the table
 * entry of the same name. The last two choose by colour space between this table and the one
 * behind active_yuv_rgb_kernels().
 */
#include "convert/decoded_rgb_kernels.h"

#include "convert/decoded_rgb_kernels_impl.h"
#include "convert/kernel_dispatch.h"

namespace vyn::convert {

decoded_rgb_kernels decoded_rgb_kernels_portable() { return decoded_rgb::table(); }

// The feature mask is a parameter, so a table can also be built for a feature set other than the
// one cpu::features() reports.
decoded_rgb_kernels make_decoded_rgb_kernels(uint32_t mask) {
#if defined(__x86_64__) || defined(__i386__)
    // The list holds functions, not finished tables, and its order runs from portable to AVX-512.
    // A new build must keep to these positions.
    return pick_build<decoded_rgb_kernels>(mask, {decoded_rgb_kernels_portable, decoded_rgb_kernels_sse41,
                                                  decoded_rgb_kernels_avx2, decoded_rgb_kernels_avx512});
#else
    // Other processors have just the portable build; the null entries keep the list at the same
    // four slots.
    return pick_build<decoded_rgb_kernels>(mask, {decoded_rgb_kernels_portable, nullptr, nullptr, nullptr});
#endif
}

const decoded_rgb_kernels& active_decoded_rgb_kernels() {
    // A local static is initialised once even when several threads arrive together, and the
    // reference stays valid because the table is never replaced.
    static const decoded_rgb_kernels table = make_decoded_rgb_kernels(cpu::features());
    return table;
}

void yuv422p_to_bgra_709(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                         uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_decoded_rgb_kernels().yuv422p_to_bgra_709(y, ys, u, us, v, vs, d, ds, w, h);
}
void yuv422p_to_rgba_709(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                         uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_decoded_rgb_kernels().yuv422p_to_rgba_709(y, ys, u, us, v, vs, d, ds, w, h);
}
// The row forms take no strides: n is the length of one row, and a caller with several rows
// advances the pointers itself.
void yuv422p_to_bgra_709_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t n) {
    active_decoded_rgb_kernels().yuv422p_to_bgra_709_row(y, u, v, d, n);
}
void yuv422p_to_rgba_709_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t n) {
    active_decoded_rgb_kernels().yuv422p_to_rgba_709_row(y, u, v, d, n);
}
void yuv422p_to_bgra_601_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t n) {
    active_decoded_rgb_kernels().yuv422p_to_bgra_601_row(y, u, v, d, n);
}
void yuva422p_to_bgra_601(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                          const uint8_t* a, int32_t as, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_decoded_rgb_kernels().yuva422p_to_bgra_601(y, ys, u, us, v, vs, a, as, d, ds, w, h);
}
void yuva422p_to_rgba_601(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                          const uint8_t* a, int32_t as, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_decoded_rgb_kernels().yuva422p_to_rgba_601(y, ys, u, us, v, vs, a, as, d, ds, w, h);
}
void yuv420p10_to_bgra_2020(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                            uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_decoded_rgb_kernels().yuv420p10_to_bgra_2020(y, ys, u, us, v, vs, d, ds, w, h);
}
void yuv420p10_to_rgba_2020(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                            uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_decoded_rgb_kernels().yuv420p10_to_rgba_2020(y, ys, u, us, v, vs, d, ds, w, h);
}
// One interleaved chroma pointer and its stride replace the separate U and V pairs of the planar
// functions.
void p010_to_bgra_2020(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* d, int32_t ds, int32_t w,
                       int32_t h) {
    active_decoded_rgb_kernels().p010_to_bgra_2020(y, ys, uv, uvs, d, ds, w, h);
}
void p010_to_rgba_2020(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* d, int32_t ds, int32_t w,
                       int32_t h) {
    active_decoded_rgb_kernels().p010_to_rgba_2020(y, ys, uv, uvs, d, ds, w, h);
}

// Only 601 selects BT.601; every other value, 2020 included, gets BT.709. The conditional
// evaluates just the chosen side, so the other table is not touched by the call.
void yuva422p_to_bgra(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                      const uint8_t* a, int32_t as, uint8_t* d, int32_t ds, int32_t w, int32_t h,
                      int32_t colour_space) {
    (colour_space == 601 ? active_decoded_rgb_kernels().yuva422p_to_bgra_601
                         : active_yuv_rgb_kernels().yuva422p_to_bgra_709)(y, ys, u, us, v, vs, a, as, d, ds, w, h);
}
// The choice must stay the same as in yuva422p_to_bgra, or one picture would get different colours
// depending on the byte order asked for.
void yuva422p_to_rgba(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                      const uint8_t* a, int32_t as, uint8_t* d, int32_t ds, int32_t w, int32_t h,
                      int32_t colour_space) {
    (colour_space == 601 ? active_decoded_rgb_kernels().yuva422p_to_rgba_601
                         : active_yuv_rgb_kernels().yuva422p_to_rgba_709)(y, ys, u, us, v, vs, a, as, d, ds, w, h);
}

}  // namespace vyn::convert
