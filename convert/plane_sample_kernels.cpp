/*
 * Routes plane sample calls through one table of function pointers. The table is chosen from the
 * processor's features on first use and kept for the rest of the run; the wrappers look it up and
 * pass their arguments through unchanged. The opacity-checking copy is the exception: without a
 * result pointer it bypasses the table and becomes a plain copy.
 */
#include "convert/plane_sample_kernels.h"

#include "convert/kernel_dispatch.h"
#include "convert/plane_sample_kernels_impl.h"
#include "convert/plane_utilities.h"

namespace vyn::convert {

// The rows come from an unnamed namespace, so this table points to the copies compiled here with
// this source's own flags.
plane_sample_kernels plane_sample_kernels_portable() { return plane_sample::table(); }

// Builds a fresh table for the given mask; the one cached below is not affected.
plane_sample_kernels make_plane_sample_kernels(uint32_t mask) {
#if defined(__x86_64__) || defined(__i386__)
    return pick_build<plane_sample_kernels>(mask, {plane_sample_kernels_portable, plane_sample_kernels_sse41,
                                                   plane_sample_kernels_avx2, plane_sample_kernels_avx512});
#else
    // The vector tables are declared for x86 only, so their places hold nullptr here.
    return pick_build<plane_sample_kernels>(mask, {plane_sample_kernels_portable, nullptr, nullptr, nullptr});
#endif
}

const plane_sample_kernels& active_plane_sample_kernels() {
    // Initialised once, even when several threads make the first call together; later calls reuse
    // it without asking for the features again.
    static const plane_sample_kernels table = make_plane_sample_kernels(cpu::features());
    return table;
}

void plane_u10_to_u8(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_plane_sample_kernels().plane_u10_to_u8(s, ss, d, ds, w, h);
}
void plane_u10_to_u16(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_plane_sample_kernels().plane_u10_to_u16(s, ss, d, ds, w, h);
}
void plane_u12_to_u16(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_plane_sample_kernels().plane_u12_to_u16(s, ss, d, ds, w, h);
}
void plane_u8_to_u16_replicate(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_plane_sample_kernels().plane_u8_to_u16_replicate(s, ss, d, ds, w, h);
}
void plane_u8_to_uyvy(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h, int32_t flag) {
    active_plane_sample_kernels().plane_u8_to_uyvy(s, ss, d, ds, w, h, flag);
}
void plane_u16_expand_range(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    active_plane_sample_kernels().plane_u16_expand_range(s, ss, d, ds, w, h);
}
void fill_plane_u16(uint8_t* d, int32_t ds, int32_t w, int32_t h, uint32_t value) {
    active_plane_sample_kernels().fill_plane_u16(d, ds, w, h, value);
}
void copy_plane_u32_check_opaque(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h,
                                 uint8_t* all_opaque) {
    // With nowhere to store the answer, the AND over the pixels would be wasted work.
    if (all_opaque == nullptr) {
        copy_plane_u32(s, ss, d, ds, w, h);
        return;
    }
    active_plane_sample_kernels().copy_plane_u32_check_opaque(s, ss, d, ds, w, h, all_opaque);
}
void copy_plane_u32_check_opaque_b(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h,
                                   uint8_t* all_opaque) {
    copy_plane_u32_check_opaque(s, ss, d, ds, w, h, all_opaque);
}
uint64_t sad_plane_u8(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs, int32_t w, int32_t h) {
    return active_plane_sample_kernels().sad_plane_u8(a, as, b, bs, w, h);
}

}  // namespace vyn::convert
