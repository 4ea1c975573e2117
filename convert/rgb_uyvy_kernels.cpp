/*
 * Routes the public RGB to UYVY calls through one table of function pointers. The first call
 * through any of them builds the table from the CPU's features, and later calls reuse it. The
 * forwarders pass their arguments on unchanged, so the stride, overlap and odd-width rules are
 * those of the picture walks and pair loops behind the table.
 */
#include "convert/rgb_uyvy_kernels.h"

#include "convert/kernel_dispatch.h"
#include "convert/rgb_uyvy_kernels_impl.h"

namespace vyn::convert {

rgb_uyvy_kernels rgb_uyvy_kernels_portable() { return rgb_uyvy::table(); }

rgb_uyvy_kernels make_rgb_uyvy_kernels(uint32_t mask) {
#if defined(__x86_64__) || defined(__i386__)
    // The four builders share one type, so the compiler would not catch a swapped order: portable,
    // SSE4.1, AVX2, AVX-512.
    return pick_build<rgb_uyvy_kernels>(
        mask, {rgb_uyvy_kernels_portable, rgb_uyvy_kernels_sse41, rgb_uyvy_kernels_avx2, rgb_uyvy_kernels_avx512});
#else
    return pick_build<rgb_uyvy_kernels>(mask, {rgb_uyvy_kernels_portable, nullptr, nullptr, nullptr});
#endif
}

const rgb_uyvy_kernels& active_rgb_uyvy_kernels() {
    // Initialized once, even when several threads make the first call together; the choice of
    // build then stays fixed for the process.
    static const rgb_uyvy_kernels table = make_rgb_uyvy_kernels(cpu::features());
    return table;
}

void bgrx_to_uyvy(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_rgb_uyvy_kernels().bgrx_to_uyvy(s, ss, d, ds, w, h);
}
void rgbx_to_uyvy(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_rgb_uyvy_kernels().rgbx_to_uyvy(s, ss, d, ds, w, h);
}
void bgra_to_uyva(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t* a, int32_t as, int32_t w, int32_t h,
                  uint8_t* all_opaque) {
    active_rgb_uyvy_kernels().bgra_to_uyva(s, ss, d, ds, a, as, w, h, all_opaque);
}
void rgba_to_uyva(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t* a, int32_t as, int32_t w, int32_t h,
                  uint8_t* all_opaque) {
    active_rgb_uyvy_kernels().rgba_to_uyva(s, ss, d, ds, a, as, w, h, all_opaque);
}
// Green weighs 80 here and 79 in bgrx_to_uyvy, so even opaque pixels can differ: pure green gives
// Y 174 here, 173 there.
void bgra_to_uyvy_over_black(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_rgb_uyvy_kernels().bgra_to_uyvy_over_black(s, ss, d, ds, w, h);
}
void bgr24_to_uyvy_709(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_rgb_uyvy_kernels().bgr24_to_uyvy_709(s, ss, d, ds, w, h);
}
int32_t bgra_to_uyva_row(const uint8_t* s, uint8_t* d, uint8_t* a, int32_t n) {
    return active_rgb_uyvy_kernels().bgra_to_uyva_row(s, d, a, n);
}
// An odd count's last pixel is neither written nor tested, so a count of 1 returns 1 whatever its
// alpha.
int32_t bgra_to_uyva_row_opaque(const uint8_t* s, uint8_t* d, uint8_t* a, int32_t n) {
    return active_rgb_uyvy_kernels().bgra_to_uyva_row_opaque(s, d, a, n);
}
int32_t rgba_to_uyva_row(const uint8_t* s, uint8_t* d, uint8_t* a, int32_t n) {
    return active_rgb_uyvy_kernels().rgba_to_uyva_row(s, d, a, n);
}
int32_t rgba_to_uyva_row_opaque(const uint8_t* s, uint8_t* d, uint8_t* a, int32_t n) {
    return active_rgb_uyvy_kernels().rgba_to_uyva_row_opaque(s, d, a, n);
}
void bgra_to_uyvy_over_black_row(const uint8_t* s, uint8_t* d, int32_t n) {
    active_rgb_uyvy_kernels().bgra_to_uyvy_over_black_row(s, d, n);
}

}  // namespace vyn::convert
