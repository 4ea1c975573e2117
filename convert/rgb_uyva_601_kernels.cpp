/*
 * Sends picture and single-row conversions through one table of function pointers, chosen on first
 * use from cpu::features(). The picture calls pass strides and a height; the row calls take only
 * pointers and a count, so their caller steps from row to row itself. Arguments go on unchecked.
 */
#include "convert/rgb_uyva_601_kernels.h"

#include "convert/kernel_dispatch.h"
#include "convert/rgb_uyva_601_kernels_impl.h"

namespace vyn::convert {

rgb_uyva_601_kernels rgb_uyva_601_kernels_portable() { return rgb_uyva_601::table(); }

rgb_uyva_601_kernels make_rgb_uyva_601_kernels(uint32_t mask) {
#if defined(__x86_64__) || defined(__i386__)
    // Both branches list four builders in the same order, portable first, with null where a build
    // exists only for x86.
    return pick_build<rgb_uyva_601_kernels>(mask, {rgb_uyva_601_kernels_portable, rgb_uyva_601_kernels_sse41,
                                                   rgb_uyva_601_kernels_avx2, rgb_uyva_601_kernels_avx512});
#else
    return pick_build<rgb_uyva_601_kernels>(mask, {rgb_uyva_601_kernels_portable, nullptr, nullptr, nullptr});
#endif
}

const rgb_uyva_601_kernels& active_rgb_uyva_601_kernels() {
    // Initialised once, even under concurrent first calls; later row and picture calls share the
    // result.
    static const rgb_uyva_601_kernels table = make_rgb_uyva_601_kernels(cpu::features());
    return table;
}

void bgra_to_uyva_601(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t* a, int32_t as, int32_t w,
                      int32_t h, uint8_t* all_opaque) {
    active_rgb_uyva_601_kernels().bgra_to_uyva_601(s, ss, d, ds, a, as, w, h, all_opaque);
}
void rgba_to_uyva_601(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t* a, int32_t as, int32_t w,
                      int32_t h, uint8_t* all_opaque) {
    active_rgb_uyva_601_kernels().rgba_to_uyva_601(s, ss, d, ds, a, as, w, h, all_opaque);
}
void rgba_to_uyvy(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_rgb_uyva_601_kernels().rgba_to_uyvy(s, ss, d, ds, w, h);
}
void bgra_to_uyva_601_row(const uint8_t* s, uint8_t* d, uint8_t* a, int32_t n) {
    // Each row call fetches the table again, which after the first use costs little more than a
    // check and an indirect call.
    active_rgb_uyva_601_kernels().bgra_to_uyva_601_row(s, d, a, n);
}
void rgba_to_uyva_601_row(const uint8_t* s, uint8_t* d, uint8_t* a, int32_t n) {
    active_rgb_uyva_601_kernels().rgba_to_uyva_601_row(s, d, a, n);
}
bool bgra_to_uyva_601_row_opaque(const uint8_t* s, uint8_t* d, uint8_t* a, int32_t n) {
    // The table entry's result is compared with 0, so any other value comes back as true.
    return active_rgb_uyva_601_kernels().bgra_to_uyva_601_row_opaque(s, d, a, n) != 0;
}
bool rgba_to_uyva_601_row_opaque(const uint8_t* s, uint8_t* d, uint8_t* a, int32_t n) {
    return active_rgb_uyva_601_kernels().rgba_to_uyva_601_row_opaque(s, d, a, n) != 0;
}
void rgba_to_uyvy_row(const uint8_t* s, uint8_t* d, int32_t n) { active_rgb_uyva_601_kernels().rgba_to_uyvy_row(s, d, n); }

}  // namespace vyn::convert
