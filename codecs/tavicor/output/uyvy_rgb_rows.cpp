/*
 * Converts UYVY rows to BGRA, RGBA or 24-bit B, G, R one pixel pair at a time, and chooses between
 * these scalar loops and the vector kernels. The fill function builds a table from a set of
 * processor flags, the widest permitted kernels winning. The first use of a named row function
 * builds the table for this processor, and later calls go through that same table.
 */
#include "codecs/tavicor/output/uyvy_rgb_rows.h"

#include <algorithm>

#include "core/cpu/cpu_features.h"

namespace vyn::tavicor {
namespace {

using namespace rgb_rows_detail;

// The shift rounds towards minus infinity and the clamp follows it, so negative sums end at 0.
// With the 601 blue weights, Y 126 and Cb 128 give 37548 + 66176 - 70635 = 33089, and 33089 >> 8 =
// 129.
inline uint8_t from8(int v) { return static_cast<uint8_t>(std::clamp(v >> 8, 0, 255)); }

template <const alpha_matrix& m, bool bgra>
void alpha_row(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t count) {
    constexpr convert::yuv_rgb_matrix set{128, m.gb, m.gr, m.rr};
    constexpr auto order = bgra ? convert::rgb_order::bgra : convert::rgb_order::rgba;
    for (int32_t p = 0; p + 1 < count; p += 2) {
        // Both pixels of a pair share one Cb and one Cr, so the chroma terms are worked out once;
        // the two Y bytes lie at offsets 1 and 3 of the four.
        const convert::chroma_terms t = convert::make_chroma_terms(set, s[2 * p], s[2 * p + 2]);
        for (int i = 0; i < 2; ++i) convert::put_rgb_pixel<order>(d + 4 * (p + i), s[2 * p + 1 + 2 * i], t, a[p + i]);
    }
}

template <const rgb24_matrix& m>
void rgb24_row(const uint8_t* s, uint8_t* d, int32_t count) {
    for (int32_t p = 0; p + 1 < count; p += 2) {
        const int cb = s[2 * p], cr = s[2 * p + 2];
        for (int i = 0; i < 2; ++i) {
            const int y = s[2 * p + 1 + 2 * i];
            uint8_t* o = d + 3 * (p + i);
            o[0] = from8(m.by * y + m.bb * cb + m.bc);
            o[1] = from8(m.gy * y + m.gb * cb + m.gr * cr + m.gc);
            o[2] = from8(m.ry * y + m.rr * cr + m.rc);
        }
    }
}

}  // namespace

void uyva_to_bgra_709_row_portable(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t n) { alpha_row<alpha_709, true>(s, a, d, n); }
void uyva_to_bgra_601_row_portable(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t n) { alpha_row<alpha_601, true>(s, a, d, n); }
void uyva_to_rgba_709_row_portable(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t n) { alpha_row<alpha_709, false>(s, a, d, n); }
void uyva_to_rgba_601_row_portable(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t n) { alpha_row<alpha_601, false>(s, a, d, n); }
void uyvy_to_rgb24_709_row_portable(const uint8_t* s, uint8_t* d, int32_t n) { rgb24_row<rgb24_709>(s, d, n); }
void uyvy_to_rgb24_601_row_portable(const uint8_t* s, uint8_t* d, int32_t n) { rgb24_row<rgb24_601>(s, d, n); }

void fill_uyvy_rgb_row_kernels(uyvy_rgb_row_kernels& k, uint32_t flags) {
    // The initialiser is positional and four entries have the same type, so a swapped pair would
    // still compile: keep the order of the struct's fields.
    k = {uyva_to_bgra_709_row_portable, uyva_to_bgra_601_row_portable, uyva_to_rgba_709_row_portable,
         uyva_to_rgba_601_row_portable, uyvy_to_rgb24_709_row_portable, uyvy_to_rgb24_601_row_portable};
#if defined(__x86_64__) || defined(__i386__)
    if (flags & cpu::sse41)
        k = {uyva_to_bgra_709_row_sse41, uyva_to_bgra_601_row_sse41, uyva_to_rgba_709_row_sse41,
             uyva_to_rgba_601_row_sse41, uyvy_to_rgb24_709_row_sse41, uyvy_to_rgb24_601_row_sse41};
    // SSE4.1 is required as well because the AVX2 kernels hand the pixels left after their last
    // full step to the SSE4.1 ones.
    if ((flags & cpu::sse41) && (flags & cpu::avx2)) {
        k.bgra_709 = uyva_to_bgra_709_row_avx2;
        k.bgra_601 = uyva_to_bgra_601_row_avx2;
        k.rgba_709 = uyva_to_rgba_709_row_avx2;
        k.rgba_601 = uyva_to_rgba_601_row_avx2;
        k.rgb24_709 = uyvy_to_rgb24_709_row_avx2;
        k.rgb24_601 = uyvy_to_rgb24_601_row_avx2;
    }
    if ((flags & cpu::sse41) && (flags & cpu::avx512))
        k = {uyva_to_bgra_709_row_avx512, uyva_to_bgra_601_row_avx512, uyva_to_rgba_709_row_avx512,
             uyva_to_rgba_601_row_avx512, uyvy_to_rgb24_709_row_avx512, uyvy_to_rgb24_601_row_avx512};
#endif
}

const uyvy_rgb_row_kernels& active_uyvy_rgb_row_kernels() {
    // A function-local static is initialised once, even when several threads arrive together, and
    // is only read afterwards.
    static const uyvy_rgb_row_kernels table = [] {
        uyvy_rgb_row_kernels k;
        fill_uyvy_rgb_row_kernels(k, cpu::features());
        return k;
    }();
    return table;
}

// The table is looked up on each call, so the cost falls once per row and not per pixel.
void uyva_to_bgra_709_row(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t n) { active_uyvy_rgb_row_kernels().bgra_709(s, a, d, n); }
void uyva_to_bgra_601_row(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t n) { active_uyvy_rgb_row_kernels().bgra_601(s, a, d, n); }
void uyva_to_rgba_709_row(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t n) { active_uyvy_rgb_row_kernels().rgba_709(s, a, d, n); }
void uyva_to_rgba_601_row(const uint8_t* s, const uint8_t* a, uint8_t* d, int32_t n) { active_uyvy_rgb_row_kernels().rgba_601(s, a, d, n); }
void uyvy_to_rgb24_709_row(const uint8_t* s, uint8_t* d, int32_t n) { active_uyvy_rgb_row_kernels().rgb24_709(s, d, n); }
void uyvy_to_rgb24_601_row(const uint8_t* s, uint8_t* d, int32_t n) { active_uyvy_rgb_row_kernels().rgb24_601(s, d, n); }

}  // namespace vyn::tavicor
