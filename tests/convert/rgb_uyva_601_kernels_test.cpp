/*
 * Converts small pictures of known or generated RGB bytes to pairs stored as U, Y, V, Y with a
 * separate alpha plane, and checks the bytes that come out. Solid colours go through a picture
 * call and a row call on the same source, so the two have to agree. The plane tests treat a
 * leftover 0xEE as a byte that was not written. Between them they pin the opacity flag, the fate
 * of a pixel without a partner and the difference between packed and padded strides.
 */
#include "convert/rgb_uyva_601_kernels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "convert/test_planes.h"

using namespace vyn::convert;
using vyn::convert::test::plane;

namespace {

// Two pixels of a colour as BGRA or RGBA bytes with alphas a0, a1.
std::array<uint8_t, 8> pair_of(uint8_t r, uint8_t g, uint8_t b, bool bgr, uint8_t a0 = 255, uint8_t a1 = 255) {
    const uint8_t first = bgr ? b : r, third = bgr ? r : b;
    return {first, g, third, a0, first, g, third, a1};
}

}  // namespace

TEST(RgbUyva601Kernels, OpaqueColoursGiveTheirBt601Values) {
    struct colour { uint8_t r, g, b; std::array<uint8_t, 4> uyvy; };
    const colour colours[] = {
        {0, 0, 0, {128, 16, 128, 16}},       {255, 255, 255, {127, 235, 128, 235}}, {255, 0, 0, {90, 81, 239, 81}},
        {0, 255, 0, {53, 143, 34, 143}},     {0, 0, 255, {239, 41, 110, 41}},       {255, 255, 0, {15, 209, 145, 209}},
    };
    for (const colour& c : colours)
        for (bool bgr : {true, false}) {
            const auto src = pair_of(c.r, c.g, c.b, bgr, 255, 7);
            std::array<uint8_t, 4> d{}, e{};
            std::array<uint8_t, 2> a{}, f{};
            // Neither 0 nor 1, so the check below also proves that the flag was written. The
            // second pixel's alpha of 7 has to turn it to 0.
            uint8_t opaque = 9;
            (bgr ? bgra_to_uyva_601 : rgba_to_uyva_601)(src.data(), 8, d.data(), 4, a.data(), 2, 2, 1, &opaque);
            EXPECT_EQ(d, c.uyvy) << int(c.r) << "," << int(c.g) << "," << int(c.b) << " bgr " << bgr;
            EXPECT_EQ(a, (std::array<uint8_t, 2>{255, 7}));
            EXPECT_EQ(opaque, 0);
            EXPECT_FALSE((bgr ? bgra_to_uyva_601_row_opaque : rgba_to_uyva_601_row_opaque)(src.data(), e.data(),
                                                                                         f.data(), 2));
            EXPECT_EQ(e, c.uyvy);
            EXPECT_EQ(f, a);
        }
    // U from the first pixel (blue), V from the second (red).
    const uint8_t src[8] = {255, 0, 0, 255, 0, 0, 255, 255};
    uint8_t d[4], a[2];
    // U must be blue's 239, not red's 90, and V must be red's 239, not blue's 110. Averaging the
    // pair would miss both.
    bgra_to_uyva_601_row(src, d, a, 2);
    EXPECT_EQ(d[0], 239);
    EXPECT_EQ(d[2], 239);
}

// The colour fades towards black with its alpha. Opaque red has V 239, which is 111 above neutral
// 128; at alpha 128 that distance shrinks to 111 * 128 / 255, about 55, hence 183. Alpha 0 gives
// black whatever the colour bytes hold. Opaque red has luma 61 here and 81 in the test above, so
// the two tables are not interchangeable.
TEST(RgbUyva601Kernels, RgbaToUyvyWeightsTheColourByAlpha) {
    struct case_ { uint8_t r, g, b, a; std::array<uint8_t, 4> uyvy; };
    const case_ cases[] = {
        {255, 0, 0, 255, {102, 61, 239, 61}},     {255, 0, 0, 128, {115, 38, 183, 38}},
        {255, 255, 255, 255, {127, 236, 128, 236}}, {37, 200, 90, 0, {128, 16, 128, 16}},
    };
    for (const case_& c : cases) {
        const auto src = pair_of(c.r, c.g, c.b, false, c.a, c.a);
        std::array<uint8_t, 4> d{}, e{};
        rgba_to_uyvy(src.data(), 8, d.data(), 4, 2, 1);
        rgba_to_uyvy_row(src.data(), e.data(), 2);
        EXPECT_EQ(d, c.uyvy) << int(c.r) << "," << int(c.g) << "," << int(c.b) << " A " << int(c.a);
        EXPECT_EQ(e, c.uyvy);
    }
}

