/*
 * Checks the kernels that turn i010, p016 and p216 pictures into 8-bit BGRA or RGBA against tables
 * of expected colours. A test builds its source with i010 or semi16, whose fill gives the whole
 * picture one colour, and overwrites single words where a pixel or row must differ. After the
 * kernel has run, bgra_at and rgba_at read the destination back as red, green, blue, so one
 * expected colour serves both byte orders. Bytes a kernel leaves alone still hold 0xEE.
 */
#include "convert/high_depth_rgb_kernels.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "convert/test_planes.h"
#include "convert/test_words.h"

using namespace vyn::convert;
using vyn::convert::test::plane;
using vyn::convert::test::set_word;
using vyn::convert::test::word;

namespace {

using rgb = std::array<uint8_t, 3>;

rgb rgba_at(const plane& d, int32_t r, int32_t x) { return {d.at(r, 4 * x), d.at(r, 4 * x + 1), d.at(r, 4 * x + 2)}; }
rgb bgra_at(const plane& d, int32_t r, int32_t x) { return {d.at(r, 4 * x + 2), d.at(r, 4 * x + 1), d.at(r, 4 * x)}; }


// An 8-bit (Y, Cb, Cr) and the red, green, blue it must give.
struct colour {
    uint8_t y, cb, cr;
    rgb out;
};

// i010 words carry the 8-bit value in bits 2-9 and low bits that must not
// matter; p016 words the value in the high byte and a low byte that must not.
struct i010 {
    // Chroma has half the luma's columns and rows, both rounded down: a 3x3 picture has one Cb and
    // one Cr word, so a kernel that rounded up would read outside them.
    plane y, u, v;
    i010(int32_t w, int32_t h, bool upward = false)
        : y(2 * w, h, 6, upward, 1), u(2 * (w / 2), h / 2, 2, upward, 3), v(2 * (w / 2), h / 2, 0, upward, 5) {}
    void fill(const colour& c, uint32_t low) {
        // The bounds come from the planes, so odd columns and rows are filled too. low must stay
        // below 4 or it would alter the 8-bit value: 235 with low 3 is 235 << 2 | 3 = 943.
        for (int32_t r = 0; r < y.rows; ++r)
            for (int32_t x = 0; x < y.row_bytes / 2; ++x) set_word(y, r, x, uint32_t(c.y) << 2 | low);
        for (int32_t r = 0; r < u.rows; ++r)
            for (int32_t i = 0; i < u.row_bytes / 2; ++i)
                set_word(u, r, i, uint32_t(c.cb) << 2 | low), set_word(v, r, i, uint32_t(c.cr) << 2 | low);
    }
};
struct semi16 {
    // chroma_rows picks the subsampling: h / 2 for p016, where two luma rows share a chroma row,
    // and h for p216.
    plane y, uv;
    semi16(int32_t w, int32_t h, int32_t chroma_rows) : y(2 * w, h, 4, false, 1), uv(4 * (w / 2), chroma_rows, 8, false, 7) {}
    void fill(const colour& c, uint32_t low) {
        for (int32_t r = 0; r < y.rows; ++r)
            for (int32_t x = 0; x < y.row_bytes / 2; ++x) set_word(y, r, x, uint32_t(c.y) << 8 | low);
        // Cb goes to the even word and Cr to the odd one. low must stay below 256: 235 << 8 | 0xA5
        // is 0xEBA5, still 235 in the high byte.
        for (int32_t r = 0; r < uv.rows; ++r)
            for (int32_t i = 0; i < uv.row_bytes / 4; ++i)
                set_word(uv, r, 2 * i, uint32_t(c.cb) << 8 | low), set_word(uv, r, 2 * i + 1, uint32_t(c.cr) << 8 | low);
    }
};

// Studio levels and the BT.709 primaries with the 16-bit weights (blue 135).
const colour bt709_table[] = {
    {235, 128, 128, {253, 253, 253}}, {255, 128, 128, {255, 255, 255}}, {16, 128, 128, {0, 0, 0}},
    {126, 128, 128, {127, 127, 127}}, {63, 102, 240, {255, 0, 0}},      {173, 42, 26, {0, 254, 0}},
    {32, 240, 118, {0, 0, 254}},      {100, 200, 60, {0, 117, 248}},  // blue 241 with weight 128
};

}  // namespace

