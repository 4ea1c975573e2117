/*
 * Checks the kernel that spreads grey bytes to BGRA and the one that stretches limited-range alpha
 * to full range. Literal tables fix the exact values, and a pass over all 256 alphas checks the
 * shape of the map. A shared test then runs both kernels on the same pixels in tight and in padded
 * upward planes and compares the rows.
 */
#include "convert/gray_alpha_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "convert/test_planes.h"

using namespace vyn::convert;
using vyn::convert::test::plane;

TEST(GrayAlphaKernels, GreySpreadsToThreeBytesAndOpaqueAlpha) {
    const uint8_t g[3] = {0, 128, 255};
    uint8_t d[12];
    gray8_to_bgra(g, 3, d, 12, 3, 1);
    const uint8_t want[12] = {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255};
    EXPECT_EQ(0, std::memcmp(d, want, 12));
}

TEST(GrayAlphaKernels, AlphaStretchesToFullRangeAndColourPasses) {
    const uint8_t alphas[] = {0, 16, 17, 18, 64, 126, 128, 200, 233, 234, 235, 255};
    // Alpha up to 17 gives 0 and alpha from 234 gives 255. A plainly rounded (a - 16) * 255 / 219
    // would give 1 for 17 and 254 for 234, so it cannot replace the kernel's arithmetic.
    const uint8_t want[] = {0, 0, 0, 1, 55, 128, 130, 215, 253, 255, 255, 255};
    const int32_t n = int32_t(sizeof alphas);
    std::vector<uint8_t> src(4 * n), dst(4 * n);
    for (int32_t i = 0; i < n; ++i) {
        src[4 * i] = uint8_t(3 * i);
        src[4 * i + 1] = uint8_t(250 - i);
        src[4 * i + 2] = uint8_t(i * 19);
        src[4 * i + 3] = alphas[i];
    }
    bgra_alpha_to_full_range(src.data(), 4 * n, dst.data(), 4 * n, n, 1);
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(0, std::memcmp(&dst[4 * i], &src[4 * i], 3)) << i;
        EXPECT_EQ(dst[4 * i + 3], want[i]) << "alpha " << int(alphas[i]);
    }
    // In place (one stride for both) gives the out-of-place bytes.
    std::vector<uint8_t> same = src;
    bgra_alpha_to_full_range(same.data(), 4 * n, same.data(), 4 * n, n, 1);
    EXPECT_EQ(same, dst);
    // The whole map never decreases and never gives 254.
    std::vector<uint8_t> all(4 * 256), out(4 * 256);
    for (int a = 0; a < 256; ++a) all[4 * a + 3] = uint8_t(a);
    bgra_alpha_to_full_range(all.data(), 1024, out.data(), 1024, 256, 1);
    for (int a = 1; a < 256; ++a) {
        // Index 4 * a - 1 is the alpha byte of the previous pixel, since 4 * (a - 1) + 3 equals
        // it.
        EXPECT_GE(out[4 * a + 3], out[4 * a - 1]);
        EXPECT_NE(out[4 * a + 3], 254);
    }
}

// Wider strides convert width pixels a row, the same as packed ones, and leave
// the rest of each row; an empty picture writes nothing.
TEST(GrayAlphaKernels, PaddedRowsMatchPackedAndKeepTheirPadding) {
    std::mt19937 g(17);
    const int32_t w = 19, h = 4;
    using fn = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t);
    // Both kernels share one signature and write four bytes a pixel; only the source bytes per
    // pixel differ.
    struct k { fn f; int32_t src_bytes; };
    for (const k& kernel : {k{gray8_to_bgra, 1}, k{bgra_alpha_to_full_range, 4}}) {
        plane s(kernel.src_bytes * w, h), sp(kernel.src_bytes * w, h, 5, true);
        s.fill_random(g);
        // Rows are copied one by one because the two planes differ in padding and direction, so
        // only the pixels match and not the memory.
        for (int32_t r = 0; r < h; ++r) std::memcpy(&sp.at(r, 0), &s.at(r, 0), size_t(kernel.src_bytes * w));
        plane d(4 * w, h), dp(4 * w, h, 9, true);
        kernel.f(s.top(), s.stride, d.top(), d.stride, w, h);
        kernel.f(sp.top(), sp.stride, dp.top(), dp.stride, w, h);
        EXPECT_TRUE(dp.untouched_from(4 * w));
        for (int32_t r = 0; r < h; ++r) EXPECT_EQ(0, std::memcmp(&d.at(r, 0), &dp.at(r, 0), 4 * w)) << r;
        // Zero width and zero height are tried separately, each with the other size valid.
        plane none(4 * w, h, 3);
        kernel.f(s.top(), s.stride, none.top(), none.stride, 0, h);
        kernel.f(s.top(), s.stride, none.top(), none.stride, w, 0);
        EXPECT_TRUE(none.all(0xEE));
    }
}
