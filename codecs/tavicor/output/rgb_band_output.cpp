/*
 * Chooses the function that turns a band of UYVY into one RGB layout and bundles it with the
 * destination, stride, pixel size and alpha flag. Small adapters give the opaque converters the
 * parameter list of the alpha ones, so one function pointer type serves both. No pixel is
 * converted until the caller runs the chosen function.
 */
#include "codecs/tavicor/output/rgb_band_output.h"

#include "codecs/tavicor/output/uyvy_to_rgb.h"

namespace vyn::tavicor {
namespace {

// The conversions without an alpha plane, in the decoder's form. Their checks
// cannot fail on the decoder's bands, so the platform family's result is dropped.
template <int (*convert)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t)>
void opaque(const uint8_t* s, int32_t ss, const uint8_t*, int32_t, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    convert(s, ss, d, ds, w, h);
}

// Separate from opaque because the return type is part of the pointer type: a void converter does
// not match an int template parameter.
template <void (*convert)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t)>
void opaque24(const uint8_t* s, int32_t ss, const uint8_t*, int32_t, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
    convert(s, ss, d, ds, w, h);
}

}  // namespace

tqc_band_output rgb_band_output(rgb_layout layout, bool stream_alpha, int32_t colour_space, uint8_t* destination,
                                int32_t stride) {
    const bool bt601 = colour_space == 601;
    tqc_band_output out{nullptr, destination, stride, 4, false};
    switch (layout) {
    case rgb_layout::bgra:
        if (stream_alpha) {
            out.convert = bt601 ? uyva_to_bgra_601 : uyva_to_bgra_709;
            out.alpha = true;
            break;
        }
        // Without stream alpha there is no plane to read, so BGRA shares the opaque conversion and
        // the alpha flag stays false.
        [[fallthrough]];
    case rgb_layout::bgrx:
        out.convert = bt601 ? opaque<uyvy_to_bgra_601> : opaque<uyvy_to_bgra_709>;
        break;
    case rgb_layout::rgba:
        if (stream_alpha) {
            out.convert = bt601 ? uyva_to_rgba_601 : uyva_to_rgba_709;
            out.alpha = true;
            break;
        }
        [[fallthrough]];
    case rgb_layout::rgbx:
        out.convert = bt601 ? opaque<uyvy_to_rgba_601> : opaque<uyvy_to_rgba_709>;
        break;
    case rgb_layout::rgb24:
        out.convert = bt601 ? opaque24<uyvy_to_rgb24_601> : opaque24<uyvy_to_rgb24_709>;
        out.pixel_bytes = 3;
        break;
    }
    return out;
}

}  // namespace vyn::tavicor
