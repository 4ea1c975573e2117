/*
 * Sends each public repack call through a table of function pointers chosen for this processor.
 * The first call of active_repack_kernels() builds the table from cpu::features(), and later calls
 * read that same table. The wrappers add no checks and hand their arguments on unchanged, so the
 * caller must meet the header's rules on planes and sizes.
 */
#include "convert/repack_kernels.h"

#include "convert/kernel_dispatch.h"
#include "convert/repack_kernels_impl.h"

namespace vyn::convert {

repack_kernels repack_kernels_portable() { return repack::table(); }

repack_kernels make_repack_kernels(uint32_t mask) {
#if defined(__x86_64__) || defined(__i386__)
    // The entries run from the portable build to the widest instruction set; the other branch
    // keeps the same order.
    return pick_build<repack_kernels>(
        mask, {repack_kernels_portable, repack_kernels_sse41, repack_kernels_avx2, repack_kernels_avx512});
#else
    // The header declares the wider builds for x86 alone, so null pointers fill their places here.
    return pick_build<repack_kernels>(mask, {repack_kernels_portable, nullptr, nullptr, nullptr});
#endif
}

const repack_kernels& active_repack_kernels() {
    // A local static is initialised once even when several threads arrive together, so the table
    // needs no lock.
    static const repack_kernels table = make_repack_kernels(cpu::features());
    return table;
}

void i420_to_nv12(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                  uint8_t* dy, int32_t dys, uint8_t* duv, int32_t duvs, int32_t w, int32_t h) {
    // The table member shares the wrapper's name, but the call goes through its pointer and does
    // not recurse.
    active_repack_kernels().i420_to_nv12(y, ys, u, us, v, vs, dy, dys, duv, duvs, w, h);
}
void nv12_to_p216(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* dy, int32_t dys,
                  uint8_t* dc, int32_t dcs, int32_t w, int32_t h) {
    active_repack_kernels().nv12_to_p216(y, ys, uv, uvs, dy, dys, dc, dcs, w, h);
}
void plane_u8_to_u16(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_repack_kernels().plane_u8_to_u16(s, ss, d, ds, w, h);
}
void i420_to_uyvy(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                  uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_repack_kernels().i420_to_uyvy(y, ys, u, us, v, vs, d, ds, w, h);
}
void nv12_to_uyvy(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* d, int32_t ds, int32_t w,
                  int32_t h) {
    active_repack_kernels().nv12_to_uyvy(y, ys, uv, uvs, d, ds, w, h);
}
void uyvy_to_nv12(const uint8_t* s, int32_t ss, uint8_t* dy, int32_t dys, uint8_t* duv, int32_t duvs, int32_t w,
                  int32_t h) {
    active_repack_kernels().uyvy_to_nv12(s, ss, dy, dys, duv, duvs, w, h);
}
void alpha_plane_from_uyvy(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_repack_kernels().alpha_plane_from_uyvy(s, ss, d, ds, w, h);
}
void yuy2_to_uyvy(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_repack_kernels().yuy2_to_uyvy(s, ss, d, ds, w, h);
}
void ayuv_to_uyva(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t* a, int32_t as, int32_t w, int32_t h,
                  uint8_t* all_opaque) {
    active_repack_kernels().ayuv_to_uyva(s, ss, d, ds, a, as, w, h, all_opaque);
}

}  // namespace vyn::convert
