/*
 * Picks the proxy picture's size and shrinks source planes to it in integer arithmetic. The
 * scalers share one scheme: step_of turns the sizes into steps, for_rows walks the destination
 * rows and hands each lambda its source rows and vertical weight, and the lambda walks the
 * columns. A position's upper bits choose the sample and the next eight bits weight its neighbour.
 * Sizes too small to scale return before anything is written.
 */
#include "send/proxy/proxy_scale.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vyn::reference::send {
namespace {

constexpr int32_t proxy_limit = 640;

struct steps {
    int64_t x, y;
};

// Both destination sizes must be above zero, which each scaler checks first. Rounding down keeps
// the last position, dw - 1 steps, below sw * 65536, so the index never passes sw - 1. 1920 to 640
// gives 125829119 / 640 = 196607, just under 3.0.
steps step_of(int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
    return {(int64_t(sw) * 65536 - 1) / dw, (int64_t(sh) * 65536 - 1) / dh};
}

template <class T>
T sample(const uint8_t* row, int32_t i) {
    // Copying bytes lets a row start at any address; an odd stride would misalign a direct 16-bit
    // load.
    T v;
    std::memcpy(&v, row + size_t(i) * sizeof(T), sizeof(T));
    return v;
}

template <class T>
uint32_t bilinear(const uint8_t* row0, const uint8_t* row1, int32_t p, int32_t p1, uint32_t fx, uint32_t fy) {
    const uint32_t top = (256 - fx) * sample<T>(row0, p) + fx * sample<T>(row0, p1);
    const uint32_t bottom = (256 - fx) * sample<T>(row1, p) + fx * sample<T>(row1, p1);
    // Each pair of weights sums to 256, so the two passes scale by 65536 and the shift undoes
    // that, rounding down. The 16-bit peak, 65535 * 65536 = 4294901760, still fits uint32_t; wider
    // samples or weights would overflow.
    return (top * (256 - fy) + bottom * fy) >> 16;
}

// Calls row(j, upper row, lower row, fy) for every destination row.
template <class F>
void for_rows(const uint8_t* src, int32_t src_stride, int32_t sh, int32_t dh, int64_t step_y, F&& row) {
    int64_t y = 0;
    for (int32_t j = 0; j < dh; ++j, y += step_y) {
        const int32_t r = int32_t(y >> 16);
        // The last row has none below it, so it is blended with itself.
        const int32_t r1 = std::min(r + 1, sh - 1);
        row(j, src + size_t(r) * src_stride, src + size_t(r1) * src_stride, uint32_t((y >> 8) & 255));
    }
}

template <class T>
void scale_plane(const uint8_t* src, int32_t src_stride, int32_t sw, int32_t sh, uint8_t* dst, int32_t dst_stride,
                 int32_t dw, int32_t dh) {
    if (dw < 1 || dh < 1 || sw < 1 || sh < 1) return;
    const steps s = step_of(sw, sh, dw, dh);
    for_rows(src, src_stride, sh, dh, s.y, [&](int32_t j, const uint8_t* r0, const uint8_t* r1, uint32_t fy) {
        uint8_t* out = dst + size_t(j) * dst_stride;
        int64_t x = 0;
        for (int32_t k = 0; k < dw; ++k, x += s.x) {
            const int32_t p = int32_t(x >> 16);
            const T v = T(bilinear<T>(r0, r1, p, std::min(p + 1, sw - 1), uint32_t((x >> 8) & 255), fy));
            std::memcpy(out + size_t(k) * sizeof(T), &v, sizeof(T));
        }
    });
}

}  // namespace

// Limits are applied to the displayed height, where a field counts double. 1080 x 1920 first
// becomes 640 x 1136 (1137 made even), then the height limit gives 360 x 640.
proxy_shape proxy_size(int32_t width, int32_t height, bool single_field) {
    const int32_t display = single_field ? height * 2 : height;
    int32_t w = width, h = display;
    if (width > proxy_limit) {
        h = int32_t((int64_t(display) * proxy_limit) / width) & ~1;
        w = proxy_limit;
    }
    if (h > proxy_limit) {
        w = int32_t((int64_t(std::min(width, proxy_limit)) * proxy_limit) / h) & ~1;
        h = proxy_limit;
    }
    proxy_shape out;
    out.width = std::min(width, w);
    out.height = std::min(height, h);
    // A field of nonzero height always gets a proxy, since out.height cannot reach the doubled
    // display height.
    out.present = !(width <= w && out.height == display);
    return out;
}

