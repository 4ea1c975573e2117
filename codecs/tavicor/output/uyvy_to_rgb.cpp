/*
 * Converts whole UYVY pictures, with or without an alpha plane, to 32-bit or 24-bit RGB by walking
 * their rows. Four-byte output without an alpha plane goes through four_byte, which checks its
 * arguments, returns a status and uses a shared platform conversion. The 24-bit and alpha-plane
 * outputs go through rgb24_driver and alpha_driver, which return nothing and run a kernel from the
 * active row table. The public functions choose the matrix, the channel order and the path.
 */
#include "codecs/tavicor/output/uyvy_to_rgb.h"

#include <climits>
#include <cstddef>

#include "codecs/tavicor/output/uyvy_rgb_rows.h"
#include "core/cpu/cpu_features.h"
#include "platform/image/ycbcr_conversions.h"

namespace vyn::tavicor {
namespace {

// A feature mask can be read under either set of names while the bits agree; renumbering one side
// stops the build here.
static_assert(static_cast<uint32_t>(image::image_cpu_sse41) == static_cast<uint32_t>(cpu::sse41));
static_assert(static_cast<uint32_t>(image::image_cpu_avx2) == static_cast<uint32_t>(cpu::avx2));
static_assert(static_cast<uint32_t>(image::image_cpu_avx512) == static_cast<uint32_t>(cpu::avx512));

// The descriptions are the process-wide ones the NV12 conversions read too.
const image::ycbcr_to_argb_conversion* conversion_for(bool bt601) {
    // The range is video for both matrices. four_byte tests the returned pointer for null before
    // using it.
    return image::shared_ycbcr_to_argb_conversion(bt601 ? image::ycbcr_matrix::bt601 : image::ycbcr_matrix::bt709,
                                                  image::ycbcr_range::video);
}

// Entry i names the A, R, G, B channel that goes to output byte i, so {3, 2, 1, 0} gives B, G, R,
// A.
constexpr uint8_t permute_bgra[4] = {3, 2, 1, 0};
constexpr uint8_t permute_rgba[4] = {1, 2, 3, 0};

int four_byte(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height,
              bool bt601, const uint8_t* permute) {
    if (!src || !dst || width < 1 || height < 1) return image::image_invalid_parameter;
    // An odd width still takes a whole pixel pair: width 5 needs 12 source bytes and 20 output
    // bytes. The arithmetic is 64-bit so that large widths do not overflow.
    const int64_t src_row = (int64_t{width} + 1) / 2 * 4, dst_row = int64_t{width} * 4;
    // Either sign passes if its magnitude covers a row: for width 5, -12 is accepted and 10
    // refused. Widening before the minus keeps INT32_MIN from overflowing.
    if (src_stride < src_row && -int64_t{src_stride} < src_row) return image::image_invalid_parameter;
    if (dst_stride < dst_row && -int64_t{dst_stride} < dst_row) return image::image_invalid_parameter;
    const image::ycbcr_to_argb_conversion* made = conversion_for(bt601);
    if (made == nullptr) return image::image_invalid_parameter;
    const auto& c = *made;
    // Row by row, so that negative strides walk upwards.
    for (int32_t r = 0; r < height; ++r)
        c.row(src + ptrdiff_t{r} * src_stride, dst + ptrdiff_t{r} * dst_stride, static_cast<size_t>(width), c, permute, 255);
    return image::image_no_error;
}

using uyvy_row_fn_t = void (*)(const uint8_t*, uint8_t*, int32_t);
using uyva_row_fn_t = void (*)(const uint8_t*, const uint8_t*, uint8_t*, int32_t);

// Does nothing for an empty picture. Pointers and strides are not checked here as in four_byte, so
// the caller must give strides that cover a row.
void rgb24_driver(uyvy_row_fn_t row, const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                  int32_t width, int32_t height) {
    if (height < 1 || width < 1) return;
    const int64_t pixels = int64_t{width} * height;
    // Rows without padding run as one long row, which leaves the kernel one remainder instead of
    // one per row: 1920x1080 at strides 3840 and 5760 is a single call for 2073600 pixels. The
    // kernel's count is 32-bit, hence the limit. A negative stride over several rows takes the
    // loop below.
    if (pixels <= INT32_MAX && (height == 1 || (src_stride == 2 * width && dst_stride == 3 * width))) {
        row(src, dst, static_cast<int32_t>(pixels));
        return;
    }
    for (int32_t r = 0; r < height; ++r) row(src + ptrdiff_t{r} * src_stride, dst + ptrdiff_t{r} * dst_stride, width);
}

void alpha_driver(uyva_row_fn_t row, const uint8_t* src, int32_t src_stride, const uint8_t* alpha, int32_t alpha_stride,
                  uint8_t* dst, int32_t dst_stride, int32_t width, int32_t height) {
    if (height < 1 || width < 1) return;
    const int64_t pixels = int64_t{width} * height;
    // As in rgb24_driver, but the alpha plane must be packed too, since one call walks the three
    // buffers together.
    if (pixels <= INT32_MAX && (height == 1 || (src_stride == 2 * width && dst_stride == 4 * width && alpha_stride == width))) {
        row(src, alpha, dst, static_cast<int32_t>(pixels));
        return;
    }
    for (int32_t r = 0; r < height; ++r)
        row(src + ptrdiff_t{r} * src_stride, alpha + ptrdiff_t{r} * alpha_stride, dst + ptrdiff_t{r} * dst_stride, width);
}

}  // namespace

// Asks for the same shared description that four_byte uses and drops the pointer; no picture is
// touched.
void vimage_uyvy_argb_matrix_601() { conversion_for(true); }
void vimage_uyvy_argb_matrix_709() { conversion_for(false); }

int uyvy_to_bgra(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h, int32_t cs) {
    return four_byte(s, ss, d, ds, w, h, cs == 601, permute_bgra);
}
int uyvy_to_bgra_709(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    return four_byte(s, ss, d, ds, w, h, false, permute_bgra);
}
int uyvy_to_bgra_601(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    return four_byte(s, ss, d, ds, w, h, true, permute_bgra);
}
// Gives the same bytes as BGRA: four_byte fills the fourth byte with 255, so the ignored byte has
// a fixed value.
int uyvy_to_bgrx(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h, int32_t cs) {
    return uyvy_to_bgra(s, ss, d, ds, w, h, cs);
}
int uyvy_to_rgba(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h, int32_t cs) {
    return four_byte(s, ss, d, ds, w, h, cs == 601, permute_rgba);
}
int uyvy_to_rgba_709(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    return four_byte(s, ss, d, ds, w, h, false, permute_rgba);
}
int uyvy_to_rgba_601(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    return four_byte(s, ss, d, ds, w, h, true, permute_rgba);
}
int uyvy_to_rgbx(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h, int32_t cs) {
    return uyvy_to_rgba(s, ss, d, ds, w, h, cs);
}

void uyvy_to_rgb24(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h, int32_t cs) {
    if (cs == 601) uyvy_to_rgb24_601(s, ss, d, ds, w, h); else uyvy_to_rgb24_709(s, ss, d, ds, w, h);
}
void uyvy_to_rgb24_709(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    // The kernel table is asked for on each call, so no choice of kernel is stored here.
    rgb24_driver(active_uyvy_rgb_row_kernels().rgb24_709, s, ss, d, ds, w, h);
}
void uyvy_to_rgb24_601(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    rgb24_driver(active_uyvy_rgb_row_kernels().rgb24_601, s, ss, d, ds, w, h);
}

void uyva_to_bgra(const uint8_t* s, int32_t ss, const uint8_t* a, int32_t as, uint8_t* d, int32_t ds, int32_t w,
                  int32_t h, int32_t cs) {
    if (cs == 601) uyva_to_bgra_601(s, ss, a, as, d, ds, w, h); else uyva_to_bgra_709(s, ss, a, as, d, ds, w, h);
}
void uyva_to_bgra_709(const uint8_t* s, int32_t ss, const uint8_t* a, int32_t as, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    // The table entry picked here fixes both matrix and byte order; alpha_driver knows neither and
    // just walks the rows.
    alpha_driver(active_uyvy_rgb_row_kernels().bgra_709, s, ss, a, as, d, ds, w, h);
}
void uyva_to_bgra_601(const uint8_t* s, int32_t ss, const uint8_t* a, int32_t as, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    alpha_driver(active_uyvy_rgb_row_kernels().bgra_601, s, ss, a, as, d, ds, w, h);
}
void uyva_to_rgba(const uint8_t* s, int32_t ss, const uint8_t* a, int32_t as, uint8_t* d, int32_t ds, int32_t w,
                  int32_t h, int32_t cs) {
    if (cs == 601) uyva_to_rgba_601(s, ss, a, as, d, ds, w, h); else uyva_to_rgba_709(s, ss, a, as, d, ds, w, h);
}
void uyva_to_rgba_709(const uint8_t* s, int32_t ss, const uint8_t* a, int32_t as, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    alpha_driver(active_uyvy_rgb_row_kernels().rgba_709, s, ss, a, as, d, ds, w, h);
}
void uyva_to_rgba_601(const uint8_t* s, int32_t ss, const uint8_t* a, int32_t as, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    alpha_driver(active_uyvy_rgb_row_kernels().rgba_601, s, ss, a, as, d, ds, w, h);
}

}  // namespace vyn::tavicor
