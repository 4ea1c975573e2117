/*
 * Checks packing to and unpacking from yuyv10s, a 4:2:2 layout with 10 bits a sample. Sixteen
 * pixels form a 40-byte group: eight pairs of 4 high bytes (Y0, Cb, Y1, Cr), then eight bytes that
 * each hold the low 2 bits of one pair's four samples. The helpers compute these offsets
 * independently of the kernels, so the tests can check both the values and the gaps a partial
 * group leaves. Worked pairs fix the bit order, and a round trip through P216 covers longer rows.
 */
#include "convert/yuyv10s_kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "convert/test_planes.h"
#include "convert/test_words.h"

using namespace vyn::convert;
using vyn::convert::test::plane;
using vyn::convert::test::set_word;
using vyn::convert::test::word;

namespace {


// The bytes a yuyv10s row of width pixels spans.
int32_t row_bytes(int32_t w) {
    // A partial group keeps its low-bit bytes at offset 32, however few pairs it has, so it spans
    // 32 + p bytes. Width 18 gives 40 + 32 + 1 = 73; width 17 has no further pair and stays at 40.
    const int32_t p = (w % 16) / 2;
    return 40 * (w / 16) + (p > 0 ? 32 + p : 0);
}

// The offsets of the pairs of a row: 4 high bytes and one low-bit byte each.
std::vector<int32_t> pair_bytes(int32_t w) {
    std::vector<int32_t> at;
    for (int32_t j = 0; j < w / 2; ++j) {
        // Pair 8, the first of the second group, gets bytes 40-43 and low-bit byte 72.
        for (int b = 0; b < 4; ++b) at.push_back(40 * (j / 8) + 4 * (j % 8) + b);
        at.push_back(40 * (j / 8) + 32 + j % 8);
    }
    return at;
}

// Exactly the pair bytes of every row differ from the fill.
void expect_only_pairs_written(const plane& d, int32_t w) {
    std::vector<bool> written(size_t(d.row_bytes), false);
    for (int32_t b : pair_bytes(w)) written[size_t(b)] = true;
    for (int32_t r = 0; r < d.rows; ++r)
        for (int32_t b = 0; b < d.row_bytes; ++b)
            if (!written[size_t(b)]) {
                // A failed ASSERT leaves only this helper, so the calling test goes on with its
                // own checks.
                ASSERT_EQ(d.at(r, b), 0xEE) << "row " << r << " byte " << b;
            }
}

// Both planes hold one 16-bit word per pixel, so their rows are 2 * w bytes: luma in y, and in c
// alternating Cb and Cr, one of each per pixel pair.
struct p216 {
    plane y, c;
    p216(int32_t w, int32_t h, int32_t pad = 0, bool up = false) : y(2 * w, h, pad, up, 1), c(2 * w, h, pad, up, 2) {}
};

}  // namespace

TEST(Yuyv10s, BlackFillWritesEveryPairAndNothingElse) {
    // The widths cover partial groups (2, 6), whole ones (16, 32), a group plus an unpaired pixel
    // (17), a group plus one pair (18), and two groups with six pairs and an odd pixel (45).
    for (int32_t w : {2, 6, 16, 17, 18, 32, 45}) {
        SCOPED_TRACE("width " + std::to_string(w));
        plane d(row_bytes(w) + 3, 2, 5);
        fill_yuyv10s_black(d.top(), d.stride, w, 2);
        expect_only_pairs_written(d, w);
        for (int32_t j = 0; j < w / 2; ++j) {
            // Values are read from row 1, so they also show that the stride was followed. Black is
            // Y 0x10 and chroma 0x80 with zero low bits, that is 64 and 512 in 10 bits.
            const int32_t hi = 40 * (j / 8) + 4 * (j % 8);
            EXPECT_EQ(d.at(1, hi), 0x10);
            EXPECT_EQ(d.at(1, hi + 1), 0x80);
            EXPECT_EQ(d.at(1, hi + 2), 0x10);
            EXPECT_EQ(d.at(1, hi + 3), 0x80);
            EXPECT_EQ(d.at(1, 40 * (j / 8) + 32 + j % 8), 0);
        }
    }
    // Width 1 has no pair, so it counts as empty just like a width of 0 or a height of 0 or less.
    for (auto [w, h] : {std::pair{0, 2}, {1, 2}, {4, 0}, {4, -1}}) {
        plane d(40, 2);
        fill_yuyv10s_black(d.top(), d.stride, w, h);
        EXPECT_TRUE(d.all(0xEE)) << w << "x" << h;
    }
}

