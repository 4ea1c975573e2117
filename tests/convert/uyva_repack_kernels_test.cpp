/*
 * Checks the kernels that join a UYVY picture and a separate alpha plane into other layouts, and
 * those that turn four-byte YUV pixels with alpha into UYVY or into planes. Literal pairs of
 * pixels fix the byte order and the rounding. Random planes then cover odd widths, in-place use
 * and the opacity flag. Plane destinations start as 0xEE, so a byte that a kernel left alone can
 * be told from one it wrote.
 */
#include "convert/uyva_repack_kernels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "convert/repack_kernels.h"
#include "convert/test_planes.h"

using namespace vyn::convert;
using vyn::convert::test::plane;

using bytes = std::vector<uint8_t>;

TEST(UyvaRepackKernels, UyvaRepacksMoveEachByte) {
    // Every input byte differs, so a swapped or repeated sample cannot pass.
    const uint8_t uyvy[4] = {0x10, 0x20, 0x30, 0x40}, alpha[2] = {0xAA, 0xBB};
    uint8_t ya[4], uv[2], yuva[8], ayuv[8];
    uyva_to_ya_uv(uyvy, 4, alpha, 2, ya, 4, uv, 2, 2, 1);
    uyva_to_yuva(uyvy, 4, alpha, 2, yuva, 8, 2, 1);
    uyva_to_ayuv(uyvy, 4, alpha, 2, ayuv, 8, 2, 1);
    EXPECT_EQ(bytes(ya, ya + 4), (bytes{0x20, 0xAA, 0x40, 0xBB}));
    EXPECT_EQ(bytes(uv, uv + 2), (bytes{0x10, 0x30}));
    // Both pixels get the pair's one chroma sample, 0x10 and 0x30, each with its own alpha. The
    // AYUV result below holds the same values in the order V, U, Y, A.
    EXPECT_EQ(bytes(yuva, yuva + 8), (bytes{0x20, 0x10, 0x30, 0xAA, 0x40, 0x10, 0x30, 0xBB}));
    EXPECT_EQ(bytes(ayuv, ayuv + 8), (bytes{0x30, 0x10, 0x20, 0xAA, 0x30, 0x10, 0x40, 0xBB}));
}

// U and Y0 scale by the first pixel's alpha, V and Y1 by the second's, by
// (A + 1) / 256 about 128 and 16, floored.
TEST(UyvaRepackKernels, PremultiplicationByEachPixelsAlpha) {
    struct case_ { std::array<uint8_t, 4> uyvy; std::array<uint8_t, 2> alpha; std::array<uint8_t, 4> want; };
    // Alpha 0 still weighs 1 / 256, which the second row shows: U is 128 + floor(72 / 256) = 128,
    // V is 128 + floor(-78 / 256) = 127 and Y1 is 16 + floor(-6 / 256) = 15. Truncation toward
    // zero would give 128 and 16 for the last two.
    const case_ cases[] = {
        {{0x10, 0x20, 0x30, 0x40}, {255, 255}, {0x10, 0x20, 0x30, 0x40}},
        {{200, 100, 50, 10}, {0, 0}, {128, 16, 127, 15}},
        {{200, 100, 50, 200}, {255, 0}, {200, 100, 127, 16}},
        {{0, 235, 255, 235}, {127, 127}, {64, 125, 191, 125}},
        {{128, 235, 128, 235}, {128, 128}, {128, 126, 128, 126}},
    };
    for (const case_& c : cases) {
        uint8_t d[4];
        uyva_to_uyvy_premultiplied(c.uyvy.data(), 4, c.alpha.data(), 2, d, 4, 2, 1);
        EXPECT_EQ((std::array<uint8_t, 4>{d[0], d[1], d[2], d[3]}), c.want)
            << int(c.uyvy[0]) << " alphas " << int(c.alpha[0]) << "," << int(c.alpha[1]);
        // The same pair as 4:4:4: the first pixel's U and V, V weighted by A1.
        const uint8_t yuva[8] = {c.uyvy[1], c.uyvy[0], c.uyvy[2], c.alpha[0], c.uyvy[3], 77, 99, c.alpha[1]};
        // 77 and 99 are the second pixel's U and V; the comparisons with d hold only if the
        // kernels drop them.
        const uint8_t ayuv[8] = {c.uyvy[2], c.uyvy[0], c.uyvy[1], c.alpha[0], 99, 77, c.uyvy[3], c.alpha[1]};
        uint8_t e[4], f[4];
        yuva_to_uyvy_premultiplied(yuva, 8, e, 4, 2, 1);
        ayuv_to_uyvy_premultiplied(ayuv, 8, f, 4, 2, 1);
        EXPECT_EQ(0, std::memcmp(d, e, 4));
        EXPECT_EQ(0, std::memcmp(d, f, 4));
    }
}

