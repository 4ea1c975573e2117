/*
 * Checks the YUV to RGB kernels with and without an alpha plane, chiefly with the BT.709 matrix.
 * Single pixels are compared with a table first; later tests vary the picture shape, padding, row
 * direction and strides, and look for bytes that should have kept their 0xEE fill. Where no fixed
 * value is given, one kernel or layout serves as the reference for another, so the table test is
 * the one to look at first when several fail.
 */
#include "convert/yuv_rgb_kernels.h"

#include <gtest/gtest.h>

#include <cstring>

#include "convert/test_planes.h"

using namespace vyn::convert;
using vyn::convert::test::plane;

namespace {

// Expected values are in R, G, B order for both matrices. The greys agree in the two sets; the
// saturated colours differ, such as Y 63, Cb 102, Cr 240 with R 255 in BT.709 and 232 in BT.601.
struct pixel_case { uint8_t y, cb, cr; uint8_t r709, g709, b709, r601, g601, b601; };
const pixel_case pixel_cases[] = {
    {16, 128, 128, 0, 0, 0, 0, 0, 0},           {17, 128, 128, 1, 1, 1, 1, 1, 1},
    {126, 128, 128, 127, 127, 127, 127, 127, 127}, {235, 128, 128, 253, 253, 253, 253, 253, 253},
    {255, 128, 128, 255, 255, 255, 255, 255, 255}, {63, 102, 240, 255, 0, 2, 232, 0, 2},
    {173, 42, 26, 0, 254, 9, 18, 255, 9},        {32, 240, 118, 0, 0, 242, 2, 0, 242},
};

}  // namespace

TEST(YuvRgbKernels, OnePixelGivesTheMatrixValuesInEachByteOrder) {
    for (const pixel_case& c : pixel_cases) {
        // The two pixels share luma and chroma but have alpha 200 and 7, so an alpha taken once
        // per pair, like chroma, would fail on the second pixel.
        const uint8_t y[2] = {c.y, c.y}, u[1] = {c.cb}, v[1] = {c.cr}, a[2] = {200, 7};
        uint8_t bgra[8], rgba[8], bgra601[8];
        yuva422p_to_bgra_709_row(y, u, v, a, bgra, 2);
        yuva422p_to_rgba_709_row(y, u, v, a, rgba, 2);
        yuva422p_to_bgra_601_row(y, u, v, a, bgra601, 2);
        const uint8_t want_bgra[8] = {c.b709, c.g709, c.r709, 200, c.b709, c.g709, c.r709, 7};
        const uint8_t want_rgba[8] = {c.r709, c.g709, c.b709, 200, c.r709, c.g709, c.b709, 7};
        const uint8_t want_601[8] = {c.b601, c.g601, c.r601, 200, c.b601, c.g601, c.r601, 7};
        EXPECT_EQ(0, memcmp(bgra, want_bgra, 8)) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
        EXPECT_EQ(0, memcmp(rgba, want_rgba, 8)) << int(c.y);
        EXPECT_EQ(0, memcmp(bgra601, want_601, 8)) << int(c.y);

        // The I420 kernels: a 2 x 2 block of the pixel, alpha 255.
        plane py(2, 2), pu(1, 1), pv(1, 1), d(8, 2), e(8, 2);
        // Writing to the raw memory is enough because these planes have neither padding nor a
        // reversed row order.
        for (auto& b : py.mem) b = c.y;
        pu.mem[0] = c.cb;
        pv.mem[0] = c.cr;
        i420_to_bgra_709(py.top(), 2, pu.top(), 1, pv.top(), 1, d.top(), 8, 2, 2);
        i420_to_rgba_709(py.top(), 2, pu.top(), 1, pv.top(), 1, e.top(), 8, 2, 2);
        for (int32_t p = 0; p < 4; ++p) {
            const uint8_t b[4] = {c.b709, c.g709, c.r709, 255}, r[4] = {c.r709, c.g709, c.b709, 255};
            EXPECT_EQ(0, memcmp(&d.mem[size_t(4 * p)], b, 4));
            EXPECT_EQ(0, memcmp(&e.mem[size_t(4 * p)], r, 4));
        }
    }
}