TEST(Yuyv10s, GreyPlaneGroups) {
    plane s(2 * 18, 1), d(row_bytes(18), 1);
    for (int32_t i = 0; i < 18; ++i) set_word(s, 0, i, 0x4000);
    // The low 6 bits are cut off, not rounded: 0x12C0 gives 0x12 with low bits 3, and 0xEB7F gives
    // 0xEB with low bits 1. Y0 sits in bits 0-1 and Y1 in bits 4-5, so the low byte is 3 + (1 <<
    // 4) = 0x13; the neutral chroma adds nothing.
    set_word(s, 0, 0, 0x12C0);
    set_word(s, 0, 1, 0xEB7F);
    set_word(s, 0, 16, 0xFFFF);
    set_word(s, 0, 17, 0xFFFF);
    gray16_to_yuyv10s(s.top(), s.stride, d.top(), d.stride, 18, 1);
    const uint8_t first[] = {0x12, 0x80, 0xEB, 0x80};
    for (int b = 0; b < 4; ++b) EXPECT_EQ(d.at(0, b), first[b]);
    EXPECT_EQ(d.at(0, 32), 0x13);
    // Width 18: the second group's one pair at bytes 40-43, its low bits at 72.
    const uint8_t last[] = {0xFF, 0x80, 0xFF, 0x80};
    for (int b = 0; b < 4; ++b) EXPECT_EQ(d.at(0, 40 + b), last[b]);
    EXPECT_EQ(d.at(0, 72), 0x33);
}

TEST(Yuyv10s, UnpackToP216AndUyvy) {
    plane s(row_bytes(2), 1);
    const uint8_t hi[] = {0x40, 0x80, 0xEB, 0x90};
    for (int b = 0; b < 4; ++b) s.at(0, b) = hi[b];
    // 0x9C is 10 01 11 00 in binary, read from the low end as Y0 0, Cb 3, Y1 1, Cr 2. Each goes to
    // bits 6-7 of its word, so Cb becomes 0x80C0 and Cr 0x9080.
    s.at(0, 32) = 0x9C;
    p216 out(2, 1);
    yuyv10s_to_p216(s.top(), s.stride, out.y.top(), out.y.stride, out.c.top(), out.c.stride, 2, 1);
    EXPECT_EQ(word(out.y, 0, 0), 0x4000u);
    EXPECT_EQ(word(out.y, 0, 1), 0xEB40u);
    EXPECT_EQ(word(out.c, 0, 0), 0x80C0u);
    EXPECT_EQ(word(out.c, 0, 1), 0x9080u);
    plane u(4, 1);
    // UYVY has 8 bits a sample, so only the high bytes survive, reordered to Cb, Y0, Cr, Y1.
    yuyv10s_to_uyvy(s.top(), s.stride, u.top(), u.stride, 2, 1);
    const uint8_t want[] = {0x80, 0x40, 0x90, 0xEB};
    for (int b = 0; b < 4; ++b) EXPECT_EQ(u.at(0, b), want[b]);
}

