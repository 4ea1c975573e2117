/*
 * Chooses one build of the grey and alpha kernels for the process and forwards the public calls to
 * it. The first call fills the table; later ones only go through its pointers.
 */
#include "convert/gray_alpha_kernels.h"

#include "convert/gray_alpha_kernels_impl.h"
#include "convert/kernel_dispatch.h"

namespace vyn::convert {

gray_alpha_kernels gray_alpha_kernels_portable() { return gray_alpha::table(); }

gray_alpha_kernels make_gray_alpha_kernels(uint32_t mask) {
#if defined(__x86_64__) || defined(__i386__)
    return pick_build<gray_alpha_kernels>(mask, {gray_alpha_kernels_portable, gray_alpha_kernels_sse41,
                                                 gray_alpha_kernels_avx2, gray_alpha_kernels_avx512});
#else
    // pick_build skips null entries, so here every mask ends in the portable build.
    return pick_build<gray_alpha_kernels>(mask, {gray_alpha_kernels_portable, nullptr, nullptr, nullptr});
#endif
}

const gray_alpha_kernels& active_gray_alpha_kernels() {
    // Initialised once, even when several threads arrive together; the feature mask is read only
    // then, so a later change to it has no effect here.
    static const gray_alpha_kernels table = make_gray_alpha_kernels(cpu::features());
    return table;
}

void gray8_to_bgra(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_gray_alpha_kernels().gray8_to_bgra(s, ss, d, ds, w, h);
}
void bgra_alpha_to_full_range(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_gray_alpha_kernels().bgra_alpha_to_full_range(s, ss, d, ds, w, h);
}

}  // namespace vyn::convert