TEST(HighDepthRgb, I010AndP016GiveTheBt709Values) {
    for (const colour& c : bt709_table) {
        SCOPED_TRACE(std::to_string(c.y) + "," + std::to_string(c.cb) + "," + std::to_string(c.cr));
        for (uint32_t low : {0u, 3u}) {
            i010 in(4, 2);
            in.fill(c, low);
            plane bgra(16, 2), rgba(16, 2);
            i010_to_bgra_709(in.y.top(), in.y.stride, in.u.top(), in.u.stride, in.v.top(), in.v.stride, bgra.top(),
                             bgra.stride, 4, 2);
            i010_to_rgba_709(in.y.top(), in.y.stride, in.u.top(), in.u.stride, in.v.top(), in.v.stride, rgba.top(),
                             rgba.stride, 4, 2);
            for (int32_t r = 0; r < 2; ++r)
                for (int32_t x = 0; x < 4; ++x) {
                    ASSERT_EQ(bgra_at(bgra, r, x), c.out);
                    ASSERT_EQ(rgba_at(rgba, r, x), c.out);
                    ASSERT_EQ(bgra.at(r, 4 * x + 3), 255);
                    ASSERT_EQ(rgba.at(r, 4 * x + 3), 255);
                }
        }
        for (uint32_t low : {0u, 0xA5u}) {
            // One chroma row serves both luma rows. The checks below look at row 1, which has to
            // reuse chroma row 0.
            semi16 in(4, 2, 1);
            in.fill(c, low);
            plane bgra(16, 2), rgba(16, 2);
            p016_to_bgra_709(in.y.top(), in.y.stride, in.uv.top(), in.uv.stride, bgra.top(), bgra.stride, 4, 2);
            p016_to_rgba_709(in.y.top(), in.y.stride, in.uv.top(), in.uv.stride, rgba.top(), rgba.stride, 4, 2);
            for (int32_t x = 0; x < 4; ++x) {
                ASSERT_EQ(bgra_at(bgra, 1, x), c.out);
                ASSERT_EQ(rgba_at(rgba, 1, x), c.out);
                ASSERT_EQ(rgba.at(1, 4 * x + 3), 255);
            }
        }
    }
}

// A planar word above ten bits is not masked: it enters the sums as it is.
TEST(HighDepthRgb, I010WordsAboveTenBitsEnterTheSumsUnmasked) {
    i010 in(2, 2);
    in.fill({16, 128, 128, {}}, 0);
    set_word(in.y, 0, 1, 1100);  // 275 (masked it would be 19)
    set_word(in.u, 0, 0, 4000);  // Cb 1000 (masked 232)
    plane d(8, 2);
    i010_to_rgba_709(in.y.top(), in.y.stride, in.u.top(), in.u.stride, in.v.top(), in.v.stride, d.top(), d.stride, 2, 2);
    // Luma 16 adds nothing and both pixels share the one Cb word, so only blue is left, clamped at
    // 255.
    EXPECT_EQ(rgba_at(d, 0, 0), (rgb{0, 0, 255}));
    // Luma 275 gives (275 - 16) * 74 / 64, about 299, so red clamps to 255; a masked 19 would
    // leave it near 3. The large Cb pulls green from 299 down to 108, while a masked 232 would
    // leave green clamped at 255.
    EXPECT_EQ(rgba_at(d, 0, 1), (rgb{255, 108, 255}));
}