TEST(Yuyv10s, P216PacksAndUnpacksBack) {
    // The worked pair, and low 6 bits that do not matter.
    p216 in(2, 1);
    set_word(in.y, 0, 0, 0x403F);
    set_word(in.y, 0, 1, 0xEB40);
    set_word(in.c, 0, 0, 0x80C0);
    set_word(in.c, 0, 1, 0x9080);
    plane d(row_bytes(2), 1);
    p216_to_yuyv10s(in.y.top(), in.y.stride, in.c.top(), in.c.stride, d.top(), d.stride, 2, 1);
    const uint8_t hi[] = {0x40, 0x80, 0xEB, 0x90};
    for (int b = 0; b < 4; ++b) EXPECT_EQ(d.at(0, b), hi[b]);
    EXPECT_EQ(d.at(0, 32), 0x9C);

    // Random samples with their low 6 bits clear come back exactly, through
    // whole and partial groups, padded and bottom-up rows; odd widths leave the
    // last pixel's samples alone.
    std::mt19937 g(1);
    for (int32_t w : {6, 16, 17, 18, 31, 40}) {
        SCOPED_TRACE("width " + std::to_string(w));
        p216 src(w, 3, 4);
        // The mask clears the 6 bits the packed form cannot hold; without it the exact comparison
        // below would fail.
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t i = 0; i < w; ++i) set_word(src.y, r, i, g() & 0xFFC0), set_word(src.c, r, i, g() & 0xFFC0);
        plane packed(row_bytes(w), 3, 7, true);
        p216_to_yuyv10s(src.y.top(), src.y.stride, src.c.top(), src.c.stride, packed.top(), packed.stride, w, 3);
        expect_only_pairs_written(packed, w);
        p216 back(w, 3, 2);
        yuyv10s_to_p216(packed.top(), packed.stride, back.y.top(), back.y.stride, back.c.top(), back.c.stride, w, 3);
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t i = 0; i < 2 * (w / 2); ++i) {
                ASSERT_EQ(word(back.y, r, i), word(src.y, r, i)) << r << "," << i;
                ASSERT_EQ(word(back.c, r, i), word(src.c, r, i)) << r << "," << i;
            }
        EXPECT_TRUE(back.y.untouched_from(4 * (w / 2)));
        EXPECT_TRUE(back.c.untouched_from(4 * (w / 2)));
    }
}

TEST(Yuyv10s, Pa16PremultipliedPack) {
    struct pair {
        uint32_t y0, cb, y1, cr, a0, a1;
        uint8_t hi[4], low;
    };
    // Luma is scaled towards black, 0x1000, by its own alpha. In the second row 0xDB00 above black
    // times 0x7FFF / 0xFFFF falls just short of 0x6D80; rounding gives 0x7D80 and low bits 2,
    // where truncation would give 0x7D7F and low bits 1. In the third row A1 is 0, so Y1 turns
    // black while the chroma stays.
    const pair table[] = {
        {0x4000, 0x8000, 0x4040, 0x10C0, 0xFFFF, 0xFFFF, {0x40, 0x80, 0x40, 0x10}, 0xD0},  // opaque: as it is
        {0xEB00, 0x8000, 0x1000, 0x8000, 0x7FFF, 0xFFFF, {0x7D, 0x80, 0x10, 0x80}, 0x02},  // Y0' 0x7D80
        {0xEB00, 0x4000, 0xEB00, 0xC000, 0xFFFF, 0, {0xEB, 0x40, 0x10, 0xC0}, 0x00},  // chroma takes A0 only
    };
    for (const pair& t : table) {
        plane y(4, 1), c(4, 1), a(4, 1), d(row_bytes(2), 1);
        set_word(y, 0, 0, t.y0), set_word(y, 0, 1, t.y1);
        set_word(c, 0, 0, t.cb), set_word(c, 0, 1, t.cr);
        set_word(a, 0, 0, t.a0), set_word(a, 0, 1, t.a1);
        pa16_to_yuyv10s(y.top(), y.stride, c.top(), c.stride, a.top(), a.stride, d.top(), d.stride, 2, 1);
        for (int b = 0; b < 4; ++b) EXPECT_EQ(d.at(0, b), t.hi[b]) << std::hex << t.y0 << " byte " << b;
        EXPECT_EQ(d.at(0, 32), t.low) << std::hex << t.y0;
    }
}
