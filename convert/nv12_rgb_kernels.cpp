/*
 * Converts NV12 pictures to BGRA or RGBA by handing the whole picture to the platform image
 * conversion. The entry points differ only in the byte order map and in whether the caller picks
 * the matrix and range or gets BT.709 video range. Control runs from the _709 entries through the
 * general ones into one shared function, which asks for the conversion description on each call
 * and reports failure as false.
 */
#include "convert/nv12_rgb_kernels.h"

#include "platform/image/nv12_to_argb.h"

namespace vyn::convert {
namespace {

// Byte k of an output pixel takes channel map[k] (0 alpha, 1 red, 2 green, 3 blue).
constexpr uint8_t bgra_map[4] = {3, 2, 1, 0};
constexpr uint8_t rgba_map[4] = {1, 2, 3, 0};

bool nv12_to_four_byte(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* d, int32_t ds,
                       int32_t w, int32_t h, image::ycbcr_matrix matrix, image::ycbcr_range range,
                       const uint8_t* map) {
    // Tested while the sizes are still signed: a negative width would turn into a huge size_t in
    // the cast below.
    if (w < 2 || h < 2) return false;
    const image::ycbcr_to_argb_conversion* c = image::shared_ycbcr_to_argb_conversion(matrix, range);
    if (c == nullptr) return false;
    return image::convert_nv12_to_argb8888(y, ys, uv, uvs, d, ds, size_t(w), size_t(h), *c, map, 255) ==
           image::image_no_error;
}

}  // namespace

bool nv12_to_bgra(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* d, int32_t ds, int32_t w,
                  int32_t h, image::ycbcr_matrix matrix, image::ycbcr_range range) {
    return nv12_to_four_byte(y, ys, uv, uvs, d, ds, w, h, matrix, range, bgra_map);
}
bool nv12_to_rgba(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* d, int32_t ds, int32_t w,
                  int32_t h, image::ycbcr_matrix matrix, image::ycbcr_range range) {
    return nv12_to_four_byte(y, ys, uv, uvs, d, ds, w, h, matrix, range, rgba_map);
}
bool nv12_to_bgra_709(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* d, int32_t ds, int32_t w,
                      int32_t h) {
    return nv12_to_bgra(y, ys, uv, uvs, d, ds, w, h, image::ycbcr_matrix::bt709, image::ycbcr_range::video);
}
bool nv12_to_rgba_709(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* d, int32_t ds, int32_t w,
                      int32_t h) {
    return nv12_to_rgba(y, ys, uv, uvs, d, ds, w, h, image::ycbcr_matrix::bt709, image::ycbcr_range::video);
}

}  // namespace vyn::convert