TEST(RgbUyva601Kernels, OpaqueReportCoversEveryConvertedAlpha) {
    const int32_t w = 40, h = 3;
    plane src(4 * w, h, 4);
    for (int32_t r = 0; r < h; ++r)
        for (int32_t x = 0; x < 4 * w; ++x) src.at(r, x) = x % 4 == 3 ? 255 : uint8_t(x * 7 + r);
    plane d(2 * w, h, 2), a(w, h, 1), e(2 * w, h, 2), b(w, h, 1);
    uint8_t opaque = 9;
    bgra_to_uyva_601(src.top(), src.stride, d.top(), d.stride, a.top(), a.stride, w, h, &opaque);
    EXPECT_EQ(opaque, 1);
    // The alpha of pixel 33 in the last row. A scan that ended after 32 pixels, or a row early,
    // would still report 1.
    src.at(2, 4 * 33 + 3) = 254;
    bgra_to_uyva_601(src.top(), src.stride, d.top(), d.stride, a.top(), a.stride, w, h, &opaque);
    EXPECT_EQ(opaque, 0);
    // No flag pointer: the same picture, nothing else written.
    bgra_to_uyva_601(src.top(), src.stride, e.top(), e.stride, b.top(), b.stride, w, h, nullptr);
    EXPECT_EQ(d.mem, e.mem);
    EXPECT_EQ(a.mem, b.mem);
    EXPECT_TRUE(d.untouched_from(2 * w) && a.untouched_from(w));
    // Height 0: nothing written, flag 1.
    plane n(2 * w, h), na(w, h);
    opaque = 9;
    rgba_to_uyva_601(src.top(), src.stride, n.top(), n.stride, na.top(), na.stride, w, 0, &opaque);
    EXPECT_EQ(opaque, 1);
    EXPECT_TRUE(n.all(0xEE) && na.all(0xEE));
    // One pixel makes no whole pair, so nothing is written and the result is still true.
    EXPECT_TRUE(rgba_to_uyva_601_row_opaque(src.top(), n.top(), na.top(), 1));
    EXPECT_TRUE(n.all(0xEE) && na.all(0xEE));
}

// Width 3, height 2: packed strides make one run of 6 pixels (3 pairs, one
// across the row end); wider strides convert one pair a row and leave the
// third pixel; width 1 with wide strides writes nothing.
TEST(RgbUyva601Kernels, PackedPicturesAreOneRun) {
    // The seed has to stay fixed: the alpha bytes are copied from the source, and a random 0xEE
    // among them would look like an unwritten byte.
    std::mt19937 g(5);
    plane src(12, 2);
    src.fill_random(g);
    plane d(6, 2), a(3, 2);
    rgba_to_uyva_601(src.top(), 12, d.top(), 6, a.top(), 3, 3, 2, nullptr);
    for (uint8_t x : d.mem) EXPECT_NE(x, 0xEE);
    for (uint8_t x : a.mem) EXPECT_NE(x, 0xEE);
    EXPECT_EQ(a.at(1, 2), src.at(1, 11));
    // The source stays packed; padding in the destinations alone ends the single run. Each row
    // then gets one pair: 4 colour bytes and 2 alpha bytes.
    plane wd(6, 2, 2), wa(3, 2, 1);
    rgba_to_uyva_601(src.top(), 12, wd.top(), wd.stride, wa.top(), wa.stride, 3, 2, nullptr);
    EXPECT_TRUE(wd.untouched_from(4) && wa.untouched_from(2));
    EXPECT_EQ(0, std::memcmp(&wd.at(0, 0), &d.at(0, 0), 4));
    plane od(2, 2, 2), oa(1, 2, 1);
    rgba_to_uyva_601(src.top(), 12, od.top(), od.stride, oa.top(), oa.stride, 1, 2, nullptr);
    EXPECT_TRUE(od.all(0xEE) && oa.all(0xEE));
}
