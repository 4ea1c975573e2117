/*
 * Chooses one build of the UYVY unpacking loops for the running processor and routes the public
 * conversion functions through it. The first call to any of them fills a shared table from the
 * processor's feature mask; later calls only read it and jump through a member. Two functions also
 * pick between members, by colour-space number or by the expand flag.
 */
#include "convert/uyvy_unpack_kernels.h"

#include "convert/kernel_dispatch.h"
#include "convert/uyvy_unpack_kernels_impl.h"

namespace vyn::convert {

uyvy_unpack_kernels uyvy_unpack_kernels_portable() { return uyvy_unpack::table(); }

// Taking the mask as an argument lets a caller build a table for a chosen feature set without
// touching the shared one.
uyvy_unpack_kernels make_uyvy_unpack_kernels(uint32_t mask) {
#if defined(__x86_64__) || defined(__i386__)
    return pick_build<uyvy_unpack_kernels>(mask, {uyvy_unpack_kernels_portable, uyvy_unpack_kernels_sse41,
                                                  uyvy_unpack_kernels_avx2, uyvy_unpack_kernels_avx512});
#else
    // Off x86 the three wider builds are not declared, so null fills their places.
    return pick_build<uyvy_unpack_kernels>(mask, {uyvy_unpack_kernels_portable, nullptr, nullptr, nullptr});
#endif
}

const uyvy_unpack_kernels& active_uyvy_unpack_kernels() {
    // Initialised once, on first use; the language makes concurrent first calls wait for it. The
    // returned reference stays valid for later calls.
    static const uyvy_unpack_kernels table = make_uyvy_unpack_kernels(cpu::features());
    return table;
}

void uyvy_to_rgbp_709(const uint8_t* s, int32_t ss, uint8_t* r, uint8_t* g, uint8_t* b, int32_t ds, int32_t w,
                      int32_t h) {
    active_uyvy_unpack_kernels().uyvy_to_rgbp_709(s, ss, r, g, b, ds, w, h);
}
void uyvy_to_rgbp_601(const uint8_t* s, int32_t ss, uint8_t* r, uint8_t* g, uint8_t* b, int32_t ds, int32_t w,
                      int32_t h) {
    active_uyvy_unpack_kernels().uyvy_to_rgbp_601(s, ss, r, g, b, ds, w, h);
}
// BT.601 is the fallback here, whereas the I420 and planar 4:2:2 selectors in
// yuv_rgb_601_kernels.cpp fall back to BT.709.
void uyvy_to_rgbp(const uint8_t* s, int32_t ss, uint8_t* r, uint8_t* g, uint8_t* b, int32_t ds, int32_t w, int32_t h,
                  int32_t color_space) {
    const auto& k = active_uyvy_unpack_kernels();
    (color_space == 709 ? k.uyvy_to_rgbp_709 : k.uyvy_to_rgbp_601)(s, ss, r, g, b, ds, w, h);
}
// Y = 235 is stored as bytes 0, 235, the little-endian word 60160.
void uyvy_to_p216(const uint8_t* s, int32_t ss, uint8_t* y, int32_t ys, uint8_t* c, int32_t cs, int32_t w,
                  int32_t h) {
    active_uyvy_unpack_kernels().uyvy_to_p216(s, ss, y, ys, c, cs, w, h);
}
void uyvy_to_nv16(const uint8_t* s, int32_t ss, uint8_t* y, int32_t ys, uint8_t* uv, int32_t uvs, int32_t w,
                  int32_t h) {
    active_uyvy_unpack_kernels().uyvy_to_nv16(s, ss, y, ys, uv, uvs, w, h);
}
void uyvy_to_yuv422p(const uint8_t* s, int32_t ss, uint8_t* y, int32_t ys, uint8_t* u, int32_t us, uint8_t* v,
                     int32_t vs, int32_t w, int32_t h) {
    active_uyvy_unpack_kernels().uyvy_to_yuv422p(s, ss, y, ys, u, us, v, vs, w, h);
}
// Chroma of odd rows is dropped, not averaged: h = 5 writes chroma rows 0 to 2, from rows 0, 2 and
// 4.
void uyvy_to_i420(const uint8_t* s, int32_t ss, uint8_t* y, int32_t ys, uint8_t* u, int32_t us, uint8_t* v,
                  int32_t vs, int32_t w, int32_t h) {
    active_uyvy_unpack_kernels().uyvy_to_i420(s, ss, y, ys, u, us, v, vs, w, h);
}
// Each 4-byte pair grows to 8 bytes, so d must not equal s: writing pair 0 would overwrite pair 1
// before it is read.
void uyvy_to_yuva(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_uyvy_unpack_kernels().uyvy_to_yuva(s, ss, d, ds, w, h);
}
void uyvy_pair_to_ya_uv(const uint8_t* c, int32_t cs, const uint8_t* a, int32_t as, uint8_t* ya, int32_t yas,
                        uint8_t* uv, int32_t uvs, int32_t w, int32_t h, uint8_t expand) {
    const auto& k = active_uyvy_unpack_kernels();
    (expand != 0 ? k.uyvy_pair_to_ya_uv_expanded : k.uyvy_pair_to_ya_uv)(c, cs, a, as, ya, yas, uv, uvs, w, h);
}

}  // namespace vyn::convert