// Width 3 writes columns 0 and 1; an odd height's last row takes the last
// chroma row; nothing is read past any plane (the planes end at their last
// byte); a bottom-up destination gets the same rows.
TEST(HighDepthRgb, OddSizesAndUpwardRows) {
    i010 in(3, 3);
    in.fill({16, 128, 128, {}}, 0);
    // Only the first pixel of the odd last row is white, so a mixed-up row or column shows.
    set_word(in.y, 2, 0, 235 << 2);
    plane down(12, 3), up(12, 3, 4, true);
    i010_to_bgra_709(in.y.top(), in.y.stride, in.u.top(), in.u.stride, in.v.top(), in.v.stride, down.top(),
                     down.stride, 3, 3);
    i010_to_bgra_709(in.y.top(), in.y.stride, in.u.top(), in.u.stride, in.v.top(), in.v.stride, up.top(), up.stride,
                     3, 3);
    for (const plane* d : {&down, &up}) {
        EXPECT_EQ(bgra_at(*d, 2, 0), (rgb{253, 253, 253}));
        EXPECT_EQ(bgra_at(*d, 2, 1), (rgb{0, 0, 0}));
        EXPECT_TRUE(d->untouched_from(8));
    }
    semi16 p(3, 3, 1);
    p.fill({235, 128, 128, {}}, 0);
    plane d(12, 3);
    p016_to_rgba_709(p.y.top(), p.y.stride, p.uv.top(), p.uv.stride, d.top(), d.stride, 3, 3);
    EXPECT_EQ(rgba_at(d, 2, 1), (rgb{253, 253, 253}));
    EXPECT_TRUE(d.untouched_from(8));
}

TEST(HighDepthRgb, TooSmallPicturesWriteNothing) {
    i010 in(2, 2);
    // Two chroma rows are enough for p216, and p016 needs just the first of them.
    semi16 p(2, 2, 2);
    for (auto [w, h] : {std::pair{0, 2}, {1, 2}, {2, 0}}) {
        plane d(8, 2);
        i010_to_bgra_709(in.y.top(), in.y.stride, in.u.top(), in.u.stride, in.v.top(), in.v.stride, d.top(), d.stride,
                         w, h);
        p016_to_rgba_709(p.y.top(), p.y.stride, p.uv.top(), p.uv.stride, d.top(), d.stride, w, h);
        p216_to_rgba_2020(p.y.top(), p.y.stride, p.uv.top(), p.uv.stride, d.top(), d.stride, w, h);
        EXPECT_TRUE(d.all(0xEE)) << w << "x" << h;
    }
}

// The greys agree with the BT.709 table because luma has the same gain: (126 - 16) * 74 / 64 =
// 127.2 gives 127. The coloured entries tell the matrices apart: (63, 102, 240) gives red 241 here
// and 255 there.
TEST(HighDepthRgb, P216GivesTheBt2020Values) {
    const colour table[] = {{16, 128, 128, {0, 0, 0}},       {235, 128, 128, {253, 253, 253}},
                            {236, 128, 128, {254, 254, 254}}, {237, 128, 128, {255, 255, 255}},
                            {126, 128, 128, {127, 127, 127}}, {63, 102, 240, {241, 0, 0}},
                            {174, 42, 26, {12, 255, 0}},      {54, 240, 120, {30, 28, 255}}};
    for (const colour& c : table) {
        SCOPED_TRACE(std::to_string(c.y) + "," + std::to_string(c.cb) + "," + std::to_string(c.cr));
        for (uint32_t low : {0u, 0xFFu}) {
            semi16 in(5, 2, 2);
            in.fill(c, low);
            plane d(20, 2, 4);
            p216_to_rgba_2020(in.y.top(), in.y.stride, in.uv.top(), in.uv.stride, d.top(), d.stride, 5, 2);
            for (int32_t r = 0; r < 2; ++r)
                for (int32_t x = 0; x < 4; ++x) {
                    ASSERT_EQ(rgba_at(d, r, x), c.out);
                    ASSERT_EQ(d.at(r, 4 * x + 3), 255);
                }
            ASSERT_TRUE(d.untouched_from(16));  // the fifth pixel of each row
        }
    }
}

// One chroma row per luma row: each row takes its own.
TEST(HighDepthRgb, P216RowsTakeTheirOwnChroma) {
    semi16 in(2, 2, 2);
    in.fill({16, 128, 128, {}}, 0);
    set_word(in.uv, 1, 1, 240 << 8);  // row 1: Cr 240
    plane d(8, 2);
    p216_to_rgba_2020(in.y.top(), in.y.stride, in.uv.top(), in.uv.stride, d.top(), d.stride, 2, 2);
    // Red in row 0 would mean it had taken row 1's chroma. Row 1's 187 comes from Cr alone, since
    // luma 16 adds nothing.
    EXPECT_EQ(rgba_at(d, 0, 0), (rgb{0, 0, 0}));
    EXPECT_EQ(rgba_at(d, 1, 0), (rgb{187, 0, 0}));
}
