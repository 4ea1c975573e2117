/*
 * Checks the conversion of 32-bit and 24-bit RGB pixels to UYVY, with and without a separate alpha
 * plane, against fixed byte values. Solid colours are written as pixel pairs, converted, and
 * compared as U, Y, V, Y. Later tests use planes whose untouched bytes stay 0xEE, which shows how
 * far a call wrote. They cover runs across row ends, odd widths, rows stored upwards and the
 * opacity result. The alpha-weighted and 24-bit conversions have tables of their own because their
 * luma can differ by one from the shared table.
 */
#include "convert/rgb_uyvy_kernels.h"

#include <gtest/gtest.h>

#include <cstring>

#include "convert/test_planes.h"

using namespace vyn::convert;
using vyn::convert::test::plane;

namespace {

// One luma value is enough because both pixels of a pair have the same colour.
struct colour { uint8_t r, g, b; uint8_t u, y, v; };
const colour colours[] = {
    {255, 255, 255, 127, 235, 128}, {0, 0, 0, 128, 16, 128},     {128, 128, 128, 127, 126, 128},
    {255, 0, 0, 102, 61, 239},      {0, 255, 0, 41, 173, 26},    {0, 0, 255, 239, 31, 118},
    {255, 255, 0, 15, 219, 137},    {0, 255, 255, 152, 189, 16}, {255, 0, 255, 213, 77, 229},
};

// Two pixels of a colour in the byte order of a layout, with alpha a0, a1.
void put_pair(uint8_t* p, const colour& c, bool bgr, uint8_t a0 = 255, uint8_t a1 = 255) {
    for (int i = 0; i < 2; ++i) {
        p[4 * i] = bgr ? c.b : c.r;
        p[4 * i + 1] = c.g;
        p[4 * i + 2] = bgr ? c.r : c.b;
        p[4 * i + 3] = i == 0 ? a0 : a1;
    }
}

}  // namespace

TEST(RgbUyvyKernels, ColoursGiveTheirStudioRangeValuesInEveryLayout) {
    for (const colour& c : colours)
        for (bool bgr : {true, false}) {
            uint8_t src[8], d[4], e[4], a[2];
            // Alphas far from 255 show two things at once: they arrive unchanged in the alpha
            // plane, and the colour bytes still equal those of the call that has no alpha output.
            put_pair(src, c, bgr, 10, 200);
            (bgr ? bgrx_to_uyvy : rgbx_to_uyvy)(src, 8, d, 4, 2, 1);
            uint8_t opaque = 9;
            (bgr ? bgra_to_uyva : rgba_to_uyva)(src, 8, e, 4, a, 2, 2, 1, &opaque);
            const uint8_t want[4] = {c.u, c.y, c.v, c.y};
            EXPECT_EQ(0, memcmp(d, want, 4)) << int(c.r) << "," << int(c.g) << "," << int(c.b) << " bgr " << bgr;
            EXPECT_EQ(0, memcmp(e, want, 4));  // alpha does not weight the colour
            EXPECT_EQ(a[0], 10);
            EXPECT_EQ(a[1], 200);
            EXPECT_EQ(opaque, 0);
        }
    // U from the first pixel, V from the second.
    uint8_t src[8] = {255, 255, 255, 0, 0, 0, 0, 0}, d[4];
    // White comes first, so U is 127; black's U would be 128. The two lumas, 235 and 16, keep the
    // pixel order.
    bgrx_to_uyvy(src, 8, d, 4, 2, 1);
    const uint8_t want[4] = {127, 235, 128, 16};
    EXPECT_EQ(0, memcmp(d, want, 4));
}

// Alpha scales the colour before conversion: white at 128 gives luma 16 + 219 * 128 / 255, about
// 126, and alpha 0 gives black for any colour. Opaque white is 236 and opaque green 174, one more
// than in the shared table, so these expectations cannot be taken from there.
TEST(RgbUyvyKernels, OverBlackWeightsEachPixelByItsAlpha) {
    struct case_ { colour c; uint8_t a; uint8_t want[4]; };
    const case_ cases[] = {
        {{255, 255, 255}, 255, {127, 236, 128, 236}}, {{255, 255, 255}, 128, {127, 126, 128, 126}},
        {{255, 0, 0}, 128, {115, 38, 183, 38}},       {{0, 255, 0}, 255, {41, 174, 26, 174}},
        {{0, 0, 255}, 0, {128, 16, 128, 16}},          {{255, 0, 255}, 0, {128, 16, 128, 16}},
    };
    // The cases set only r, g and b of the colour; its u, y and v are zero and are not read here.
    for (const case_& k : cases) {
        uint8_t src[8], d[4];
        put_pair(src, k.c, true, k.a, k.a);
        bgra_to_uyvy_over_black(src, 8, d, 4, 2, 1);
        EXPECT_EQ(0, memcmp(d, k.want, 4)) << int(k.c.r) << "," << int(k.c.g) << "," << int(k.c.b) << " a " << int(k.a);
        uint8_t e[4];
        bgra_to_uyvy_over_black_row(src, e, 2);
        EXPECT_EQ(0, memcmp(e, k.want, 4));
    }
}