TEST(YuvRgbKernels, I420BlocksShareChromaAndOddShapesKeepWhatLiesOutside) {
    // A 2 x 2 block of Y 16, 235 / 16, 235 with neutral chroma.
    plane y(2, 2), u(1, 1), v(1, 1), d(8, 2);
    // The luma changes between columns but not between rows, so each output row must be one black
    // and one near-white pixel (253) from the same chroma sample.
    const uint8_t luma[4] = {16, 235, 16, 235};
    memcpy(y.top(), luma, 4);
    u.mem[0] = v.mem[0] = 128;
    i420_to_bgra_709(y.top(), 2, u.top(), 1, v.top(), 1, d.top(), 8, 2, 2);
    const uint8_t want[8] = {0, 0, 0, 255, 253, 253, 253, 255};
    EXPECT_EQ(0, memcmp(&d.at(0, 0), want, 8));
    EXPECT_EQ(0, memcmp(&d.at(1, 0), want, 8));

    // Width 7, height 5, padded, upward: 24 bytes a row, the last row with chroma row 1.
    plane y7(7, 5, 3, true), u7(3, 2, 1, true), v7(3, 2, 1, true), d7(28, 5, 4, true);
    // Luma rises by 10 a row, which gives row 4 the value 56 used for the expected pixel below.
    for (int32_t r = 0; r < 5; ++r)
        for (int32_t x = 0; x < 7; ++x) y7.at(r, x) = uint8_t(16 + 10 * r);
    // Height 5 has 5 / 2 = 2 chroma rows, neutral and then 240. Row 4 would compute index 2, which
    // does not exist, and must stay on row 1.
    for (int32_t k = 0; k < 2; ++k)
        for (int32_t i = 0; i < 3; ++i) u7.at(k, i) = v7.at(k, i) = uint8_t(k == 0 ? 128 : 240);
    i420_to_rgba_709(y7.top(), y7.stride, u7.top(), u7.stride, v7.top(), v7.stride, d7.top(), d7.stride, 7, 5);
    // Width 7 has three pairs, 3 * 2 * 4 = 24 bytes; pixel 6 at bytes 24-27 has no partner and is
    // left alone.
    EXPECT_TRUE(d7.untouched_from(24));
    uint8_t row4[4];
    const uint8_t y4[2] = {56, 56}, c240[1] = {240}, a[2] = {255, 255};
    uint8_t two[8];
    // The expected colour comes from the alpha row kernel with alpha 255, whose values the table
    // test has already pinned down, so none is written out by hand.
    yuva422p_to_rgba_709_row(y4, c240, c240, a, two, 2);
    memcpy(row4, two, 4);
    EXPECT_EQ(0, memcmp(&d7.at(4, 20), row4, 4));  // last row, chroma of row pair 1
    EXPECT_EQ(d7.at(0, 0), 0);                      // row 0: Y 16 neutral is black

    // Nothing for height 0 or 1, a Y stride of 0, width 0 or 1.
    plane none(16, 2);
    // Height 1 has no chroma row at all (1 / 2 = 0), so unlike the last row of height 5 there is
    // none to reuse and nothing is written.
    i420_to_bgra_709(y.top(), 2, u.top(), 1, v.top(), 1, none.top(), 8, 2, 1);
    i420_to_bgra_709(y.top(), 0, u.top(), 1, v.top(), 1, none.top(), 8, 2, 2);
    i420_to_bgra_709(y.top(), 2, u.top(), 1, v.top(), 1, none.top(), 8, 1, 2);
    EXPECT_TRUE(none.all(0xEE));
}

TEST(YuvRgbKernels, Yuva422pPackedPaddedAndUpwardGiveTheSameRows) {
    std::mt19937 g(9);
    constexpr int32_t W = 34, H = 3;
    plane y(W, H), u(W / 2, H), v(W / 2, H), a(W, H);
    for (plane* p : {&y, &u, &v, &a}) p->fill_random(g);
    plane packed(4 * W, H);
    // The reference picture: each stride equals its row width and the width is even, so the rows
    // lie end to end in all five planes.
    yuva422p_to_bgra_709(y.top(), W, u.top(), W / 2, v.top(), W / 2, a.top(), W, packed.top(), 4 * W, W, H);
    for (bool upward : {false, true}) {
        // The paddings differ from plane to plane, so a stride applied to the wrong plane would
        // shift its rows and break the comparison.
        plane py(W, H, 5, upward, 1), pu(W / 2, H, 3, upward, 2), pv(W / 2, H, 1, upward, 3), pa(W, H, 2, upward, 4);
        for (int32_t r = 0; r < H; ++r) {
            memcpy(&py.at(r, 0), &y.at(r, 0), W);
            memcpy(&pu.at(r, 0), &u.at(r, 0), W / 2);
            memcpy(&pv.at(r, 0), &v.at(r, 0), W / 2);
            memcpy(&pa.at(r, 0), &a.at(r, 0), W);
        }
        plane d(4 * W, H, 12, upward, 5);
        yuva422p_to_bgra_709(py.top(), py.stride, pu.top(), pu.stride, pv.top(), pv.stride, pa.top(), pa.stride,
                             d.top(), d.stride, W, H);
        for (int32_t r = 0; r < H; ++r) EXPECT_EQ(0, memcmp(&d.at(r, 0), &packed.at(r, 0), 4 * W)) << "row " << r;
        EXPECT_TRUE(d.untouched_from(4 * W));
    }
    // Width 33 row by row: pixel 32 has no pair and keeps its bytes.
    plane d33(4 * 33, H, 4);
    // The source planes are still 34 wide; only the width passed in is odd. 33 / 2 = 16 pairs fill
    // 128 bytes of each 132-byte row.
    yuva422p_to_rgba_709(y.top(), W, u.top(), W / 2, v.top(), W / 2, a.top(), W, d33.top(), d33.stride, 33, H);
    EXPECT_TRUE(d33.untouched_from(4 * 32));
    // A Y stride of 0 converts nothing.
    plane none(4 * W, H);
    yuva422p_to_rgba_709(y.top(), 0, u.top(), 0, v.top(), 0, a.top(), 0, none.top(), 4 * W, W, H);
    EXPECT_TRUE(none.all(0xEE));
}

TEST(YuvRgbKernels, Yuva422pOfOddWidthGoesRowByRowWithPackedStrides) {
    // Width 3 with strides 3, 1, 1, 3, 12 looks packed, but its rows hold one
    // chroma sample for three pixels: as one run the second pair would read a
    // chroma sample past the planes. Row by row each row keeps its last pixel.
    plane y(3, 2), u(1, 2), v(1, 2), a(3, 2), d(12, 2);
    for (plane* p : {&y, &u, &v, &a}) std::fill(p->mem.begin(), p->mem.end(), uint8_t(128));
    yuva422p_to_bgra_709(y.top(), 3, u.top(), 1, v.top(), 1, a.top(), 3, d.top(), 12, 3, 2);
    // One pair is 8 bytes, so pixel 2 at bytes 8-11 keeps its fill in both rows.
    EXPECT_TRUE(d.untouched_from(8));
    // The alpha of the first pixel in row 1 shows that the second row was converted from its own
    // start and not skipped.
    EXPECT_EQ(d.at(1, 3), 128);
}
