#pragma once
// Small pictures of known content for the encoder tests.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codecs/tavicor/encoder/tqc_picture.h"

struct test_picture {
    std::vector<uint8_t> plane[3];
    tqc_picture pic{};
};

// UYVY (and alpha plane) filled by a function of (x, y) -> {Y, U, V, A}; U and V come from the
// pair's even pixel. `pad` bytes are added to every row, `misalign` shifts the plane start.
template <class F>
test_picture make_uyvy(uint32_t w, uint32_t h, F f, bool alpha = false, uint32_t pad = 0, uint32_t misalign = 0) {
    test_picture t;
    const uint32_t stride = ((w + 1) / 2) * 4 + pad, astride = w + pad;
    t.plane[0].assign(size_t(stride) * h + misalign, 0);
    if (alpha) t.plane[1].assign(size_t(astride) * h + misalign, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const auto v = f(x, y);
            uint8_t* p = &t.plane[0][misalign + size_t(y) * stride + (x / 2) * 4];
            p[(x & 1) ? 3 : 1] = v[0];
            if (!(x & 1)) p[0] = v[1], p[2] = v[2];
            if (alpha) t.plane[1][misalign + size_t(y) * astride + x] = v[3];
        }
    t.pic.width = w;
    t.pic.height = h;
    t.pic.plane[0] = t.plane[0].data() + misalign;
    t.pic.stride[0] = stride;
    if (alpha) t.pic.plane[1] = t.plane[1].data() + misalign, t.pic.stride[1] = astride;
    return t;
}

// Random bytes in every plane of a layout, rows padded and misaligned.
inline test_picture make_random(uint32_t input_code, bool alpha, uint32_t w, uint32_t h, uint32_t seed, uint32_t misalign = 1) {
    test_picture t;
    std::mt19937 rng(seed);
    auto fill = [&](int i, uint32_t stride, uint32_t rows) {
        t.plane[i].resize(size_t(stride) * rows + misalign + 64);
        for (auto& b : t.plane[i]) b = static_cast<uint8_t>(rng());
        t.pic.plane[i] = t.plane[i].data() + misalign;
        t.pic.stride[i] = stride;
    };
    const uint32_t pairs = (w + 1) / 2;
    switch (input_code) {
        case tqc_input_uyvy:
        case tqc_input_yuy2:
        case tqc_input_uyva:
            fill(0, pairs * 4 + 3, h);
            if (alpha || input_code == tqc_input_uyva) fill(1, w + 5, h);
            break;
        case tqc_input_p216:
            fill(0, w * 2 + 6, h);
            fill(1, pairs * 4 + 2, h);
            if (alpha) fill(2, w * 2 + 10, h);
            break;
        case tqc_input_nv12:
            fill(0, w + 7, h);
            fill(1, pairs * 2 + 3, (h + 1) / 2);
            break;
        case tqc_input_nv12_buffer:
            // one buffer: Y plane then the CbCr plane at the same stride
            fill(0, pairs * 2 + 5, h + (h + 1) / 2);
            break;
        case tqc_input_planar422:
            fill(0, w + 3, h);
            fill(1, pairs + 1, h);
            fill(2, pairs + 9, h);
            break;
    }
    t.pic.width = w;
    t.pic.height = h;
    return t;
}

// Stream bits of a number, least significant bit first.
inline std::string lsb(uint32_t v, uint32_t n) {
    std::string s;
    for (uint32_t i = 0; i < n; ++i) s += ((v >> i) & 1) ? '1' : '0';
    return s;
}

// Bytes of a bit string (first bit into bit 0), zero-padded to a byte.
inline std::vector<uint8_t> pack_bits(const std::string& bits) {
    std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') out[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    return out;
}
