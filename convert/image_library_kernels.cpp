/*
 * Checks the arguments of RGB to UYVY and NV12 to RGB calls and hands the pictures to the platform
 * image conversions. The public functions differ only in the matrix and the channel map they pass
 * to one of two helpers. Each helper settles empty pictures first, then rejects bad arguments,
 * then fetches the shared description of its matrix, and only then converts, so a failure in the
 * earlier steps leaves the destination untouched.
 */
#include "convert/image_library_kernels.h"

#include <cstdlib>

#include "platform/image/argb_to_ycbcr.h"
#include "platform/image/nv12_to_argb.h"
#include "platform/image/ycbcr_conversions.h"

namespace vyn::convert {
namespace {

using image::ycbcr_matrix;

// Byte i of a pixel holds channel map[i] (0 alpha, 1 red, 2 green, 3 blue), on
// the RGB side of either direction.
constexpr uint8_t bgra_map[4] = {3, 2, 1, 0};
// Byte 0 holds red (1) and byte 3 alpha (0); the same map says where to read channels for UYVY and
// where to write them from NV12.
constexpr uint8_t rgba_map[4] = {1, 2, 3, 0};

ycbcr_matrix matrix_of(int32_t colour_space) { return colour_space == 601 ? ycbcr_matrix::bt601 : ycbcr_matrix::bt709; }

int64_t rgb_to_uyvy(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h, ycbcr_matrix m,
                    const uint8_t* map) {
    // Tested before the pointers, so an empty picture succeeds even with null planes.
    if (w == 0 || h == 0) return image::image_no_error;
    if (w < 0 || h < 0 || !s || !d) return image::image_invalid_parameter;
    const image::argb_to_ycbcr_conversion* c = image::shared_argb_to_ycbcr_conversion(m);
    if (c == nullptr) return image::image_generation_failed;
    // The converter's own result code is returned unchanged.
    return image::convert_argb8888_to_422_cbycry8(s, ss, d, ds, size_t(w), size_t(h), *c, map);
}

// A plane whose rows of row_bytes do not fit its stride, where there is more
// than one row.
bool overlapping_rows(int32_t stride, int64_t row_bytes, int64_t rows) {
    // Widened before abs because the magnitude of the lowest int32_t does not fit 32 bits. A
    // negative stride counts by its size, and a single row passes with any stride since nothing
    // steps to a second one.
    return rows > 1 && std::abs(int64_t(stride)) < row_bytes;
}

int64_t nv12_to_rgb(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* d, int32_t ds, int32_t w,
                    int32_t h, ycbcr_matrix m, const uint8_t* map) {
    if (w == 0 || h == 0) return image::image_no_error;
    // The chroma plane is measured in whole pairs and half the rows: a 5 x 5 picture needs 4 bytes
    // in each of 2 chroma rows, and at height 3 the single chroma row makes its stride irrelevant.
    // The RGB row size is computed in 64 bits, as 4 x w can exceed 32.
    if (w < 2 || h < 2 || !y || !uv || !d || overlapping_rows(ys, w, h) || overlapping_rows(uvs, 2 * (w / 2), h / 2) ||
        overlapping_rows(ds, 4 * int64_t(w), h))
        return image::image_invalid_parameter;
    const image::ycbcr_to_argb_conversion* c = image::shared_ycbcr_to_argb_conversion(m, image::ycbcr_range::video);
    if (c == nullptr) return image::image_generation_failed;
    return image::convert_nv12_to_argb8888(y, ys, uv, uvs, d, ds, size_t(w), size_t(h), *c, map, 255);
}

}  // namespace

int64_t bgra_to_uyvy_vimage_709(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    return rgb_to_uyvy(s, ss, d, ds, w, h, ycbcr_matrix::bt709, bgra_map);
}
int64_t rgba_to_uyvy_vimage_709(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    return rgb_to_uyvy(s, ss, d, ds, w, h, ycbcr_matrix::bt709, rgba_map);
}
int64_t bgra_to_uyvy_vimage_601(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    return rgb_to_uyvy(s, ss, d, ds, w, h, ycbcr_matrix::bt601, bgra_map);
}
int64_t rgba_to_uyvy_vimage_601(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    return rgb_to_uyvy(s, ss, d, ds, w, h, ycbcr_matrix::bt601, rgba_map);
}

int64_t nv12_to_bgra_vimage_601(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* d, int32_t ds,
                                int32_t w, int32_t h) {
    return nv12_to_rgb(y, ys, uv, uvs, d, ds, w, h, ycbcr_matrix::bt601, bgra_map);
}
int64_t nv12_to_rgba_vimage_601(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* d, int32_t ds,
                                int32_t w, int32_t h) {
    return nv12_to_rgb(y, ys, uv, uvs, d, ds, w, h, ycbcr_matrix::bt601, rgba_map);
}
// The selector is resolved on each call, so one caller can switch between matrices from picture to
// picture.
int64_t nv12_to_bgra_vimage(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* d, int32_t ds,
                            int32_t w, int32_t h, int32_t colour_space) {
    return nv12_to_rgb(y, ys, uv, uvs, d, ds, w, h, matrix_of(colour_space), bgra_map);
}
int64_t nv12_to_rgba_vimage(const uint8_t* y, int32_t ys, const uint8_t* uv, int32_t uvs, uint8_t* d, int32_t ds,
                            int32_t w, int32_t h, int32_t colour_space) {
    return nv12_to_rgb(y, ys, uv, uvs, d, ds, w, h, matrix_of(colour_space), rgba_map);
}

}  // namespace vyn::convert
