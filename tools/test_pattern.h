#pragma once
// The pictures, sound and metadata that vyn_test_sender sends, so that a
// test on the other end can rebuild exactly what it should have received.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "vyn.h"

namespace vyn::test_pattern {

// UYVY picture `index` of a stream: smooth diagonal luma, slow chroma
// gradients and a bright bar that moves by 8 pixels a picture.
inline std::vector<uint8_t> uyvy_picture(int width, int height, int index) {
    std::vector<uint8_t> p(size_t(width) * 2 * height);
    const int bar = (index * 8) % (width > 0 ? width : 1);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = p.data() + size_t(y) * width * 2;
        for (int x = 0; x < width; x += 2) {
            const int u = 64 + (128 * x) / (width ? width : 1);
            const int v = 64 + (128 * y) / (height ? height : 1);
            for (int k = 0; k < 2; ++k) {
                const int px = x + k;
                int luma = 32 + ((px + y) * 160) / (width + height);
                if (px >= bar && px < bar + 16) luma = 220;
                row[2 * px + 1] = uint8_t(luma);
            }
            row[2 * x] = uint8_t(u);
            row[2 * x + 2] = uint8_t(v);
        }
    }
    return p;
}

// The same picture with pseudo-random luma detail over it, so that a
// compressed frame grows large (a 3840x2160 one passes 1 MB).
inline std::vector<uint8_t> noisy_uyvy_picture(int width, int height, int index) {
    std::vector<uint8_t> p = uyvy_picture(width, height, index);
    uint32_t x = 2463534242u + uint32_t(index) * 2654435761u;
    for (size_t i = 1; i < p.size(); i += 2) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p[i] = uint8_t(std::min(235, std::max(16, int(p[i]) + int(x & 63) - 32)));
    }
    return p;
}

// Picture `index` in another layout the sender takes, its planes one after
// another as the sender reads them: I420, YV12 and NV12 keep the picture's
// luma and take the first chroma row of each row pair; BGRA, BGRX, RGBA and
// RGBX are the picture through BT.709 video range, alpha (or padding) 255.
struct laid_out_picture {
    std::vector<uint8_t> bytes;
    int stride = 0;  // of the first plane
};
inline bool is_rgb_fourcc(uint32_t fourcc) {
    return fourcc == VYNlib_fourcc_BGRA || fourcc == VYNlib_fourcc_BGRX || fourcc == VYNlib_fourcc_RGBA ||
           fourcc == VYNlib_fourcc_RGBX;
}
inline laid_out_picture picture_as(uint32_t fourcc, int width, int height, int index) {
    const std::vector<uint8_t> uyvy = uyvy_picture(width, height, index);
    auto at = [&](int y, int x) { return uyvy[(size_t(y) * width + x) * 2 + 1]; };
    auto cb = [&](int y, int x) { return uyvy[(size_t(y) * width + (x & ~1)) * 2]; };
    auto cr = [&](int y, int x) { return uyvy[(size_t(y) * width + (x & ~1)) * 2 + 2]; };
    laid_out_picture out;
    if (fourcc == VYNlib_fourcc_UYVY) {
        out.bytes = uyvy;
        out.stride = 2 * width;
        return out;
    }
    if (is_rgb_fourcc(fourcc)) {
        out.stride = 4 * width;
        out.bytes.resize(size_t(out.stride) * height);
        const bool blue_first = fourcc == VYNlib_fourcc_BGRA || fourcc == VYNlib_fourcc_BGRX;
        auto clamp = [](double v) { return uint8_t(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); };
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double l = 255.0 / 219.0 * (at(y, x) - 16), pb = 255.0 / 224.0 * (cb(y, x) - 128),
                             pr = 255.0 / 224.0 * (cr(y, x) - 128);
                const uint8_t r = clamp(l + 1.5748 * pr), b = clamp(l + 1.8556 * pb),
                              g = clamp(l - (0.0722 * 1.8556 * pb + 0.2126 * 1.5748 * pr) / 0.7152);
                uint8_t* d = &out.bytes[size_t(y) * out.stride + 4 * size_t(x)];
                d[0] = blue_first ? b : r;
                d[1] = g;
                d[2] = blue_first ? r : b;
                d[3] = 255;
            }
        return out;
    }
    // 4:2:0: the luma plane, then chroma planes (I420 Cb, Cr; YV12 Cr, Cb) of
    // half the stride, or one plane of (Cb, Cr) pairs (NV12) of the full one.
    out.stride = width;
    const int chroma_rows = (height + 1) / 2, pairs = width / 2;
    out.bytes.resize(size_t(width) * height + size_t(width) * chroma_rows);
    uint8_t* luma = out.bytes.data();
    uint8_t* chroma = luma + size_t(width) * height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) luma[size_t(y) * width + x] = at(y, x);
    for (int k = 0; k < chroma_rows; ++k)
        for (int i = 0; i < pairs; ++i) {
            const uint8_t u = cb(2 * k, 2 * i), v = cr(2 * k, 2 * i);
            if (fourcc == VYNlib_fourcc_NV12) {
                chroma[size_t(k) * width + 2 * i] = u;
                chroma[size_t(k) * width + 2 * i + 1] = v;
            } else {
                uint8_t* first = chroma + size_t(k) * (width / 2) + i;
                uint8_t* second = first + size_t(width / 2) * chroma_rows;
                *first = fourcc == VYNlib_fourcc_I420 ? u : v;
                *second = fourcc == VYNlib_fourcc_I420 ? v : u;
            }
        }
    return out;
}

