/*
 * Paints every pixel in layers: gradient, lower-half texture, shapes, strokes and finally grain,
 * clamping to bytes only at the end. One seeded generator feeds the shapes first and then one
 * grain value a pixel in row order, so adding or moving a draw changes the picture a seed gives.
 * The standard leaves the distributions' algorithms open, so another standard library may also
 * give other pixels.
 */
#include "synthetic_picture.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

struct shape {
    float cx, cy, rx, ry;
    float r, g, b;
    bool ellipse;
};

// Clamping before adding the half keeps the cast in range: 300 becomes 255.5 and truncates to 255,
// while 99.5 rounds to 100.
uint8_t clamp8(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

}  // namespace

rgb_picture make_synthetic_picture(uint32_t width, uint32_t height, uint32_t seed) {
    rgb_picture pic;
    pic.width = width;
    pic.height = height;
    pic.rgb.resize(size_t(width) * height * 3);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::normal_distribution<float> grain(0.0f, 2.5f);

    std::vector<shape> shapes;
    for (int i = 0; i < 40; ++i)
        shapes.push_back({u(rng) * width, u(rng) * height, (0.02f + 0.12f * u(rng)) * width, (0.02f + 0.12f * u(rng)) * height,
                          40 + 180 * u(rng), 40 + 180 * u(rng), 40 + 180 * u(rng), u(rng) < 0.5f});
    const float fx = 6.2831853f / width, fy = 6.2831853f / height;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // sky-like gradient with slow colour drift
            float r = 90 + 70 * std::sin(x * fx * 0.7f + 0.3f) + 40 * (float(y) / height);
            float g = 110 + 60 * std::sin(y * fy * 0.9f + 1.1f) + 30 * std::cos(x * fx * 0.5f);
            float b = 150 + 50 * std::cos((x + y) * fx * 0.6f) - 40 * (float(y) / height);
            // soft foliage-like texture in the lower half
            const float t = 12 * std::sin(x * 0.21f + 3 * std::sin(y * 0.037f)) * std::sin(y * 0.17f + 2 * std::sin(x * 0.023f));
            // Fades the texture in: zero down to 45% of the height, 0.2 at 50%, full from 70%.
            const float lower = std::clamp((float(y) / height - 0.45f) * 4, 0.0f, 1.0f);
            r += t * lower;
            g += 1.4f * t * lower;
            b += 0.5f * t * lower;
            // Later shapes paint over earlier ones, and a shape replaces the background instead of
            // blending with it.
            for (const shape& s : shapes) {
                const float dx = (x - s.cx) / s.rx, dy = (y - s.cy) / s.ry;
                const bool inside = s.ellipse ? dx * dx + dy * dy < 1 : std::fabs(dx) < 1 && std::fabs(dy) < 1;
                if (inside) {
                    const float shade = 0.85f + 0.15f * (dx - dy);
                    r = s.r * shade;
                    g = s.g * shade;
                    b = s.b * shade;
                }
            }
            // thin strokes (lettering, wires)
            if ((x / 3 + y / 5) % 97 == 0 && y % 160 < 40) r = g = b = 235;
            // The three channels share one value, so the grain changes brightness, not hue, until
            // a channel clamps.
            const float n = grain(rng);
            uint8_t* p = &pic.rgb[(size_t(y) * width + x) * 3];
            p[0] = clamp8(r + n);
            p[1] = clamp8(g + n);
            p[2] = clamp8(b + n);
        }
    return pic;
}
