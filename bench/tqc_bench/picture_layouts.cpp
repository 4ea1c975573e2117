/*
 * Converts RGB pictures into the raw YCbCr layouts and provides the layouts' names and sizes.
 * to_raw_layout takes its buffer size from raw_picture_bytes, then walks the picture in horizontal
 * pixel pairs, converting with to_ycc, averaging the chroma and rounding with q8 or q16. Planes
 * lie back to back, so the offsets in one function and the sizes in the other have to change
 * together.
 */
#include "picture_layouts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct layout_name {
    raw_layout layout;
    const char* name;
};
constexpr layout_name names[] = {
    {raw_layout::uyvy, "UYVY"}, {raw_layout::uyva, "UYVA"}, {raw_layout::p216, "P216"},
    {raw_layout::pa16, "PA16"}, {raw_layout::nv12, "NV12"}, {raw_layout::yuy2, "YUY2"},
};

struct ycc {
    float y, cb, cr;
};

// BT.709 in limited range, kept as floats on the 8-bit scale so that q16 can still use the
// fraction. White gives 235, 128, 128 and black 16, 128, 128.
ycc to_ycc(const uint8_t* p) {
    const float r = p[0] / 255.0f, g = p[1] / 255.0f, b = p[2] / 255.0f;
    const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    return {16 + 219 * y, 128 + 224 * (b - y) / 1.8556f, 128 + 224 * (r - y) / 1.5748f};
}

// Scales 8-bit levels by 256, so 235 becomes 60160. Clamping before the 0.5 is added keeps the
// cast in range.
uint16_t q16(float v8) { return static_cast<uint16_t>(std::clamp(v8 * 256.0f, 0.0f, 65535.0f) + 0.5f); }
uint8_t q8(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

// Stores the low byte first whatever the host's byte order; out must already be large enough.
void put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

std::optional<raw_layout> parse_raw_layout(const std::string& name) {
    for (const auto& n : names)
        if (name == n.name) return n.layout;
    return std::nullopt;
}

const char* raw_layout_name(raw_layout layout) {
    for (const auto& n : names)
        if (n.layout == layout) return n.name;
    return "?";
}

bool raw_layout_has_alpha(raw_layout layout) { return layout == raw_layout::uyva || layout == raw_layout::pa16; }

uint64_t raw_picture_bytes(raw_layout layout, uint32_t width, uint32_t height) {
    const uint64_t px = uint64_t(width) * height;
    // Counts pairs, not bytes. A 3x1 UYVA picture has 2 pairs, so it takes 8 bytes plus 3 of
    // alpha.
    const uint64_t pairs_row = (uint64_t(width) + 1) / 2;
    switch (layout) {
        case raw_layout::uyvy:
        case raw_layout::yuy2: return pairs_row * 4 * height;
        case raw_layout::uyva: return pairs_row * 4 * height + px;
        case raw_layout::p216: return px * 2 + pairs_row * 4 * height;
        case raw_layout::pa16: return px * 4 + pairs_row * 4 * height;
        // Chroma has one Cb, Cr pair for each 2x2 block, rounded up: 4x4 takes 16 + 8 = 24 bytes.
        case raw_layout::nv12: return px + pairs_row * 2 * ((uint64_t(height) + 1) / 2);
    }
    return 0;
}

std::vector<uint8_t> to_raw_layout(const rgb_picture& pic, raw_layout layout) {
    const uint32_t w = pic.width, h = pic.height, pairs = (w + 1) / 2;
    std::vector<uint8_t> out(raw_picture_bytes(layout, w, h));
    // Clamping x makes the last pixel of an odd width its own partner: at width 3, x = 3 reads
    // pixel 2.
    auto px = [&](uint32_t x, uint32_t y) { return to_ycc(&pic.rgb[(size_t(y) * w + std::min(x, w - 1)) * 3]); };
    // A diagonal ramp from 0 at the top left that reaches 255 at two thirds of w + h: for 100x100,
    // x + y = 100 gives 191.25.
    auto alpha = [&](uint32_t x, uint32_t y) { return std::clamp(255.0f * (x + y) / float(w + h) * 1.5f, 0.0f, 255.0f); };
    const size_t packed_row = size_t(pairs) * 4;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t j = 0; j < pairs; ++j) {
            const ycc a = px(2 * j, y), b = px(2 * j + 1, y);
            const float cb = (a.cb + b.cb) / 2, cr = (a.cr + b.cr) / 2;
            switch (layout) {
                case raw_layout::uyvy:
                case raw_layout::uyva: {
                    uint8_t* p = &out[y * packed_row + 4 * j];
                    p[0] = q8(cb), p[1] = q8(a.y), p[2] = q8(cr), p[3] = q8(b.y);
                    break;
                }
                case raw_layout::yuy2: {
                    uint8_t* p = &out[y * packed_row + 4 * j];
                    p[0] = q8(a.y), p[1] = q8(cb), p[2] = q8(b.y), p[3] = q8(cr);
                    break;
                }
                case raw_layout::p216:
                case raw_layout::pa16: {
                    put16(out, (size_t(y) * w + 2 * j) * 2, q16(a.y));
                    // This luma plane is exactly w samples wide, so at an odd width the partner
                    // sample would land in the next row or in the chroma.
                    if (2 * j + 1 < w) put16(out, (size_t(y) * w + 2 * j + 1) * 2, q16(b.y));
                    const size_t c = size_t(w) * h * 2 + y * packed_row + 4 * j;
                    put16(out, c, q16(cb));
                    put16(out, c + 2, q16(cr));
                    break;
                }
                case raw_layout::nv12: {
                    out[size_t(y) * w + 2 * j] = q8(a.y);
                    if (2 * j + 1 < w) out[size_t(y) * w + 2 * j + 1] = q8(b.y);
                    // Two rows share one chroma row, written on the even one. For an odd height
                    // the last row stands in for the missing row below it.
                    if (y % 2 == 0) {
                        const ycc c = px(2 * j, std::min(y + 1, h - 1)), d = px(2 * j + 1, std::min(y + 1, h - 1));
                        uint8_t* p = &out[size_t(w) * h + (y / 2) * size_t(pairs) * 2 + 2 * j];
                        p[0] = q8((a.cb + b.cb + c.cb + d.cb) / 4);
                        p[1] = q8((a.cr + b.cr + c.cr + d.cr) / 4);
                    }
                    break;
                }
            }
        }
    if (layout == raw_layout::uyva)
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) out[size_t(pairs) * 4 * h + size_t(y) * w + x] = q8(alpha(x, y));
    if (layout == raw_layout::pa16) {
        // Alpha starts after the luma and chroma planes.
        const size_t base = size_t(w) * h * 2 + packed_row * h;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) put16(out, base + (size_t(y) * w + x) * 2, q16(alpha(x, y)));
    }
    return out;
}

std::string to_ppm(const rgb_picture& pic) {
    std::string s = "P6\n" + std::to_string(pic.width) + " " + std::to_string(pic.height) + "\n255\n";
    // Appended with an explicit size, since pixel data may contain zero bytes.
    s.append(reinterpret_cast<const char*>(pic.rgb.data()), pic.rgb.size());
    return s;
}
