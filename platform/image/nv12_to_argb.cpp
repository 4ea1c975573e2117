#include "platform/image/nv12_to_argb.h"

#include <algorithm>

namespace vyn::image {
namespace {

constexpr size_t chunk_pairs = 256;

// Output past this size leaves the caches anyway, and is written around them;
// a smaller picture (1080 lines) stays there for whoever reads it next.
constexpr size_t stream_picture_bytes = size_t(16) << 20;

// Cb, Y, Cr, Y of a run of pixels from a luma row and its chroma row, so that
// the description's 4:2:2 row (and its vector builds) converts it.
void gather_pairs(const uint8_t* y, const uint8_t* cbcr, uint8_t* uyvy, size_t pairs) {
    for (size_t i = 0; i < pairs; ++i) {
        uyvy[4 * i] = cbcr[2 * i];
        uyvy[4 * i + 1] = y[2 * i];
        uyvy[4 * i + 2] = cbcr[2 * i + 1];
        uyvy[4 * i + 3] = y[2 * i + 1];
    }
}

// Through a gathered 4:2:2 copy, a chunk at a time, for rows without a
// two-plane kernel.
void convert_pairs_gathered(const uint8_t* y, const uint8_t* cbcr, uint8_t* d, size_t pairs,
                            const ycbcr_to_argb_conversion& c, const uint8_t permute[4], uint8_t alpha) {
    alignas(64) uint8_t uyvy[4 * chunk_pairs];
    for (size_t at = 0; at < pairs; at += chunk_pairs) {
        const size_t n = std::min(chunk_pairs, pairs - at);
        gather_pairs(y + 2 * at, cbcr + 2 * at, uyvy, n);
        c.row(uyvy, d + 8 * at, 2 * n, c, permute, alpha);
    }
}

void convert_row(const uint8_t* y, const uint8_t* cbcr, uint8_t* d, size_t width,
                 const ycbcr_to_argb_conversion& c, const uint8_t permute[4], uint8_t alpha, bool may_stream) {
    const size_t pairs = width / 2;
#if defined(__x86_64__) || defined(__i386__)
    // The AVX2 and AVX-512 rows read both planes themselves.
    if (c.row == ycbcr_422_to_argb_row_avx512)
        ycbcr_420sp_to_argb_row_avx512(y, cbcr, d, 2 * pairs, c, permute, alpha, may_stream);
    else if (c.row == ycbcr_422_to_argb_row_avx2)
        ycbcr_420sp_to_argb_row_avx2(y, cbcr, d, 2 * pairs, c, permute, alpha, may_stream);
    else
#endif
        convert_pairs_gathered(y, cbcr, d, pairs, c, permute, alpha);
    if (width & 1) {  // the last pixel with the last pair's chroma
        const uint8_t* last = cbcr + 2 * (pairs - 1);
        const uint8_t one[4] = {last[0], y[width - 1], last[1], y[width - 1]};
        c.row(one, d + 4 * (width - 1), 1, c, permute, alpha);
    }
}

}  // namespace

int convert_nv12_to_argb8888(const uint8_t* y, ptrdiff_t ys, const uint8_t* cbcr, ptrdiff_t cs, uint8_t* d,
                             ptrdiff_t ds, size_t width, size_t height, const ycbcr_to_argb_conversion& c,
                             const uint8_t permute[4], uint8_t alpha) {
    if (!y || !cbcr || !d || !permute || !c.row || width < 2 || height < 2) return image_invalid_parameter;
    const size_t chroma_rows = height / 2;
    const bool may_stream = 4 * width * height >= stream_picture_bytes;
    for (size_t r = 0; r < height; ++r) {
        const size_t k = std::min(r / 2, chroma_rows - 1);
        convert_row(y + ptrdiff_t(r) * ys, cbcr + ptrdiff_t(k) * cs, d + ptrdiff_t(r) * ds, width, c, permute, alpha,
                    may_stream);
    }
    return image_no_error;
}

}  // namespace vyn::image