TEST(UyvaRepackKernels, PremultipliedInPlaceEqualsOutOfPlace) {
    std::mt19937 g(31);
    const int32_t w = 37, h = 3;
    plane uyvy(2 * w, h, 6), alpha(w, h, 3);
    uyvy.fill_random(g);
    alpha.fill_random(g);
    plane out(2 * w, h, 6);
    // The separate destination is filled first, because the in-place call below overwrites the
    // source.
    uyva_to_uyvy_premultiplied(uyvy.top(), uyvy.stride, alpha.top(), alpha.stride, out.top(), out.stride, w, h);
    uyva_to_uyvy_premultiplied(uyvy.top(), uyvy.stride, alpha.top(), alpha.stride, uyvy.top(), uyvy.stride, w, h);
    // Width 37 makes 18 pairs, so 72 bytes a row are compared. The 37th pixel is left out: it is
    // still fill in out but a random source value in uyvy.
    for (int32_t r = 0; r < h; ++r) EXPECT_EQ(0, std::memcmp(&out.at(r, 0), &uyvy.at(r, 0), 2 * (w - 1))) << r;
}

TEST(UyvaRepackKernels, PackedYuvToUyvyTakesTheFirstPixelsChroma) {
    const uint8_t src[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    uint8_t d[4], e[4], p[4];
    yuva_to_uyvy(src, 8, d, 4, 2, 1);
    ayuv_to_uyvy(src, 8, e, 4, 2, 1);
    // Read as YUVA the first pixel gives Y 10, U 20, V 30; read as AYUV the same bytes give V 10,
    // U 20, Y 30. The second pixel adds only its luma, 50 or 70, and no alpha is kept.
    EXPECT_EQ(bytes(d, d + 4), (bytes{20, 10, 30, 50}));
    EXPECT_EQ(bytes(e, e + 4), (bytes{20, 30, 10, 70}));
    const uint8_t opaque[8] = {10, 20, 30, 255, 50, 60, 70, 255};
    yuva_to_uyvy(opaque, 8, d, 4, 2, 1);
    // Alpha 255 weighs 256 / 256, so premultiplying has to change nothing.
    yuva_to_uyvy_premultiplied(opaque, 8, p, 4, 2, 1);
    EXPECT_EQ(0, std::memcmp(d, p, 4));
    const uint8_t mixed[8] = {235, 240, 16, 255, 235, 240, 16, 0};
    yuva_to_uyvy_premultiplied(mixed, 8, p, 4, 2, 1);
    // V and Y1 follow the second pixel's alpha of 0: 128 + floor(-112 / 256) = 127 and 16 +
    // floor(219 / 256) = 16.
    EXPECT_EQ(bytes(p, p + 4), (bytes{240, 235, 127, 16}));
}

// Odd widths convert whole pairs only: the last pixel of every row, and of a
// packed picture's single run, is left in every plane (nothing read or written
// past a row: the planes end at their last byte).
TEST(UyvaRepackKernels, OddWidthsLeaveTheLastPixel) {
    std::mt19937 g(41);
    const int32_t w = 5, h = 3;
    // The sources are packed in both passes, so the destinations' padding alone decides whether
    // the rows join into one run.
    plane yuv(4 * w, h), uyvy(2 * w, h), alpha(w, h);
    for (plane* p : {&yuv, &uyvy, &alpha}) p->fill_random(g);
    for (bool packed : {false, true}) {
        const int32_t pad = packed ? 0 : 2;
        plane d(2 * w, h, pad), e(2 * w, h, pad), q(4 * w, h, pad), ya(2 * w, h, pad), uv(w, h, pad);
        yuva_to_uyvy(yuv.top(), yuv.stride, d.top(), d.stride, w, h);
        uyva_to_uyvy_premultiplied(uyvy.top(), uyvy.stride, alpha.top(), alpha.stride, e.top(), e.stride, w, h);
        uyva_to_yuva(uyvy.top(), uyvy.stride, alpha.top(), alpha.stride, q.top(), q.stride, w, h);
        uyva_to_ya_uv(uyvy.top(), uyvy.stride, alpha.top(), alpha.stride, ya.top(), ya.stride, uv.top(), uv.stride,
                      w, h);
        if (packed) {
            // One run of 15 pixels: 7 pairs, the last pixel of the picture left.
            EXPECT_EQ(d.at(h - 1, 2 * w - 2), 0xEE);
            // This byte is the V of the pair that begins with row 0's last pixel. The check needs
            // a source V other than 0xEE, which the fixed seed settles.
            EXPECT_NE(d.at(1, 0), 0xEE);
            EXPECT_EQ(q.at(h - 1, 4 * w - 4), 0xEE);
            EXPECT_EQ(uv.at(h - 1, w - 1), 0xEE);
        } else {
            // Four of five pixels are converted: 8 bytes a row here, 16 in q and 4 in uv. All that
            // follows, padding included, must still be fill.
            for (plane* p : {&d, &e, &ya}) EXPECT_TRUE(p->untouched_from(2 * w - 2));
            EXPECT_TRUE(q.untouched_from(4 * w - 4));
            EXPECT_TRUE(uv.untouched_from(w - 1));
        }
    }
}

TEST(UyvaRepackKernels, AyuvSecondEntryMatchesTheFirstAndReportsOpacity) {
    std::mt19937 g(43);
    const int32_t w = 6, h = 2;
    plane src(4 * w, h, 4);
    src.fill_random(g);
    for (int32_t r = 0; r < h; ++r)
        for (int32_t x = 0; x < w; ++x) src.at(r, 4 * x + 3) = 255;
    plane d(2 * w, h, 2), a(w, h, 2), e(2 * w, h, 2), b(w, h, 2);
    // 9 is neither answer, so a flag left unwritten shows.
    uint8_t flag_b = 9, flag = 9;
    ayuv_to_uyva_b(src.top(), src.stride, d.top(), d.stride, a.top(), a.stride, w, h, &flag_b);
    ayuv_to_uyva(src.top(), src.stride, e.top(), e.stride, b.top(), b.stride, w, h, &flag);
    // Whole allocations can be compared, padding included, since both began with the same fill.
    EXPECT_EQ(d.mem, e.mem);
    EXPECT_EQ(a.mem, b.mem);
    EXPECT_EQ(flag_b, 1);
    // A single alpha of 254 in the last row has to clear the flag: only 255 counts as opaque, and
    // every row counts.
    src.at(1, 4 * 3 + 3) = 254;
    ayuv_to_uyva_b(src.top(), src.stride, d.top(), d.stride, a.top(), a.stride, w, h, &flag_b);
    EXPECT_EQ(flag_b, 0);
    flag_b = 9;
    // An empty picture is reported as opaque, and the flag is still written.
    ayuv_to_uyva_b(src.top(), src.stride, d.top(), d.stride, a.top(), a.stride, 0, 0, &flag_b);
    EXPECT_EQ(flag_b, 1);
}

TEST(UyvaRepackKernels, YuvaToPa16WidensAndReportsOpacity) {
    const uint8_t px[8] = {255, 128, 16, 255, 0, 1, 2, 255};
    uint8_t y[4], uv[4], a[4], opaque = 9;
    yuva_to_pa16(px, 8, y, 4, uv, 4, a, 4, 2, 1, &opaque);
    // Y and chroma bytes become the high half of a little-endian word over a zero low half, 255
    // giving 0xFF00. Alpha fills both halves, 255 giving 0xFFFF and the 7 further down 0x0707.
    EXPECT_EQ(bytes(y, y + 4), (bytes{0x00, 0xFF, 0x00, 0x00}));
    EXPECT_EQ(bytes(uv, uv + 4), (bytes{0x00, 0x80, 0x00, 0x10}));
    EXPECT_EQ(bytes(a, a + 4), (bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(opaque, 1);

    // Width 5: 2 pairs a row; the fifth Y and alpha word and the third UV pair stay.
    std::mt19937 g(45);
    const int32_t w = 5, h = 2;
    plane src(4 * w, h);
    src.fill_random(g);
    src.at(1, 3) = 7;
    plane py(2 * w, h, 2), puv(4 * 3, h, 2), pa(2 * w, h, 2);
    yuva_to_pa16(src.top(), src.stride, py.top(), py.stride, puv.top(), puv.stride, pa.top(), pa.stride, w, h,
                 &opaque);
    EXPECT_EQ(opaque, 0);
    EXPECT_TRUE(py.untouched_from(8) && pa.untouched_from(8) && puv.untouched_from(8));
    EXPECT_EQ(pa.at(1, 0), 7);
    EXPECT_EQ(pa.at(1, 1), 7);
    // Width 1: nothing, and the flag 1.
    plane ny(2, 1), nuv(4, 1), na(2, 1);
    yuva_to_pa16(src.top(), src.stride, ny.top(), 2, nuv.top(), 4, na.top(), 2, 1, 1, &opaque);
    // The previous call left the flag 0, so this 1 was written by a call that converted no pixel.
    EXPECT_EQ(opaque, 1);
    EXPECT_TRUE(ny.all(0xEE) && nuv.all(0xEE) && na.all(0xEE));
}
