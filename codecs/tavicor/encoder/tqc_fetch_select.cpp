// Kernel selection by input code, mode (FourCC digit) and CPU flags.
#include "codecs/tavicor/encoder/tqc_fetch.h"

#include "codecs/tavicor/common/tqc_bitstream.h"
#include "core/cpu/cpu_features.h"

namespace {

// Maps an input code, a mode and CPU flags to the function that fetches one macroblock into
// blocks. family_of finds the table for the input and mode, then select takes the slot for the
// macroblock's position and the widest instruction set that both the flags and the table offer.
// Null means the combination has no kernel. In 4:2:0 mode the packed and P216 inputs are still
// fetched as 4:2:2, so the kernel from tqc_select_chroma_reduce has to run after the fetch.
enum class kind { full, bottom, right };

struct family {
    // These five must be set in each table: select returns them untested, and a null would read as
    // an unsupported input.
    tqc_fetch_kernel full, bottom, right, full_vector, bottom_vector;
    tqc_fetch_kernel full_avx2 = nullptr, bottom_avx2 = nullptr;  // where there is one
};

#if defined(__x86_64__)
#define TQC_VECTOR(name) name##_sse41
#define TQC_WIDE(name) name##_avx2
#else
// Other targets put the portable kernels in the vector slots and null in the wide ones, so the
// same tables compile without naming an x86 kernel.
#define TQC_VECTOR(name) name##_portable
#define TQC_WIDE(name) nullptr
#endif

constexpr family uyvy{tqc_fetch_uyvy_portable, tqc_fetch_uyvy_bottom_portable, tqc_fetch_uyvy_right,
                      TQC_VECTOR(tqc_fetch_uyvy), TQC_VECTOR(tqc_fetch_uyvy_bottom), TQC_WIDE(tqc_fetch_uyvy), TQC_WIDE(tqc_fetch_uyvy_bottom)};
// The AVX2 slots are left out here and stay null by their default initialisers.
constexpr family uyva{tqc_fetch_uyva_portable, tqc_fetch_uyva_bottom_portable, tqc_fetch_uyva_right,
                      TQC_VECTOR(tqc_fetch_uyva), TQC_VECTOR(tqc_fetch_uyva_bottom)};
constexpr family yuy2{tqc_fetch_yuy2_portable, tqc_fetch_yuy2_bottom_portable, tqc_fetch_yuy2_right,
                      TQC_VECTOR(tqc_fetch_yuy2), TQC_VECTOR(tqc_fetch_yuy2_bottom), TQC_WIDE(tqc_fetch_yuy2), TQC_WIDE(tqc_fetch_yuy2_bottom)};
constexpr family p216{tqc_fetch_p216_portable, tqc_fetch_p216_bottom_portable, tqc_fetch_p216_right,
                      TQC_VECTOR(tqc_fetch_p216), TQC_VECTOR(tqc_fetch_p216_bottom)};
constexpr family pa16{tqc_fetch_pa16_portable, tqc_fetch_pa16_bottom_portable, tqc_fetch_pa16_right,
                      TQC_VECTOR(tqc_fetch_pa16), TQC_VECTOR(tqc_fetch_pa16_bottom)};
constexpr family nv12{tqc_fetch_nv12_portable, tqc_fetch_nv12_bottom_portable, tqc_fetch_nv12_right,
                      TQC_VECTOR(tqc_fetch_nv12), TQC_VECTOR(tqc_fetch_nv12_bottom)};
constexpr family nv12_buffer{tqc_fetch_nv12_buffer_portable, tqc_fetch_nv12_buffer_bottom_portable, tqc_fetch_nv12_buffer_right,
                             TQC_VECTOR(tqc_fetch_nv12_buffer), TQC_VECTOR(tqc_fetch_nv12_buffer_bottom)};
// Planar 4:2:2 has a portable form only.
constexpr family planar422{tqc_fetch_planar422_portable, tqc_fetch_planar422_bottom_portable, tqc_fetch_planar422_right,
                           tqc_fetch_planar422_portable, tqc_fetch_planar422_bottom_portable};

const family* family_of(uint32_t input_code, uint32_t mode) {
    switch (mode) {
        case tqc_mode_420:
            switch (input_code) {
                case tqc_input_uyvy:
                // Outside the alpha mode UYVA is read as plain UYVY and its alpha plane is
                // ignored.
                case tqc_input_uyva: return &uyvy;
                case tqc_input_yuy2: return &yuy2;
                case tqc_input_nv12_buffer: return &nv12_buffer;
                case tqc_input_p216: return &p216;
                case tqc_input_nv12: return &nv12;
            }
            return nullptr;
        case tqc_mode_422:
            switch (input_code) {
                case tqc_input_uyvy:
                case tqc_input_uyva: return &uyvy;
                case tqc_input_yuy2: return &yuy2;
                case tqc_input_p216: return &p216;
                case tqc_input_planar422: return &planar422;
            }
            return nullptr;
        case tqc_mode_422_alpha:
            // P216 input in the alpha mode means PA16, whose alpha is read from plane 2.
            if (input_code == tqc_input_p216) return &pa16;
            if (input_code == tqc_input_uyva) return &uyva;
            return nullptr;
    }
    return nullptr;
}

bool vector(uint32_t flags) {
#if defined(__x86_64__)
    // Both bits are needed, so clearing vector_unit alone brings back the portable kernels.
    return (flags & vyn::cpu::vector_unit) && (flags & vyn::cpu::sse41);
#else
    return false;
#endif
}

bool wide(uint32_t flags) {
#if defined(__x86_64__)
    return (flags & vyn::cpu::vector_unit) && (flags & vyn::cpu::avx2);
#else
    return false;
#endif
}

tqc_fetch_kernel select(uint32_t input_code, uint32_t mode, uint32_t flags, kind k) {
    const family* f = family_of(input_code, mode);
    if (!f) return nullptr;
    switch (k) {
        // A missing AVX2 kernel falls back by the flags: P216 with the avx2 and sse41 bits set
        // gets the SSE4.1 kernel, and with avx2 but not sse41 the portable one.
        case kind::full: return wide(flags) && f->full_avx2 ? f->full_avx2 : vector(flags) ? f->full_vector : f->full;
        case kind::bottom: return wide(flags) && f->bottom_avx2 ? f->bottom_avx2 : vector(flags) ? f->bottom_vector : f->bottom;
        // The right edge has one kernel per family, whatever the flags.
        case kind::right: return f->right;
    }
    return nullptr;
}

}  // namespace

