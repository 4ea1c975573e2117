/*
 * Chooses one build of the 16-bit-word YUV to RGB kernels for the process and sends the public
 * calls through it. The first call fills the table from the processor's features. The forwarders
 * add no checks, so sizes and strides reach the chosen walk as given.
 */
#include "convert/high_depth_rgb_kernels.h"

#include "convert/high_depth_rgb_kernels_impl.h"
#include "convert/kernel_dispatch.h"

namespace vyn::convert {

high_depth_rgb_kernels high_depth_rgb_kernels_portable() { return high_depth_rgb::table(); }

high_depth_rgb_kernels make_high_depth_rgb_kernels(uint32_t mask) {
#if defined(__x86_64__) || defined(__i386__)
    // The order is fixed by family_builds, narrowest first, while pick_build tests from the widest
    // down: a mask with only the SSE4.1 bit gives that build even on a processor with AVX2.
    return pick_build<high_depth_rgb_kernels>(mask, {high_depth_rgb_kernels_portable, high_depth_rgb_kernels_sse41,
                                                     high_depth_rgb_kernels_avx2, high_depth_rgb_kernels_avx512});
#else
    return pick_build<high_depth_rgb_kernels>(mask, {high_depth_rgb_kernels_portable, nullptr, nullptr, nullptr});
#endif
}

const high_depth_rgb_kernels& active_high_depth_rgb_kernels() {
    static const high_depth_rgb_kernels table = make_high_depth_rgb_kernels(cpu::features());
    return table;
}

void i010_to_bgra_709(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                      uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_high_depth_rgb_kernels().i010_to_bgra_709(y, ys, u, us, v, vs, d, ds, w, h);
}
void i010_to_rgba_709(const uint8_t* y, int32_t ys, const uint8_t* u, int32_t us, const uint8_t* v, int32_t vs,
                      uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_high_depth_rgb_kernels().i010_to_rgba_709(y, ys, u, us, v, vs, d, ds, w, h);
}
void p016_to_bgra_709(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* d, int32_t ds, int32_t w,
                      int32_t h) {
    active_high_depth_rgb_kernels().p016_to_bgra_709(y, ys, uv, uvs, d, ds, w, h);
}
void p016_to_rgba_709(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* d, int32_t ds, int32_t w,
                      int32_t h) {
    active_high_depth_rgb_kernels().p016_to_rgba_709(y, ys, uv, uvs, d, ds, w, h);
}
// The walk behind this entry takes w / 2 pairs from each row, so width 5 writes four pixels; a
// height below 1 or a width below 2 writes nothing.
void p216_to_rgba_2020(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* d, int32_t ds,
                       int32_t w, int32_t h) {
    active_high_depth_rgb_kernels().p216_to_rgba_2020(y, ys, uv, uvs, d, ds, w, h);
}

}  // namespace vyn::convert
