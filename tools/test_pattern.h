#pragma once
// The pictures, sound and metadata that vyn_test_sender sends, so that a
// test on the other end can rebuild exactly what it should have received.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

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