tqc_fetch_kernel tqc_select_fetch_full(uint32_t input_code, uint32_t mode, uint32_t flags) {
    return select(input_code, mode, flags, kind::full);
}
tqc_fetch_kernel tqc_select_fetch_bottom(uint32_t input_code, uint32_t mode, uint32_t flags) {
    return select(input_code, mode, flags, kind::bottom);
}
tqc_fetch_kernel tqc_select_fetch_right(uint32_t input_code, uint32_t mode, uint32_t flags) {
    return select(input_code, mode, flags, kind::right);
}

tqc_chroma_kernel tqc_select_chroma_reduce(uint32_t input_code, uint32_t mode, uint32_t flags) {
    if (mode != tqc_mode_420) return nullptr;
    // These are the inputs that family_of serves with a 4:2:2 kernel in 4:2:0 mode, so the two
    // lists must change together. NV12 gets null because its kernels already write eight chroma
    // rows.
    if (input_code != tqc_input_uyvy && input_code != tqc_input_yuy2 && input_code != tqc_input_p216 && input_code != tqc_input_uyva)
        return nullptr;
#if defined(__x86_64__)
    if (vector(flags)) return tqc_chroma_422_to_420_sse41;
#endif
    return tqc_chroma_422_to_420_portable;
}

tqc_fetch_transform_kernel tqc_select_fetch_transform_full(uint32_t input_code, uint32_t mode, uint32_t flags) {
#if defined(__x86_64__)
    // AVX-512 is tried only when the AVX2 test passes too, and a null from it falls through to the
    // AVX2 choice.
    if (wide(flags) && (flags & vyn::cpu::avx512))
        if (const tqc_fetch_transform_kernel k = tqc_fetch_transform_avx512(input_code, mode)) return k;
    // Whatever this gives is final, null included.
    if (wide(flags)) return tqc_fetch_transform_avx2(input_code, mode);
#else
    (void)input_code, (void)mode, (void)flags;
#endif
    return nullptr;
}
