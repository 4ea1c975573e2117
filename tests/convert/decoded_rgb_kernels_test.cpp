/*
 * Checks the kernels that turn decoded planar and semi-planar pictures into 4-byte RGB pixels,
 * against worked values and against each other. The helpers build a picture from chosen samples,
 * the kernels convert it, and pixel() reads the result back in byte order, with swap_rb() deriving
 * the RGBA expectation from the BGRA one. The 8-bit tests cover 4:2:2 with and without alpha, and
 * the 10-bit tests feed the same values through the planar and the P010 layout. Shapes with
 * padding, upward rows and odd widths check that the walk over rows does not change the pixels and
 * that a last odd column stays unwritten.
 */
#include "convert/decoded_rgb_kernels.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "convert/test_planes.h"

using namespace vyn::convert;
using vyn::convert::test::plane;

namespace {

using bytes4 = std::array<uint8_t, 4>;

bytes4 pixel(const plane& d, int32_t r, int32_t x) {
    return {d.at(r, 4 * x), d.at(r, 4 * x + 1), d.at(r, 4 * x + 2), d.at(r, 4 * x + 3)};
}
// Exchanges bytes 0 and 2 and leaves green and alpha in place, so one BGRA value in a table serves
// both byte orders.
bytes4 swap_rb(bytes4 p) { return {p[2], p[1], p[0], p[3]}; }

// The index i counts 16-bit words, not bytes, and the low byte is stored first.
void set_word(plane& p, int32_t r, int32_t i, uint16_t v) {
    p.at(r, 2 * i) = uint8_t(v);
    p.at(r, 2 * i + 1) = uint8_t(v >> 8);
}

// One pixel pair's worth: (Y, Cb, Cr) and the BGRA bytes it must give.
struct colour { uint8_t y, cb, cr; bytes4 bgra; };

// A planar 4:2:2 picture of two pixels a row whose every pair is the colour.
struct yuv422 {
    // The chroma planes are w / 2 samples wide but have all h rows, as 4:2:2 requires. The alpha
    // plane is always built, though only the yuva422p kernels receive it.
    plane y, u, v, a;
    yuv422(int32_t w, int32_t h, const colour& c, uint8_t alpha = 255, int32_t pad = 0, bool upward = false)
        : y(w, h, pad, upward, 1), u(w / 2, h, pad, upward, 2), v(w / 2, h, pad, upward, 3), a(w, h, pad, upward, 4) {
        for (int32_t r = 0; r < h; ++r) {
            for (int32_t x = 0; x < w; ++x) y.at(r, x) = c.y, a.at(r, x) = alpha;
            for (int32_t i = 0; i < w / 2; ++i) u.at(r, i) = c.cb, v.at(r, i) = c.cr;
        }
    }
};

}  // namespace

// The arithmetic's worked values through the 4:2:2 kernels, both byte orders,
// the picture and the row entries.
TEST(DecodedRgb, Yuv422pGivesTheWorkedValues) {
    // Neutral chroma, 128, must give equal blue, green and red. Luma 235 gives 253 and not 255,
    // and 236 still gives one more, so nothing is clamped at nominal white. The last two rows
    // drive channels out of range: they must stop at 0 or 255 instead of wrapping.
    const colour table[] = {{16, 128, 128, {0, 0, 0, 255}},      {128, 128, 128, {129, 129, 129, 255}},
                            {235, 128, 128, {253, 253, 253, 255}}, {236, 128, 128, {254, 254, 254, 255}},
                            {17, 128, 128, {1, 1, 1, 255}},       {100, 50, 200, {0, 75, 226, 255}},
                            {128, 255, 255, {255, 34, 255, 255}}};
    for (const colour& c : table) {
        SCOPED_TRACE(std::to_string(c.y) + "," + std::to_string(c.cb) + "," + std::to_string(c.cr));
        yuv422 in(6, 2, c);
        plane bgra(24, 2), rgba(24, 2), row(24, 1);
        yuv422p_to_bgra_709(in.y.top(), in.y.stride, in.u.top(), in.u.stride, in.v.top(), in.v.stride, bgra.top(),
                            bgra.stride, 6, 2);
        yuv422p_to_rgba_709(in.y.top(), in.y.stride, in.u.top(), in.u.stride, in.v.top(), in.v.stride, rgba.top(),
                            rgba.stride, 6, 2);
        yuv422p_to_rgba_709_row(in.y.top(), in.u.top(), in.v.top(), row.top(), 6);
        for (int32_t r = 0; r < 2; ++r)
            for (int32_t x = 0; x < 6; ++x) {
                ASSERT_EQ(pixel(bgra, r, x), c.bgra) << x;
                ASSERT_EQ(pixel(rgba, r, x), swap_rb(c.bgra)) << x;
            }
        // The last pixel of the row is read, since it is right only if the row entry went through
        // the whole width.
        EXPECT_EQ(pixel(row, 0, 5), swap_rb(c.bgra));
    }
    // BT.601 row: the worked value of that set.
    yuv422 in(2, 1, {100, 50, 200, {}});
    plane d(8, 1);
    yuv422p_to_bgra_601_row(in.y.top(), in.u.top(), in.v.top(), d.top(), 2);
    EXPECT_EQ(pixel(d, 0, 1), (bytes4{0, 68, 211, 255}));
}

