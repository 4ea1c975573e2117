/*
 * Routes 8-bit I420 and planar 4:2:2 to BGRA and RGBA conversions to the build that suits the
 * running processor. The functions ending in _601 go straight to this family's table, which is
 * filled once from the processor's feature mask. The selectors without that ending read a
 * colour-space number and may go instead to one of two BT.709 tables kept by other families. The
 * single-row entry at the end uses no table.
 */
#include "convert/yuv_rgb_601_kernels.h"

#include "convert/decoded_rgb_kernels.h"
#include "convert/kernel_dispatch.h"
#include "convert/yuv_rgb_601_kernels_impl.h"

namespace vyn::convert {

yuv_rgb_601_kernels yuv_rgb_601_kernels_portable() { return yuv_rgb_601::table(); }

// Builds a fresh table for the given mask; active_yuv_rgb_601_kernels() keeps the one that the
// conversions use.
yuv_rgb_601_kernels make_yuv_rgb_601_kernels(uint32_t mask) {
#if defined(__x86_64__) || defined(__i386__)
    // The list runs from the portable build to the widest, the same order as in
    // make_uyvy_unpack_kernels.
    return pick_build<yuv_rgb_601_kernels>(mask, {yuv_rgb_601_kernels_portable, yuv_rgb_601_kernels_sse41,
                                                  yuv_rgb_601_kernels_avx2, yuv_rgb_601_kernels_avx512});
#else
    return pick_build<yuv_rgb_601_kernels>(mask, {yuv_rgb_601_kernels_portable, nullptr, nullptr, nullptr});
#endif
}

const yuv_rgb_601_kernels& active_yuv_rgb_601_kernels() {
    // Later calls reuse this table, so the feature mask is read only once; concurrent first calls
    // are serialised by the language.
    static const yuv_rgb_601_kernels table = make_yuv_rgb_601_kernels(cpu::features());
    return table;
}

void i420_to_bgra_601(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                      uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_yuv_rgb_601_kernels().i420_to_bgra_601(y, ys, u, us, v, vs, d, ds, w, h);
}
void i420_to_rgba_601(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                      uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_yuv_rgb_601_kernels().i420_to_rgba_601(y, ys, u, us, v, vs, d, ds, w, h);
}
// Shares the I420 signature, but u and v hold a chroma row for every luma row, so passing I420
// planes here would read past their half-height chroma.
void yuv422p_to_bgra_601(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                         uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_yuv_rgb_601_kernels().yuv422p_to_bgra_601(y, ys, u, us, v, vs, d, ds, w, h);
}
void yuv422p_to_rgba_601(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                         uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_yuv_rgb_601_kernels().yuv422p_to_rgba_601(y, ys, u, us, v, vs, d, ds, w, h);
}

// Only the chosen side of the conditional runs, so a 601 call never sets up the BT.709 table. Both
// members must have the same function pointer type for the one argument list to serve either. A
// color_space of 0 takes BT.709.
void i420_to_bgra(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                  uint8_t* d, int32_t ds, int32_t w, int32_t h, int32_t color_space) {
    (color_space == 601 ? active_yuv_rgb_601_kernels().i420_to_bgra_601
                        : active_yuv_rgb_kernels().i420_to_bgra_709)(y, ys, u, us, v, vs, d, ds, w, h);
}
void i420_to_rgba(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                  uint8_t* d, int32_t ds, int32_t w, int32_t h, int32_t color_space) {
    (color_space == 601 ? active_yuv_rgb_601_kernels().i420_to_rgba_601
                        : active_yuv_rgb_kernels().i420_to_rgba_709)(y, ys, u, us, v, vs, d, ds, w, h);
}
// The BT.709 member for planar 4:2:2 lives in the decoded_rgb table, not in the yuv_rgb table that
// serves I420.
void yuv422p_to_bgra(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                     uint8_t* d, int32_t ds, int32_t w, int32_t h, int32_t color_space) {
    (color_space == 601 ? active_yuv_rgb_601_kernels().yuv422p_to_bgra_601
                        : active_decoded_rgb_kernels().yuv422p_to_bgra_709)(y, ys, u, us, v, vs, d, ds, w, h);
}
void yuv422p_to_rgba(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                     uint8_t* d, int32_t ds, int32_t w, int32_t h, int32_t color_space) {
    (color_space == 601 ? active_yuv_rgb_601_kernels().yuv422p_to_rgba_601
                        : active_decoded_rgb_kernels().yuv422p_to_rgba_709)(y, ys, u, us, v, vs, d, ds, w, h);
}

// Calls the row function directly, without choosing a build by processor. n counts pixels, not
// pairs: n = 7 converts 3 pairs, which is 6 pixels or 24 destination bytes.
void yuv422p_row_to_rgb(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, int32_t n) {
    yuv422p_to_bgra_601_row(y, u, v, d, n);
}

}  // namespace vyn::convert
