#pragma once
// Encodes a test picture held in one buffer of width x height x 6 bytes: the UYVY plane then
// an 8-bit alpha plane, or for 16-bit input the P216 luma plane then its chroma plane. For the
// codec tests that need coded streams of many shapes.
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/tavicor/encoder/tqc_encoder.h"
#include "core/cpu/cpu_features.h"

struct tqc_test_shape {
    uint32_t mode;  // 0 4:2:0, 2 4:2:2, 7 4:2:2 with alpha
    uint32_t width, height;
    bool new_framing, deep, fields, short_dc;
    int quality;
};

// The coded picture (both fields when `fields`); empty when the encoder refused it.
inline std::vector<uint8_t> tqc_test_encode(const tqc_test_shape& c, const std::vector<uint8_t>& src) {
    const uint32_t pr = (c.width + 1) / 2 * 4;
    tqc_picture pic{};
    pic.width = c.width;
    pic.height = c.height;
    uint32_t input;
    if (c.deep) {
        pic.plane[0] = src.data(), pic.stride[0] = 2 * c.width;
        pic.plane[1] = src.data() + size_t(2) * c.width * c.height, pic.stride[1] = pr;
        input = tqc_input_p216;
    } else {
        pic.plane[0] = src.data(), pic.stride[0] = pr;
        pic.plane[1] = src.data() + size_t(pr) * c.height, pic.stride[1] = c.width;
        input = c.mode == 7 ? tqc_input_uyva : tqc_input_uyvy;
    }
    std::unique_ptr<tqc_encoder, void (*)(tqc_encoder*)> e(tqc_encoder_create(), tqc_encoder_free);
    if (!tqc_encoder_init(e.get(), c.width, c.fields ? c.height / 2 : c.height, c.quality, c.new_framing, c.short_dc,
                          input, c.mode, vyn::cpu::features(), nullptr))
        return {};
    std::vector<uint8_t> out(src.size() * 4 + 4096);
    out.resize(c.fields ? tqc_encode_two_fields(e.get(), &pic, out.data(), out.size())
                        : tqc_encode_progressive(e.get(), &pic, out.data(), out.size()));
    return out;
}
