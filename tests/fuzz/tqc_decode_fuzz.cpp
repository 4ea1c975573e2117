// libFuzzer target: any bytes as a coded Tavicor picture. The picture shape and
// layout come from the picture's own header or trailer when it has one (so the
// seed streams decode at their own size), bounded to keep each run short; every
// picture is decoded at both depths, as a frame and as a field buffer, and band
// by band into RGB.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/tavicor/decoder/tqc_decoder.h"
#include "codecs/tavicor/output/rgb_band_output.h"
#include "tests/fuzz/stays_on_this_machine.h"

using namespace vyn::tavicor;

namespace {

struct shape {
    uint32_t digit;
    int width, height;
};

shape shape_of(const uint8_t* data, size_t size) {
    shape s{2, 48, 32};
    if (size >= 8 && data[0] > 100) {
        s.width = data[1] | data[2] << 8;
        s.height = data[3] | data[4] << 8;
        s.digit = data[5] >> 4;
    } else if (size >= 13 && data[size - 4] == 'F' && data[size - 3] == 'C' && data[size - 2] == 'Q' &&
               data[size - 1] == 'T') {
        s.width = data[size - 9] | data[size - 8] << 8;
        s.height = data[size - 7] | data[size - 6] << 8;
        s.digit = data[size % 5 == 0 ? 0 : 1] & 1 ? 7 : 2;
    }
    const uint32_t digits[5] = {0, 2, 4, 7, 9};
    if (s.digit != 0 && s.digit != 2 && s.digit != 4 && s.digit != 7 && s.digit != 9) s.digit = digits[size % 5];
    s.width = std::clamp(s.width, 1, 256);
    s.height = std::clamp(s.height, 1, 256);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const shape s = shape_of(data, size);
    // An exact copy, so that any read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    const size_t stride = size_t(s.width + 1) / 2 * 4;
    std::vector<uint8_t> colour(stride * s.height), chroma(stride * s.height), alpha(size_t(s.width) * 2 * s.height);
    std::vector<uint8_t> rgb(size_t(s.width) * 4 * s.height);
    const bool stream_alpha = s.digit == 7 || s.digit == 9;
    for (bool progressive : {true, false}) {
        tqc_decoder d;
        if (!tqc_decoder_create(&d, s.digit, s.width, s.height, progressive)) return 0;
        for (uint32_t depth : {0u, 16u}) {
            const int32_t alpha_stride = s.width * (depth ? 2 : 1);
            if (progressive)
                tqc_decode_picture(&d, bytes.data(), bytes.size(), colour.data(), int32_t(stride),
                                   depth ? chroma.data() : nullptr, int32_t(stride), alpha.data(), alpha_stride, depth);
            else
                tqc_decode_frame(&d, bytes.data(), bytes.size(), colour.data(), int32_t(2 * stride), chroma.data(),
                                 int32_t(2 * stride), nullptr, 0, 1, depth);
        }
        if (progressive)
            tqc_decode_picture_to(&d, bytes.data(), bytes.size(),
                                  rgb_band_output(rgb_layout::bgra, stream_alpha, 709, rgb.data(), 4 * s.width));
        else
            tqc_decode_frame_to(&d, bytes.data(), bytes.size(),
                                rgb_band_output(rgb_layout::rgb24, stream_alpha, 709, rgb.data(), 6 * s.width), 1);
        tqc_decoder_destroy(&d);
    }
    return 0;
}
