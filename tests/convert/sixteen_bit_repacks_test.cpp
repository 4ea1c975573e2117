/*
 * Checks conversions that rearrange 16-bit samples without changing their values: dropping chroma
 * rows, weaving luma, chroma and alpha into one plane, and taking alpha out again. Random planes
 * are converted and compared with the sources row by row or word by word. Most planes have
 * different paddings, so a stride applied to the wrong plane shows up as a mismatch or as a write
 * into padding.
 */
#include "convert/sixteen_bit_repacks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "convert/test_planes.h"
#include "convert/test_words.h"

using namespace vyn::convert;
using vyn::convert::test::plane;
using vyn::convert::test::set_word;
using vyn::convert::test::word;

namespace {

// Compares only the given bytes of one row from each plane, so planes with different strides can
// be matched and padding is left to untouched_from.
bool same_row(plane& a, int32_t ra, plane& b, int32_t rb, int32_t bytes) {
    return std::memcmp(&a.at(ra, 0), &b.at(rb, 0), size_t(bytes)) == 0;
}

}  // namespace

TEST(SixteenBitRepacks, P216ToP016KeepsEvenChromaRows) {
    std::mt19937 g(1);
    for (int32_t h : {4, 5}) {
        SCOPED_TRACE("height " + std::to_string(h));
        plane y(12, h, 4), c(12, h, 2);
        y.fill_random(g);
        c.fill_random(g);
        plane dy(12, h, 6), dc(12, h / 2, 8);  // the p016 chroma plane holds h / 2 rows, to its last byte
        // The width is in pixels: 6 pixels take 12 bytes of luma, and their three U and V pairs
        // take 12 bytes as well.
        p216_to_p016(y.top(), y.stride, c.top(), c.stride, dy.top(), dy.stride, dc.top(), dc.stride, 6, h);
        for (int32_t r = 0; r < h; ++r) EXPECT_TRUE(same_row(dy, r, y, r, 12)) << r;
        // Output row k comes from source row 2k. Height 5 gives rows 0 and 2, and source row 4 is
        // dropped because h / 2 is 2.
        for (int32_t k = 0; k < h / 2; ++k) EXPECT_TRUE(same_row(dc, k, c, 2 * k, 12)) << k;
        EXPECT_TRUE(dy.untouched_from(12));
        EXPECT_TRUE(dc.untouched_from(12));
    }
    plane y(12, 4), c(12, 4), dy(12, 4), dc(12, 2);
    p216_to_p016(y.top(), 0, c.top(), c.stride, dy.top(), dy.stride, dc.top(), dc.stride, 6, 4);
    EXPECT_TRUE(dy.all(0xEE));
    p216_to_p016(y.top(), y.stride, c.top(), 0, dy.top(), dy.stride, dc.top(), dc.stride, 6, 4);
    EXPECT_TRUE(dc.all(0xEE));
}