// Fields and source bytes run blue, green, red, so {0, 0, 255} is red. Its luma is 62 against 61
// in the shared table, and green's is 172 against 173.
TEST(RgbUyvyKernels, Bgr24UsesItsOwnLumaWeightsAndWholePairs) {
    struct case_ { uint8_t b, g, r; uint8_t u, y, v; };
    for (const case_ k : {case_{0, 0, 0, 128, 16, 128}, {255, 255, 255, 127, 235, 128}, {0, 0, 255, 102, 62, 239},
                          {0, 255, 0, 41, 172, 26}, {255, 0, 0, 239, 31, 118}, {0, 255, 255, 15, 219, 137}}) {
        const uint8_t src[6] = {k.b, k.g, k.r, k.b, k.g, k.r};
        uint8_t d[4];
        bgr24_to_uyvy_709(src, 6, d, 4, 2, 1);
        const uint8_t want[4] = {k.u, k.y, k.v, k.y};
        EXPECT_EQ(0, memcmp(d, want, 4)) << int(k.b) << "," << int(k.g) << "," << int(k.r);
    }
    // White then red: U follows the first pixel, V the second.
    const uint8_t src[6] = {255, 255, 255, 0, 0, 255};
    uint8_t d[4];
    bgr24_to_uyvy_709(src, 6, d, 4, 2, 1);
    const uint8_t want[4] = {127, 235, 239, 62};
    EXPECT_EQ(0, memcmp(d, want, 4));
    // An odd width row by row stays inside its rows: the last pixel is left.
    plane s(9, 2, 3), u(6, 2, 2);
    bgr24_to_uyvy_709(s.top(), s.stride, u.top(), u.stride, 3, 2);
    // Three pixels hold one whole pair, which fills 4 bytes; bytes 4 and 5 of each row belong to
    // the third pixel and keep their fill.
    EXPECT_TRUE(u.untouched_from(4));
}

TEST(RgbUyvyKernels, PackedRowsRunOnAcrossRowEndsPaddedRowsKeepTheirLastPixel) {
    // Width 3, height 2: packed is one run whose second pair is pixel 2 of row 0
    // with pixel 0 of row 1.
    plane s(12, 2);
    const colour& white = colours[0];
    const colour& red = colours[3];
    for (int32_t x = 0; x < 3; ++x) {
        uint8_t* p0 = &s.at(0, 4 * x);
        p0[0] = p0[1] = p0[2] = 255;
        uint8_t* p1 = &s.at(1, 4 * x);
        p1[0] = 0, p1[1] = 0, p1[2] = 255;  // red in BGRX
    }
    plane packed(6, 2);
    bgrx_to_uyvy(s.top(), 12, packed.top(), 6, 3, 2);
    // Bytes 4 to 7 straddle the row end: the last white pixel of row 0 supplies U and the first
    // luma, the first red pixel of row 1 supplies V and the second luma.
    const uint8_t second_pair[4] = {white.u, white.y, red.v, red.y};
    EXPECT_EQ(0, memcmp(&packed.mem[4], second_pair, 4));
    EXPECT_FALSE(packed.all(0xEE) || packed.mem[11] == 0xEE);  // six pixels, three whole pairs
    // The same pixels with padding on both sides: now each row is converted alone and its third
    // pixel has no partner.
    plane wide_src(12, 2, 4), padded(6, 2, 2);
    for (int32_t r = 0; r < 2; ++r) memcpy(&wide_src.at(r, 0), &s.at(r, 0), 12);
    bgrx_to_uyvy(wide_src.top(), wide_src.stride, padded.top(), padded.stride, 3, 2);
    EXPECT_TRUE(padded.untouched_from(4));
    // Width 1, height 4, packed: one run of two pairs; with padding nothing.
    plane s1(4, 4, 0, false, 0, 1), d1(2, 4), a1(1, 4);
    // Four rows of one pixel form two pairs, so all four alpha bytes are copied; the source is
    // filled with 1.
    bgra_to_uyva(s1.top(), 4, d1.top(), 2, a1.top(), 1, 1, 4, nullptr);
    EXPECT_FALSE(d1.all(0xEE));
    EXPECT_TRUE(std::all_of(a1.mem.begin(), a1.mem.end(), [](uint8_t b) { return b == 1; }));
    plane s2(4, 4, 4), d2(2, 4, 2);
    bgrx_to_uyvy(s2.top(), s2.stride, d2.top(), d2.stride, 1, 4);
    EXPECT_TRUE(d2.all(0xEE));
}

