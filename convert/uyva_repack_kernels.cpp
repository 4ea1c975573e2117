/*
 * Gives the conversions between UYVA, packed 4:4:4 and PA16 their callable entry points. Nearly
 * all of them fetch a table of function pointers, built from the CPU's features on first use, and
 * call the member of their own name with unchanged arguments. ayuv_to_uyva_b is the exception,
 * going to a function of another kernel family.
 */
#include "convert/uyva_repack_kernels.h"

#include "convert/kernel_dispatch.h"
#include "convert/repack_kernels.h"
#include "convert/uyva_repack_kernels_impl.h"

namespace vyn::convert {

uyva_repack_kernels uyva_repack_kernels_portable() { return uyva_repack::table(); }

// Takes the mask as an argument, so a table for a chosen feature set can be built without changing
// the active one.
uyva_repack_kernels make_uyva_repack_kernels(uint32_t mask) {
#if defined(__x86_64__) || defined(__i386__)
    return pick_build<uyva_repack_kernels>(mask, {uyva_repack_kernels_portable, uyva_repack_kernels_sse41,
                                                  uyva_repack_kernels_avx2, uyva_repack_kernels_avx512});
#else
    // Only the portable builder exists on these targets; the nullptr entries hold the places of
    // the x86 ones.
    return pick_build<uyva_repack_kernels>(mask, {uyva_repack_kernels_portable, nullptr, nullptr, nullptr});
#endif
}

const uyva_repack_kernels& active_uyva_repack_kernels() {
    // Built during the first call and constant afterwards, so concurrent callers need no lock of
    // their own.
    static const uyva_repack_kernels table = make_uyva_repack_kernels(cpu::features());
    return table;
}

void uyva_to_uyvy_premultiplied(const uint8_t* s, int32_t ss, const uint8_t* a, int32_t as, uint8_t* d, int32_t ds,
                                int32_t w, int32_t h) {
    active_uyva_repack_kernels().uyva_to_uyvy_premultiplied(s, ss, a, as, d, ds, w, h);
}
void uyva_to_ya_uv(const uint8_t* s, int32_t ss, const uint8_t* a, int32_t as, uint8_t* ya, int32_t yas, uint8_t* uv,
                   int32_t uvs, int32_t w, int32_t h) {
    // The pointer and stride pairs have matching types, so exchanging the ya and uv destinations
    // would compile; the order must stay source, alpha, ya, uv.
    active_uyva_repack_kernels().uyva_to_ya_uv(s, ss, a, as, ya, yas, uv, uvs, w, h);
}
void uyva_to_yuva(const uint8_t* s, int32_t ss, const uint8_t* a, int32_t as, uint8_t* d, int32_t ds, int32_t w,
                  int32_t h) {
    active_uyva_repack_kernels().uyva_to_yuva(s, ss, a, as, d, ds, w, h);
}
void uyva_to_ayuv(const uint8_t* s, int32_t ss, const uint8_t* a, int32_t as, uint8_t* d, int32_t ds, int32_t w,
                  int32_t h) {
    active_uyva_repack_kernels().uyva_to_ayuv(s, ss, a, as, d, ds, w, h);
}
void yuva_to_uyvy(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    // This member has the same type as the AYUV one below. The two layouts differ in bytes 0 and
    // 2, so calling the wrong one would exchange Y and V without a compile error.
    active_uyva_repack_kernels().yuva_to_uyvy(s, ss, d, ds, w, h);
}
void ayuv_to_uyvy(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_uyva_repack_kernels().ayuv_to_uyvy(s, ss, d, ds, w, h);
}
void yuva_to_uyvy_premultiplied(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_uyva_repack_kernels().yuva_to_uyvy_premultiplied(s, ss, d, ds, w, h);
}
void ayuv_to_uyvy_premultiplied(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_uyva_repack_kernels().ayuv_to_uyvy_premultiplied(s, ss, d, ds, w, h);
}
void ayuv_to_uyva_b(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t* a, int32_t as, int32_t w,
                    int32_t h, uint8_t* all_opaque) {
    // The table has no member for this conversion, so a table made by make_uyva_repack_kernels
    // does not affect it.
    ayuv_to_uyva(s, ss, d, ds, a, as, w, h, all_opaque);
}
void yuva_to_pa16(const uint8_t* s, int32_t ss, uint8_t* y, int32_t ys, uint8_t* uv, int32_t uvs, uint8_t* a,
                  int32_t as, int32_t w, int32_t h, uint8_t* all_opaque) {
    // all_opaque is passed on untested; a null pointer, which callers may give, is dealt with in
    // the kernel.
    active_uyva_repack_kernels().yuva_to_pa16(s, ss, y, ys, uv, uvs, a, as, w, h, all_opaque);
}

}  // namespace vyn::convert
