#pragma once
// Natural-looking test pictures: smooth colour gradients, soft texture, fine grain, hard-edged
// shapes and text-like strokes, so that coding cost resembles camera content.
#include <cstdint>
#include <vector>

struct rgb_picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel
};

rgb_picture make_synthetic_picture(uint32_t width, uint32_t height, uint32_t seed);