TEST(RgbUyvyKernels, UpwardRowsConvertLikeDownwardOnes) {
    std::mt19937 g(4);
    plane down(4 * 5, 3, 4), up(4 * 5, 3, 4, true);
    down.fill_random(g);
    // Rows are copied by picture row, not as one block, because the two planes store them in
    // opposite directions.
    for (int32_t r = 0; r < 3; ++r) memcpy(&up.at(r, 0), &down.at(r, 0), 20);
    plane d(10, 3, 2), e(10, 3, 2, true), a(5, 3, 1), b(5, 3, 1, true);
    rgba_to_uyva(down.top(), down.stride, d.top(), d.stride, a.top(), a.stride, 5, 3, nullptr);
    rgba_to_uyva(up.top(), up.stride, e.top(), e.stride, b.top(), b.stride, 5, 3, nullptr);
    for (int32_t r = 0; r < 3; ++r) {
        // Width 5 leaves the fifth pixel unconverted in both planes, so its two bytes compare
        // equal as fill.
        EXPECT_EQ(0, memcmp(&d.at(r, 0), &e.at(r, 0), 10));
        EXPECT_EQ(0, memcmp(&a.at(r, 0), &b.at(r, 0), 5));
    }
}

TEST(RgbUyvyKernels, OpacityLooksAtEveryWrittenAlphaByteOnly) {
    for (int32_t count : {0, 1, 7, 16, 33}) {
        // At least one pixel is allocated so that count 0 still passes usable pointers.
        std::vector<uint8_t> src(size_t(4 * std::max(count, 1)), 255), d(size_t(2 * std::max(count, 1))),
            a(size_t(std::max(count, 1)));
        EXPECT_EQ(bgra_to_uyva_row_opaque(src.data(), d.data(), a.data(), count), 1) << count;
        // Counts 0 and 1 contain no whole pair, so there is no converted alpha left to spoil.
        if (count < 2) continue;
        // The odd last pixel is not written and does not count.
        if (count % 2) {
            src[size_t(4 * (count - 1) + 3)] = 0;
            EXPECT_EQ(rgba_to_uyva_row_opaque(src.data(), d.data(), a.data(), count), 1) << count;
        }
        // Pixel count / 2 lies inside the whole pairs for each remaining count: for 7 it is pixel
        // 3, and pixels 0 to 5 are converted.
        src[size_t(4 * (count / 2) + 3)] = 254;
        EXPECT_EQ(bgra_to_uyva_row_opaque(src.data(), d.data(), a.data(), count), 0) << count;
        // The plain row call returns 1 even with the 254 in place, so its result must not be read
        // as an opacity report.
        EXPECT_EQ(bgra_to_uyva_row(src.data(), d.data(), a.data(), count), 1);
    }
    // Pictures: all 255 reports 1, one 254 anywhere reports 0, height 0 reports 1.
    plane s(4 * 6, 3, 4);
    for (auto& b : s.mem) b = 255;
    plane d(12, 3), a(6, 3);
    uint8_t opaque = 0;
    bgra_to_uyva(s.top(), s.stride, d.top(), 12, a.top(), 6, 6, 3, &opaque);
    EXPECT_EQ(opaque, 1);
    // The last pixel of the last row; width 6 is even, so it is converted and counts.
    s.at(2, 4 * 5 + 3) = 254;
    bgra_to_uyva(s.top(), s.stride, d.top(), 12, a.top(), 6, 6, 3, &opaque);
    EXPECT_EQ(opaque, 0);
    // The flag holds 0 from the call before and the source still contains the 254, so the 1 comes
    // from the empty picture alone.
    bgra_to_uyva(s.top(), s.stride, d.top(), 12, a.top(), 6, 6, 0, &opaque);
    EXPECT_EQ(opaque, 1);
}