// The UYVY picture a receiver should get back from picture_as's bytes: the
// pattern itself for UYVY; the luma plane with each row pair's chroma for
// 4:2:0; for RGB each pixel's BT.709 video-range luma, and chroma the mean of
// the pair's.
inline std::vector<uint8_t> expected_uyvy(uint32_t fourcc, const laid_out_picture& p, int width, int height) {
    if (fourcc == VYNlib_fourcc_UYVY) return p.bytes;
    std::vector<uint8_t> out(size_t(width) * 2 * height);
    const bool blue_first = fourcc == VYNlib_fourcc_BGRA || fourcc == VYNlib_fourcc_BGRX;
    const int chroma_rows = (height + 1) / 2;
    const uint8_t* chroma = p.bytes.data() + size_t(width) * height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x + 1 < width; x += 2) {
            uint8_t* d = &out[(size_t(y) * width + x) * 2];
            if (is_rgb_fourcc(fourcc)) {
                double cb = 0, cr = 0;
                for (int k = 0; k < 2; ++k) {
                    const uint8_t* s = &p.bytes[size_t(y) * p.stride + 4 * size_t(x + k)];
                    const double r = blue_first ? s[2] : s[0], g = s[1], b = blue_first ? s[0] : s[2];
                    const double l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
                    d[1 + 2 * k] = uint8_t(std::lround(16 + 219.0 / 255.0 * l));
                    cb += 128 + 224.0 / 255.0 * (b - l) / 1.8556;
                    cr += 128 + 224.0 / 255.0 * (r - l) / 1.5748;
                }
                d[0] = uint8_t(std::lround(cb / 2));
                d[2] = uint8_t(std::lround(cr / 2));
                continue;
            }
            const int k = y / 2, i = x / 2;
            d[1] = p.bytes[size_t(y) * width + x];
            d[3] = p.bytes[size_t(y) * width + x + 1];
            if (fourcc == VYNlib_fourcc_NV12) {
                d[0] = chroma[size_t(k) * width + 2 * i];
                d[2] = chroma[size_t(k) * width + 2 * i + 1];
            } else {
                const uint8_t* first = chroma + size_t(k) * (width / 2) + i;
                const uint8_t* second = first + size_t(width / 2) * chroma_rows;
                d[0] = fourcc == VYNlib_fourcc_I420 ? *first : *second;
                d[2] = fourcc == VYNlib_fourcc_I420 ? *second : *first;
            }
        }
    return out;
}

// Bytes standing in for compressed frame `index`: pseudo-random, the index
// at bytes 4 to 7, byte 0 (which a sender reads as the quality) 50.
inline std::vector<uint8_t> compressed_stand_in(uint32_t index, size_t size) {
    std::vector<uint8_t> v(std::max<size_t>(size, 8));
    uint32_t x = index * 2654435761u + 12345u;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    v[0] = 50;
    for (int k = 0; k < 4; ++k) v[size_t(4 + k)] = uint8_t(index >> (8 * k));
    return v;
}

// A 1080p60 Tavicor frame record over such bytes, sent as they are.
inline VYNlib_video_frame_v2_t tavicor_1080p60_frame(const std::vector<uint8_t>& bytes) {
    VYNlib_video_frame_v2_t v;
    v.width = 1920;
    v.height = 1080;
    v.fourcc = VYNlib_fourcc_TQC2;
    v.rate_numerator = 60;
    v.rate_denominator = 1;
    v.data = const_cast<uint8_t*>(bytes.data());
    v.stride = int(bytes.size());  // a compressed frame's size
    return v;
}

// Planar float: channel c is a sine of 250 x (c + 1) Hz at half scale,
// continuous from frame to frame.
inline void audio_frame(std::vector<float>& out, int channels, int samples, int rate, int64_t first_sample) {
    out.resize(size_t(channels) * samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            out[size_t(c) * samples + i] =
                0.5f * float(std::sin(2.0 * M_PI * 250.0 * (c + 1) * double(first_sample + i) / rate));
}

inline std::string metadata_text(int index) { return "<test_frame n=\"" + std::to_string(index) + "\"/>"; }

}  // namespace vyn::test_pattern
