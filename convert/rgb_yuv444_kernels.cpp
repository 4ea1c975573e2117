/*
 * Routes the public packed 4:4:4 calls through one table of function pointers, chosen from the
 * CPU's features on first use. A macro stamps out the forwarders, so each conversion name must
 * match a table member and, with _row added, a second one. Arguments pass through unchanged.
 */
#include "convert/rgb_yuv444_kernels.h"

#include "convert/kernel_dispatch.h"
#include "convert/rgb_yuv444_kernels_impl.h"

namespace vyn::convert {

rgb_yuv444_kernels rgb_yuv444_kernels_portable() { return rgb_yuv444::table(); }

rgb_yuv444_kernels make_rgb_yuv444_kernels(uint32_t mask) {
#if defined(__x86_64__) || defined(__i386__)
    return pick_build<rgb_yuv444_kernels>(mask, {rgb_yuv444_kernels_portable, rgb_yuv444_kernels_sse41,
                                                 rgb_yuv444_kernels_avx2, rgb_yuv444_kernels_avx512});
#else
    // Other architectures have only the portable build; the null entries keep the list at its four
    // places.
    return pick_build<rgb_yuv444_kernels>(mask, {rgb_yuv444_kernels_portable, nullptr, nullptr, nullptr});
#endif
}

const rgb_yuv444_kernels& active_rgb_yuv444_kernels() {
    // Built on the first call and shared by all later ones; the language makes this initialization
    // safe across threads.
    static const rgb_yuv444_kernels table = make_rgb_yuv444_kernels(cpu::features());
    return table;
}

// The picture kernel, its _b driver (the same walk handing runs to the row)
// and the row, each forwarding to the table.
#define VYN_RGB_YUV444_FORWARD(name)                                                                      \
    void name(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint32_t w, int32_t h) {              \
        active_rgb_yuv444_kernels().name(s, ss, d, ds, w, h);                                             \
    }                                                                                                     \
    void name##_b(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint32_t w, int32_t h) {          \
        active_rgb_yuv444_kernels().name(s, ss, d, ds, w, h);                                             \
    }                                                                                                     \
    void name##_row(const uint8_t* s, uint8_t* d, uint32_t n) { active_rgb_yuv444_kernels().name##_row(s, d, n); }
// Each line defines three functions: for this one, bgra_to_yuva_601 and bgra_to_yuva_601_b call
// the same table entry, while bgra_to_yuva_601_row calls the row entry.
VYN_RGB_YUV444_FORWARD(bgra_to_yuva_601)
VYN_RGB_YUV444_FORWARD(bgra_to_yuva_709)
VYN_RGB_YUV444_FORWARD(rgba_to_yuva_601)
VYN_RGB_YUV444_FORWARD(rgba_to_yuva_709)
VYN_RGB_YUV444_FORWARD(bgrx_to_ayuv_601)
VYN_RGB_YUV444_FORWARD(bgrx_to_ayuv_709)
VYN_RGB_YUV444_FORWARD(rgbx_to_ayuv_601)
VYN_RGB_YUV444_FORWARD(rgbx_to_ayuv_709)
#undef VYN_RGB_YUV444_FORWARD

}  // namespace vyn::convert