void scale_uyvy_bilinear_luma(const uint8_t* src, int32_t src_stride, int32_t sw, int32_t sh, uint8_t* dst,
                              int32_t dst_stride, int32_t dw, int32_t dh) {
    if (dw < 2 || dh < 1 || sw < 2 || sh < 1) return;
    const steps s = step_of(sw, sh, dw, dh);
    // The horizontal positions are the same on every row: luma byte offsets
    // of both neighbours and the weight, and each group's chroma offset.
    struct column {
        int32_t left, right;
        uint32_t fx;
    };
    // Kept between calls and only grown, so repeated sizes allocate nothing. The row lambda uses
    // the running thread's own vectors, so it must run on the thread that filled them.
    thread_local std::vector<column> columns;
    thread_local std::vector<int32_t> chroma;
    const int32_t groups = dw / 2;
    if (columns.size() < size_t(dw)) columns.resize(size_t(dw));
    if (chroma.size() < size_t(groups)) chroma.resize(size_t(groups));
    int64_t x = 0;
    for (int32_t g = 0; g < groups; ++g, x += 2 * s.x) {
        for (int32_t k = 0; k < 2; ++k) {
            const int64_t at = x + k * s.x;
            const int32_t p = int32_t(at >> 16);
            columns[size_t(2 * g + k)] = {2 * p + 1, 2 * std::min(p + 1, sw - 1) + 1, uint32_t((at >> 8) & 255)};
        }
        // For 1920 to 640 and g = 1, x is 393214 and the pixel is 5: its luma is byte 11, its
        // neighbour's byte 13, and its chroma group starts at 4 * (5 / 2) = 8.
        chroma[size_t(g)] = 4 * (int32_t(x >> 16) / 2);
    }
    for_rows(src, src_stride, sh, dh, s.y, [&](int32_t j, const uint8_t* r0, const uint8_t* r1, uint32_t fy) {
        uint8_t* out = dst + size_t(j) * dst_stride;
        const uint32_t fy0 = 256 - fy;
        for (int32_t g = 0; g < groups; ++g) {
            const uint8_t* group = r0 + chroma[size_t(g)];
            out[4 * g] = group[0];
            out[4 * g + 2] = group[2];
            for (int32_t k = 0; k < 2; ++k) {
                const column& c = columns[size_t(2 * g + k)];
                const uint32_t top = (256 - c.fx) * r0[c.left] + c.fx * r0[c.right];
                const uint32_t bottom = (256 - c.fx) * r1[c.left] + c.fx * r1[c.right];
                out[4 * g + 1 + 2 * k] = uint8_t((top * fy0 + bottom * fy) >> 16);
            }
        }
    });
}

void scale_plane8_bilinear(const uint8_t* src, int32_t src_stride, int32_t sw, int32_t sh, uint8_t* dst,
                           int32_t dst_stride, int32_t dw, int32_t dh) {
    scale_plane<uint8_t>(src, src_stride, sw, sh, dst, dst_stride, dw, dh);
}

void scale_plane16_bilinear(const uint8_t* src, int32_t src_stride, int32_t sw, int32_t sh, uint8_t* dst,
                            int32_t dst_stride, int32_t dw, int32_t dh) {
    scale_plane<uint16_t>(src, src_stride, sw, sh, dst, dst_stride, dw, dh);
}

void scale_uv16_nearest(const uint8_t* src, int32_t src_stride, int32_t sw, int32_t sh, uint8_t* dst,
                        int32_t dst_stride, int32_t dw, int32_t dh) {
    if (dw < 1 || dh < 1 || sw < 2 || sh < 1) return;
    const steps s = step_of(sw, sh, dw, dh);
    for_rows(src, src_stride, sh, dh, s.y, [&](int32_t j, const uint8_t* r0, const uint8_t*, uint32_t) {
        uint8_t* out = dst + size_t(j) * dst_stride;
        int64_t x = 0;
        for (int32_t k = 0; k + 1 < dw; k += 2, x += 2 * s.x) {
            const int32_t p = int32_t(x >> 16);
            // Clearing or setting bit 0 keeps U and V in their places: p = 5 copies samples 4 and
            // 5.
            std::memcpy(out + size_t(k) * 2, r0 + size_t(p & ~1) * 2, 2);
            std::memcpy(out + size_t(k + 1) * 2, r0 + size_t(std::min(p | 1, sw - 1)) * 2, 2);
        }
    });
}

}  // namespace vyn::reference::send