// Packed planes (one run) and padded, upward ones give the same pixels; an odd
// width leaves its last pixel, also when the strides look packed.
TEST(DecodedRgb, Yuv422pPicturesRowByRowAndAsOneRun) {
    struct shape { int32_t w, h, pad; bool upward; };
    // The 5 x 2 shape has no padding, yet its rows must not be joined: as one run of ten pixels,
    // the last luma of row 0 would pair with the first of row 1 and the chroma would run out after
    // four samples. Width 1 has no chroma at all and must write nothing.
    for (const shape s : {shape{40, 3, 0, false}, {40, 3, 12, true}, {5, 2, 0, false}, {67, 2, 3, false},
                          {1, 2, 0, false}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        plane y(s.w, s.h, s.pad, s.upward, 1), u(s.w / 2, s.h, s.pad / 2, s.upward, 2),
            v(s.w / 2, s.h, s.pad / 2, s.upward, 3);
        for (int32_t r = 0; r < s.h; ++r) {
            // Luma changes with column and row, and Cb with the row too, so a row taken from the
            // wrong place gives other pixels. Values above 255 wrap, which does no harm here as
            // both sides read the same bytes.
            for (int32_t x = 0; x < s.w; ++x) y.at(r, x) = uint8_t(16 + 7 * x + 31 * r);
            for (int32_t i = 0; i < s.w / 2; ++i) u.at(r, i) = uint8_t(60 + 5 * i + r), v.at(r, i) = uint8_t(200 - 3 * i);
        }
        plane d(4 * s.w, s.h, 4 * s.pad, s.upward, 5);
        yuv422p_to_bgra_709(y.top(), y.stride, u.top(), u.stride, v.top(), v.stride, d.top(), d.stride, s.w, s.h);
        for (int32_t r = 0; r < s.h; ++r) {
            plane want(4 * s.w, 1);
            // At width 1 the chroma planes have no columns, so there is no first sample whose
            // address could be taken; null is passed instead. The loop below then compares
            // nothing, and only the check for untouched bytes counts.
            yuv422p_to_bgra_709_row(&y.at(r, 0), s.w > 1 ? &u.at(r, 0) : nullptr, s.w > 1 ? &v.at(r, 0) : nullptr,
                                    want.top(), s.w);
            for (int32_t x = 0; x < 2 * (s.w / 2); ++x) ASSERT_EQ(pixel(d, r, x), pixel(want, 0, x)) << r << " " << x;
        }
        // Two pixels of 4 bytes come from each pair, so a width of 5 may write 16 bytes of a
        // 20-byte row, and the last pixel must stay as it was.
        EXPECT_TRUE(d.untouched_from(8 * (s.w / 2)));
    }
}

// BT.601 with alpha: studio primaries, the alpha copied, and the selectors.
TEST(DecodedRgb, Yuva422pBt601MembersAndSelectors) {
    // The sample 81, 90, 240 appears with four values of `space`. Only 601 gives the pure red {0,
    // 0, 253}; 709, 0 and 2020 all give the BT.709 result {0, 23, 255}.
    struct primary { colour c; int32_t space; uint8_t alpha; };
    const primary table[] = {{{81, 90, 240, {0, 0, 253, 0}}, 601, 200},
                             {{145, 54, 34, {1, 254, 0, 0}}, 601, 9},
                             {{41, 240, 110, {252, 0, 0, 0}}, 601, 255},
                             {{240, 128, 128, {255, 255, 255, 0}}, 601, 0},
                             {{81, 90, 240, {0, 23, 255, 0}}, 709, 200},
                             {{81, 90, 240, {0, 23, 255, 0}}, 0, 200},
                             {{81, 90, 240, {0, 23, 255, 0}}, 2020, 200}};
    for (const primary& p : table) {
        SCOPED_TRACE(std::to_string(p.c.y) + " space " + std::to_string(p.space));
        yuv422 in(4, 2, p.c, p.alpha);
        plane bgra(16, 2), rgba(16, 2);
        yuva422p_to_bgra(in.y.top(), in.y.stride, in.u.top(), in.u.stride, in.v.top(), in.v.stride, in.a.top(),
                         in.a.stride, bgra.top(), bgra.stride, 4, 2, p.space);
        yuva422p_to_rgba(in.y.top(), in.y.stride, in.u.top(), in.u.stride, in.v.top(), in.v.stride, in.a.top(),
                         in.a.stride, rgba.top(), rgba.stride, 4, 2, p.space);
        bytes4 want = p.c.bgra;
        // The table leaves the fourth byte at 0. The expected alpha is the source's own, from 0 to
        // 255, and not a constant 255.
        want[3] = p.alpha;
        for (int32_t r = 0; r < 2; ++r)
            for (int32_t x = 0; x < 4; ++x) {
                ASSERT_EQ(pixel(bgra, r, x), want) << r << " " << x;
                ASSERT_EQ(pixel(rgba, r, x), swap_rb(want));
            }
    }
    // Packed against widely strided and upward planes.
    yuv422 packed(4, 2, {81, 90, 240, {}}, 77), wide(4, 2, {81, 90, 240, {}}, 77, 60, true);
    // One brighter pixel in the second row breaks the symmetry of the flat picture. Without it,
    // swapped or repeated rows would look the same in both results.
    packed.y.at(1, 3) = 200, wide.y.at(1, 3) = 200;
    plane a(16, 2), b(16, 2, 240, true);
    yuva422p_to_rgba_601(packed.y.top(), 4, packed.u.top(), 2, packed.v.top(), 2, packed.a.top(), 4, a.top(), 16, 4, 2);
    yuva422p_to_rgba_601(wide.y.top(), wide.y.stride, wide.u.top(), wide.u.stride, wide.v.top(), wide.v.stride,
                         wide.a.top(), wide.a.stride, b.top(), b.stride, 4, 2);
    for (int32_t r = 0; r < 2; ++r)
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(pixel(a, r, x), pixel(b, r, x));
    // Makes sure that the brighter pixel really shows in the output, so the comparison of the two
    // walks means something.
    EXPECT_NE(pixel(a, 1, 3), pixel(a, 1, 2));
}

namespace {

// A 10-bit 4:2:0 picture, planar and P010, from 10-bit values.
struct ten_bit {
    // The widths are in bytes. Planar chroma has w / 2 words a row, the interleaved plane twice as
    // many, and both have h / 2 rows, so an odd column or row gets no chroma of its own.
    plane y, u, v, y16, uv;
    ten_bit(int32_t w, int32_t h, int32_t pad = 0, bool upward = false)
        : y(2 * w, h, pad, upward, 1), u(2 * (w / 2), h / 2, pad, upward, 2), v(2 * (w / 2), h / 2, pad, upward, 3),
          y16(2 * w, h, pad, upward, 4), uv(4 * (w / 2), h / 2, pad, upward, 5) {}
    // P010 words get the value shifted up and some noise in the low bits.
    void luma(int32_t r, int32_t x, uint16_t v10) {
        // The planar word holds the value in its low bits, while the P010 word holds it six bits
        // higher. The noise there depends on the column, for example 13 at x = 1, and must not
        // change a pixel.
        set_word(y, r, x, v10);
        set_word(y16, r, x, uint16_t(v10 << 6 | (x * 13 & 63)));
    }
    void chroma(int32_t k, int32_t i, uint16_t cb, uint16_t cr) {
        set_word(u, k, i, cb), set_word(v, k, i, cr);
        // The low bits get a different fixed pattern for Cb and for Cr. As with luma, a kernel
        // that let them through would differ from the planar result.
        set_word(uv, k, 2 * i, uint16_t(cb << 6 | 21)), set_word(uv, k, 2 * i + 1, uint16_t(cr << 6 | 42));
    }
    // The flag picks the byte order for both layouts at once, so the two outputs of one call must
    // agree pixel by pixel.
    template <bool bgra>
    void convert(int32_t w, int32_t h, plane& planar_out, plane& p010_out) {
        (bgra ? yuv420p10_to_bgra_2020 : yuv420p10_to_rgba_2020)(y.top(), y.stride, u.top(), u.stride, v.top(),
                                                                 v.stride, planar_out.top(), planar_out.stride, w, h);
        (bgra ? p010_to_bgra_2020 : p010_to_rgba_2020)(y16.top(), y16.stride, uv.top(), uv.stride, p010_out.top(),
                                                       p010_out.stride, w, h);
    }
};

}  // namespace

TEST(DecodedRgb, TenBitWorkedValuesInBothLayouts) {
    struct sample { uint16_t y, cb, cr; bytes4 bgra; };
    // The first two rows must give the same pixel: 943, 513 and 515 lose their two low bits and
    // become 235, 128 and 128, just like 940, 512 and 512.
    const sample table[] = {{940, 512, 512, {253, 253, 253, 255}}, {943, 513, 515, {253, 253, 253, 255}},
                            {64, 512, 512, {0, 0, 0, 255}},        {1023, 512, 512, {255, 255, 255, 255}},
                            {400, 200, 800, {0, 64, 217, 255}},    {512, 1023, 1023, {255, 22, 255, 255}},
                            {512, 0, 0, {0, 237, 0, 255}}};
    for (const sample& s : table) {
        SCOPED_TRACE(std::to_string(s.y) + "," + std::to_string(s.cb) + "," + std::to_string(s.cr));
        // Wide enough for the vector rows, one odd column left over.
        const int32_t w = 71;
        ten_bit in(w, 2);
        for (int32_t r = 0; r < 2; ++r)
            for (int32_t x = 0; x < w; ++x) in.luma(r, x, s.y);
        // Two luma rows share the single chroma row 0, and the odd last column has no pair, so 35
        // pairs cover pixels 0 to 69.
        for (int32_t i = 0; i < w / 2; ++i) in.chroma(0, i, s.cb, s.cr);
        plane a(4 * w, 2), b(4 * w, 2), c(4 * w, 2), d(4 * w, 2);
        in.convert<true>(w, 2, a, b);
        in.convert<false>(w, 2, c, d);
        for (int32_t r = 0; r < 2; ++r)
            for (int32_t x = 0; x < w - 1; ++x) {
                ASSERT_EQ(pixel(a, r, x), s.bgra) << x;
                ASSERT_EQ(pixel(b, r, x), s.bgra) << x;
                ASSERT_EQ(pixel(c, r, x), swap_rb(s.bgra)) << x;
                ASSERT_EQ(pixel(d, r, x), swap_rb(s.bgra)) << x;
            }
        // Pixel 70 has no chroma sample, so the bytes from 280 on must stay untouched in all four
        // outputs.
        for (plane* p : {&a, &b, &c, &d}) EXPECT_TRUE(p->untouched_from(4 * (w - 1)));
    }
}

// Words above 1023 are not masked: the sums take the larger values and only
// the clamp bounds them, in the 32-bit arithmetic (16-bit sums would wrap).
TEST(DecodedRgb, TenBitWordsAbove1023EnterTheArithmetic) {
    const int32_t w = 64;
    ten_bit in(w, 2);
    for (int32_t r = 0; r < 2; ++r)
        for (int32_t x = 0; x < w; ++x) in.luma(r, x, x < 2 ? 2000 : 400);
    // Pair 5 colours pixels 10 and 11 only. Its Cb of 2000 becomes 500 in 8-bit terms, and blue is
    // (74 * 100 - 1192 + 137 * 372) >> 6 = 57172 >> 6 = 893, clamped to 255. The sum 57172 is
    // beyond a signed 16-bit number and would turn negative there.
    for (int32_t i = 0; i < w / 2; ++i) in.chroma(0, i, i == 5 ? 2000 : 512, 512);
    // The P010 result is not checked, because 2000 shifted up by six bits does not fit its 16-bit
    // word: what is left stands for 976.
    plane d(4 * w, 2), unused(4 * w, 2);
    in.convert<true>(w, 2, d, unused);
    EXPECT_EQ(pixel(d, 0, 0), (bytes4{255, 255, 255, 255}));
    EXPECT_EQ(pixel(d, 1, 10), (bytes4{255, 27, 97, 255}));
    // Pixel 12 belongs to the next pair, which is neutral again: (74 * 100 - 1192) >> 6 = 97 in
    // each channel. This shows that the large chroma value did not spread to its neighbour.
    EXPECT_EQ(pixel(d, 1, 12), (bytes4{97, 97, 97, 255}));
}

// Rows 2k and 2k + 1 take chroma row k; an odd height's last row takes the
// last chroma row; padded and upward planes walk the same way.
TEST(DecodedRgb, TenBitChromaRowsAndOddHeights) {
    struct shape { int32_t w, h, pad; bool upward; };
    // Height 5 has two chroma rows, so row 4 must use row 1 again, and height 3 uses its only one
    // for all three rows. Height 1 has none, and nothing may be written.
    for (const shape s : {shape{4, 4, 0, false}, {7, 5, 6, true}, {38, 3, 2, false}, {8, 1, 0, false}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        ten_bit in(s.w, s.h, s.pad, s.upward);
        for (int32_t r = 0; r < s.h; ++r)
            for (int32_t x = 0; x < s.w; ++x) in.luma(r, x, 512);
        // Chroma row k carries its own blue: Cb 8-bit 128 + 20k.
        for (int32_t k = 0; k < s.h / 2; ++k)
            for (int32_t i = 0; i < s.w / 2; ++i) in.chroma(k, i, uint16_t(4 * (128 + 20 * k) + 1), 512);
        plane a(4 * s.w, s.h, s.pad, s.upward, 6), b(4 * s.w, s.h, s.pad, s.upward, 7);
        in.convert<true>(s.w, s.h, a, b);
        // For height 1 the loop is skipped, since s.h / 2 - 1 would be -1 and there is no chroma
        // row to expect.
        for (int32_t r = 0; r < (s.h >= 2 ? s.h : 0); ++r) {
            const int32_t k = std::min(r / 2, s.h / 2 - 1);
            // Luma 512 counts as 128 here. Chroma row 0 gives 8280 >> 6 = 129, and row 1 gives
            // 11020 >> 6 = 172, so each row's blue tells which chroma row was used.
            const uint8_t blue = uint8_t(std::min(255, (74 * 128 - 1192 + 137 * 20 * k) >> 6));
            for (int32_t x = 0; x < 2 * (s.w / 2); ++x) {
                ASSERT_EQ(pixel(a, r, x)[0], blue) << r << " " << x;
                ASSERT_EQ(pixel(b, r, x), pixel(a, r, x));
            }
        }
        // Counted in bytes, two pixels of 4 bytes for each pair: width 7 allows 24 of the 28
        // bytes. For height 1 it is 0, so the whole output must be untouched.
        const int32_t written = s.h >= 2 ? 8 * (s.w / 2) : 0;
        EXPECT_TRUE(a.untouched_from(written));
        EXPECT_TRUE(b.untouched_from(written));
    }
}