TEST(SixteenBitRepacks, Uvya16AndItsAlpha) {
    plane y(4, 1), c(4, 1), a(4, 1), d(16, 1);
    // One U and V pair serves both pixels, so 0x1000 and 0x2000 must appear twice in the output,
    // each time followed by that pixel's own luma and alpha.
    set_word(c, 0, 0, 0x1000), set_word(c, 0, 1, 0x2000);
    set_word(y, 0, 0, 0x3000), set_word(y, 0, 1, 0x3100);
    set_word(a, 0, 0, 0xFFFF), set_word(a, 0, 1, 0x8000);
    pa16_to_uvya16(y.top(), y.stride, c.top(), c.stride, a.top(), a.stride, d.top(), d.stride, 2, 1);
    const uint32_t want[] = {0x1000, 0x2000, 0x3000, 0xFFFF, 0x1000, 0x2000, 0x3100, 0x8000};
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(word(d, 0, i), want[i]) << i;

    // uvya16_to_alpha16 gives back the alpha plane, row walk and one run alike.
    std::mt19937 g(2);
    const int32_t w = 10, h = 3;
    // An output pixel takes 8 bytes, four words. The packed and the padded, upward destination
    // hold the same picture, which gives the extraction below two layouts to read.
    plane ys(2 * w, h, 2), cs(2 * w, h, 4), as(2 * w, h, 6), packed(8 * w, h), padded(8 * w, h, 8, true);
    for (plane* p : {&ys, &cs, &as}) p->fill_random(g);
    pa16_to_uvya16(ys.top(), ys.stride, cs.top(), cs.stride, as.top(), as.stride, packed.top(), packed.stride, w, h);
    pa16_to_uvya16(ys.top(), ys.stride, cs.top(), cs.stride, as.top(), as.stride, padded.top(), padded.stride, w, h);
    EXPECT_TRUE(padded.untouched_from(8 * w));
    plane back_run(2 * w, h), back_rows(2 * w, h, 2);
    // Both planes are packed here, so the picture can be handled as one run; the next call has
    // padding on both sides and has to go row by row. Each result must equal the alpha plane that
    // went in.
    uvya16_to_alpha16(packed.top(), packed.stride, back_run.top(), back_run.stride, w, h);
    uvya16_to_alpha16(padded.top(), padded.stride, back_rows.top(), back_rows.stride, w, h);
    for (int32_t r = 0; r < h; ++r) {
        EXPECT_TRUE(same_row(back_run, r, as, r, 2 * w)) << r;
        EXPECT_TRUE(same_row(back_rows, r, as, r, 2 * w)) << r;
    }
    EXPECT_TRUE(back_rows.untouched_from(2 * w));
}

// The chroma plane arrives whole whatever the two strides, and nothing after
// its last row is read or written (the planes end at their last byte).
TEST(SixteenBitRepacks, YaUv16CopiesChromaRowsForAnyStrides) {
    std::mt19937 g(3);
    const int32_t w = 6, h = 3;
    // Equal strides, a wider source, a wider destination and no padding. Copying the plane as one
    // block would be wrong for 8/2 and 2/8, where row 1 starts at different offsets: 20 and 14
    // bytes.
    for (auto [src_pad, dst_pad] : {std::pair{4, 4}, {8, 2}, {2, 8}, {0, 0}}) {
        SCOPED_TRACE(std::to_string(src_pad) + "/" + std::to_string(dst_pad));
        plane y(2 * w, h, 2), c(2 * w, h, src_pad), a(2 * w, h, 2);
        for (plane* p : {&y, &c, &a}) p->fill_random(g);
        plane ya(4 * w, h, 4), dc(2 * w, h, dst_pad);
        pa16_to_ya_uv16(y.top(), y.stride, c.top(), c.stride, a.top(), a.stride, ya.top(), ya.stride, dc.top(),
                        dc.stride, w, h);
        for (int32_t r = 0; r < h; ++r) {
            EXPECT_TRUE(same_row(dc, r, c, r, 2 * w)) << r;
            for (int32_t x = 0; x < w; ++x) {
                // Luma sits in the even words and alpha in the odd ones: pixel 2 is words 4 and 5.
                // A mismatch here ends the test at once, while the row checks around it let it go
                // on.
                ASSERT_EQ(word(ya, r, 2 * x), word(y, r, x));
                ASSERT_EQ(word(ya, r, 2 * x + 1), word(a, r, x));
            }
        }
        EXPECT_TRUE(dc.untouched_from(2 * w));
        EXPECT_TRUE(ya.untouched_from(4 * w));
    }
    plane y(12, 2), c(12, 2), a(12, 2), ya(24, 2), dc(12, 2);
    pa16_to_ya_uv16(y.top(), y.stride, c.top(), c.stride, a.top(), a.stride, ya.top(), ya.stride, dc.top(), dc.stride,
                    0, 2);
    EXPECT_TRUE(ya.all(0xEE) && dc.all(0xEE));
}
