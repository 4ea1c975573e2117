/*
 * Tests kernels that move 8-bit luma, chroma and alpha between planar, semi-planar and packed
 * layouts, some of them widening to 16 bits. Several sources encode row and column in their sample
 * values, so a misplaced byte shows where it came from. Many shapes have odd sizes, where the
 * kernels differ: some drop a lone last pixel and others keep it. The last test runs a table of
 * kernels on top-down and bottom-up planes and compares the rows.
 */
#include "convert/repack_kernels.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "convert/test_planes.h"

using namespace vyn::convert;
using vyn::convert::test::plane;

namespace {

// An I420 (or NV12) source whose samples tell where they came from.
struct yuv420 {
    plane y, u, v, uv;
    // uv repeats the samples of u and v interleaved, so I420 and NV12 kernels can share one
    // expected output. Cb starts at 0x80 and Cr at 0xC0; for 66 x 4 the largest Cr is 0xC0 + 16 +
    // 32 = 240, still inside a byte. Halved sizes round down, so an odd last row or column has no
    // chroma of its own.
    yuv420(int32_t w, int32_t h, int32_t pad = 0, bool upward = false, int32_t misalign = 0)
        : y(w, h, pad, upward, misalign), u(w / 2, h / 2, pad, upward, misalign), v(w / 2, h / 2, pad, upward, misalign),
          uv(2 * (w / 2), h / 2, pad, upward, misalign) {
        for (int32_t r = 0; r < h; ++r)
            for (int32_t x = 0; x < w; ++x) y.at(r, x) = uint8_t(16 * r + x);
        for (int32_t k = 0; k < h / 2; ++k)
            for (int32_t i = 0; i < w / 2; ++i) {
                u.at(k, i) = uv.at(k, 2 * i) = uint8_t(0x80 + 16 * k + i);
                v.at(k, i) = uv.at(k, 2 * i + 1) = uint8_t(0xC0 + 16 * k + i);
            }
    }
};

}  // namespace

TEST(RepackKernels, I420ToUyvyRepeatsEachChromaRowAndLastRowTakesLastChromaRow) {
    struct shape { int32_t w, h, pad; bool upward; };
    for (const shape s : {shape{3, 2, 0, false}, {6, 4, 0, false}, {66, 4, 5, false}, {64, 5, 0, false},
                          {7, 5, 3, true}, {4, 3, 1, true}}) {
        yuv420 in(s.w, s.h, s.pad, s.upward, 1);
        for (bool semi_planar : {false, true}) {
            plane d(2 * s.w, s.h, s.pad, s.upward, 2);
            if (semi_planar)
                nv12_to_uyvy(in.y.top(), in.y.stride, in.uv.top(), in.uv.stride, d.top(), d.stride, s.w, s.h);
            else
                i420_to_uyvy(in.y.top(), in.y.stride, in.u.top(), in.u.stride, in.v.top(), in.v.stride, d.top(),
                             d.stride, s.w, s.h);
            for (int32_t r = 0; r < s.h; ++r) {
                // Two rows share a chroma row, and the clamp gives an odd last row the one above
                // it: height 5 uses chroma rows 0, 0, 1, 1, 1. Without it row 4 would ask for
                // chroma row 2, which does not exist.
                const int32_t k = std::min(r / 2, s.h / 2 - 1);
                for (int32_t i = 0; i < s.w / 2; ++i) {
                    ASSERT_EQ(d.at(r, 4 * i), 0x80 + 16 * k + i) << s.w << "x" << s.h << " row " << r;
                    ASSERT_EQ(d.at(r, 4 * i + 1), uint8_t(16 * r + 2 * i));
                    ASSERT_EQ(d.at(r, 4 * i + 2), 0xC0 + 16 * k + i);
                    ASSERT_EQ(d.at(r, 4 * i + 3), uint8_t(16 * r + 2 * i + 1));
                }
            }
            // An odd width drops its last pixel: width 3 writes one unit of four bytes out of six.
            EXPECT_TRUE(d.untouched_from(4 * (s.w / 2))) << s.w << "x" << s.h;
        }
    }
}

TEST(RepackKernels, FourTwoZeroKernelsWriteNothingWithoutAChromaRow) {
    yuv420 in(8, 2);
    plane d(16, 2), dy(8, 2), duv(8, 1), dc(16, 2);
    struct call { int32_t w, h, y_stride; };
    // The cases are one row, no rows, one pixel, no pixels, a zero luma stride and a negative
    // height. The first four leave no chroma row or no chroma pair, and a zero luma stride counts
    // as empty for the two kernels that write UYVY.
    for (const call c : {call{8, 1, 8}, {8, 0, 8}, {1, 2, 8}, {0, 2, 8}, {8, 2, 0}, {8, -2, 8}}) {
        i420_to_uyvy(in.y.top(), c.y_stride, in.u.top(), 4, in.v.top(), 4, d.top(), 16, c.w, c.h);
        nv12_to_uyvy(in.y.top(), c.y_stride, in.uv.top(), 8, d.top(), 16, c.w, c.h);
        if (c.y_stride != 0) {  // these have no Y stride rule
            uyvy_to_nv12(d.top(), 16, dy.top(), 8, duv.top(), 8, c.w, c.h);
            // A one-row picture still has its luma converted by these two.
            if (c.h != 1) {
                // Width 1 is passed as 0, because these two kernels keep the luma of an odd last
                // column and would have a sample to write.
                i420_to_nv12(in.y.top(), 8, in.u.top(), 4, in.v.top(), 4, dy.top(), 8, duv.top(), 8,
                             c.w == 1 ? 0 : c.w, c.h);
                nv12_to_p216(in.y.top(), 8, in.uv.top(), 8, dc.top(), 16, dc.top(), 16, c.w == 1 ? 0 : c.w, c.h);
            }
        }
    }
    EXPECT_TRUE(d.all(0xEE));
    EXPECT_TRUE(dy.all(0xEE));
    EXPECT_TRUE(duv.all(0xEE));
    EXPECT_TRUE(dc.all(0xEE));
}

TEST(RepackKernels, I420ToNv12InterleavesAsOneRunOrRowByRow) {
    {  // packed: one run of six pairs over two UV rows
        yuv420 in(6, 4);
        plane dy(6, 4), duv(6, 2);
        i420_to_nv12(in.y.top(), 6, in.u.top(), 3, in.v.top(), 3, dy.top(), 6, duv.top(), 6, 6, 4);
        EXPECT_EQ(dy.mem, in.y.mem);
        const uint8_t row1[] = {0x90, 0xD0, 0x91, 0xD1, 0x92, 0xD2};
        EXPECT_EQ(0, memcmp(&duv.at(1, 0), row1, 6));
        EXPECT_EQ(duv.mem, in.uv.mem);
    }
    {  // width 7, height 5, UV stride 7: two rows of three pairs, each seventh byte kept
        yuv420 in(7, 5);
        plane dy(7, 5), duv(7, 2);
        // The U and V rows are contiguous, but the UV stride of 7 exceeds the six bytes written
        // per row, so the destination rules out a single run.
        i420_to_nv12(in.y.top(), 7, in.u.top(), 3, in.v.top(), 3, dy.top(), 7, duv.top(), 7, 7, 5);
        EXPECT_EQ(dy.mem, in.y.mem);
        for (int32_t k = 0; k < 2; ++k) {
            for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(duv.at(k, x), in.uv.at(k, x));
            EXPECT_EQ(duv.at(k, 6), 0xEE);
        }
    }
    {  // height 3: one UV row in one pass whatever the strides; Y rows at their own strides
        yuv420 in(4, 3, 4, true);
        plane dy(4, 3, 2), duv(4, 1);
        // Height 3 has one chroma row, so the strides 99, -7 and 1000 must never be used to step
        // to another.
        i420_to_nv12(in.y.top(), in.y.stride, in.u.top(), 99, in.v.top(), -7, dy.top(), dy.stride, duv.top(), 1000, 4, 3);
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(dy.at(r, x), in.y.at(r, x));
        EXPECT_EQ(duv.mem, in.uv.mem);
    }
}

TEST(RepackKernels, Nv12ToP216WidensToWordsAndRepeatsChromaRows) {
    plane y(2, 5), uv(2, 2), dy(4, 5), dc(4, 5, 2);
    // Each byte becomes the high byte of a word whose low byte is zero, so 0x10 turns into 0x1000,
    // stored as 00 10.
    for (auto& b : y.mem) b = 0x10;
    uv.at(0, 0) = 0x80, uv.at(0, 1) = 0xF0, uv.at(1, 0) = 0x81, uv.at(1, 1) = 0xF1;
    nv12_to_p216(y.top(), 2, uv.top(), 2, dy.top(), 4, dc.top(), dc.stride, 2, 5);
    for (int32_t r = 0; r < 5; ++r) {
        const uint8_t luma[] = {0x00, 0x10, 0x00, 0x10};
        EXPECT_EQ(0, memcmp(&dy.at(r, 0), luma, 4));
        const int32_t k = std::min(r / 2, 1);  // rows 0, 0, 1, 1 and the odd last row 1
        const uint8_t chroma[] = {0x00, uint8_t(0x80 + k), 0x00, uint8_t(0xF0 + k)};
        EXPECT_EQ(0, memcmp(&dc.at(r, 0), chroma, 4)) << "row " << r;
    }
    EXPECT_TRUE(dc.untouched_from(4));
    // An odd width: the lone Cb of the last column becomes the row's last word.
    plane y3(3, 2), uv3(4, 1), dy3(6, 2), dc3(8, 2);
    // Width 3 needs a second UV pair for its last pixel, so the UV row is four bytes long. Only
    // the Cb of that pair has a place, at word 2; its Cr would be word 3, past the width, and must
    // stay unwritten.
    uv3.at(0, 2) = 0x90;
    nv12_to_p216(y3.top(), 3, uv3.top(), 4, dy3.top(), 6, dc3.top(), 8, 3, 2);
    for (int32_t r = 0; r < 2; ++r) {
        EXPECT_EQ(dc3.at(r, 4), 0);
        EXPECT_EQ(dc3.at(r, 5), 0x90);
    }
    EXPECT_TRUE(dc3.untouched_from(6));
    EXPECT_EQ(dy3.at(1, 4), 0);  // the luma row is whole
}

TEST(RepackKernels, PlaneU8ToU16IsOneRunWhenPackedOrOneRow) {
    plane s(3, 2, 0), d(6, 2, 0);
    s.at(0, 0) = 255, s.at(1, 2) = 1;
    plane_u8_to_u16(s.top(), 3, d.top(), 6, 3, 2);
    // The low byte is zero here, whereas plane_u8_to_u16_replicate repeats the sample and gives
    // 65535 for 255.
    EXPECT_EQ(d.at(0, 0), 0);
    EXPECT_EQ(d.at(0, 1), 255);  // 255 becomes 65280
    EXPECT_EQ(d.at(1, 5), 1);
    plane d1(6, 1);
    plane_u8_to_u16(s.top(), 77, d1.top(), 5, 3, 1);  // one row: strides do not matter
    EXPECT_EQ(d1.at(0, 1), 255);
    EXPECT_EQ(d1.at(0, 3), 0xEE);
}

TEST(RepackKernels, UyvyToNv12TakesTheUpperRowsChromaForHalfTheRows) {
    // Three rows of two pixels whose chroma differ row by row.
    plane s(4, 3, 4), y(2, 3, 1), uv(2, 1, 3);
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t x = 0; x < 4; ++x) s.at(r, x) = uint8_t(10 * r + x);
    uyvy_to_nv12(s.top(), s.stride, y.top(), y.stride, uv.top(), uv.stride, 2, 3);
    for (int32_t r = 0; r < 3; ++r) {
        EXPECT_EQ(y.at(r, 0), 10 * r + 1);
        EXPECT_EQ(y.at(r, 1), 10 * r + 3);
    }
    // An average with row 1 would give 5 here and 7 for V.
    EXPECT_EQ(uv.at(0, 0), 0);  // row 0's U and V, not averaged with row 1
    EXPECT_EQ(uv.at(0, 1), 2);
    EXPECT_TRUE(uv.untouched_from(2));  // the odd last row gets no chroma row of its own
    EXPECT_TRUE(y.untouched_from(2));
}

TEST(RepackKernels, AlphaPlaneFromUyvyWorksInPlaceAndKeepsAnOddLastPixel) {
    plane p(8, 2);
    for (int32_t i = 0; i < 16; ++i) p.mem[size_t(i)] = uint8_t(i);
    // Source and destination are one buffer, with the stride halved. Output byte n comes from byte
    // 2n + 1, so going front to back never overwrites a byte still to be read: row 1 lands in
    // bytes 4-7 while its samples lie in 8-15.
    alpha_plane_from_uyvy(p.top(), 8, p.top(), 4, 4, 2);
    const uint8_t luma[] = {1, 3, 5, 7, 9, 11, 13, 15};
    EXPECT_EQ(0, memcmp(p.mem.data(), luma, 8));

    plane s(6, 2, 2), d(3, 2, 4);
    for (int32_t r = 0; r < 2; ++r)
        for (int32_t x = 0; x < 6; ++x) s.at(r, x) = uint8_t(10 * r + x);
    alpha_plane_from_uyvy(s.top(), s.stride, d.top(), d.stride, 3, 2);
    for (int32_t r = 0; r < 2; ++r)
        for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(d.at(r, x), 10 * r + 2 * x + 1);
    EXPECT_TRUE(d.untouched_from(3));
}

TEST(RepackKernels, Yuy2ToUyvySwapsEveryUnit) {
    plane s(6, 2, 2), d(6, 2, 2);
    for (int32_t r = 0; r < 2; ++r)
        for (int32_t x = 0; x < 6; ++x) s.at(r, x) = uint8_t(10 * (x + 1) + r);
    // The swap works on units of two bytes, one per pixel, so 10, 20 becomes 20, 10 and an odd
    // width needs no partner.
    yuy2_to_uyvy(s.top(), 8, d.top(), 8, 3, 2);
    const uint8_t row0[] = {20, 10, 40, 30, 60, 50};
    EXPECT_EQ(0, memcmp(&d.at(0, 0), row0, 6));
    EXPECT_TRUE(d.untouched_from(6));
    // Packed: one run; the odd width's last unit is swapped by itself.
    plane sp(6, 2), dp(6, 2);
    for (size_t i = 0; i < 12; ++i) sp.mem[i] = uint8_t(i);
    yuy2_to_uyvy(sp.top(), 6, dp.top(), 6, 3, 2);
    // i ^ 1 flips the lowest bit, so byte 0 trades places with byte 1, and 2 with 3.
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(dp.mem[i], uint8_t(i ^ 1));
    plane dn(6, 2, 2);
    yuy2_to_uyvy(s.top(), 8, dn.top(), 8, 3, 0);
    yuy2_to_uyvy(s.top(), 8, dn.top(), 8, 0, 2);
    EXPECT_TRUE(dn.all(0xEE));
}

TEST(RepackKernels, AyuvToUyvaReadsVUYA) {
    // Pixels V, U, Y, A.
    plane s(8, 1), d(4, 1), a(2, 1);
    const uint8_t px[] = {0xC0, 0x80, 0x50, 255, 0xC1, 0x81, 0x60, 200};
    memcpy(s.top(), px, 8);
    uint8_t opaque = 7;
    ayuv_to_uyva(s.top(), 8, d.top(), 4, a.top(), 2, 2, 1, &opaque);
    // Two pixels share the chroma of the first: 0x80 and 0xC0 are used, while 0x81 and 0xC1 of the
    // second are dropped.
    const uint8_t uyvy[] = {0x80, 0x50, 0xC0, 0x60};
    EXPECT_EQ(0, memcmp(d.top(), uyvy, 4));
    EXPECT_EQ(a.at(0, 0), 255);
    EXPECT_EQ(a.at(0, 1), 200);
    // The alpha of 200 clears the flag, which started at 7 so that a missing write would show.
    EXPECT_EQ(opaque, 0);
    // Height 0 reports opaque and writes nothing; an odd width leaves its last pixel.
    plane d0(4, 1), a0(2, 1);
    ayuv_to_uyva(s.top(), 8, d0.top(), 4, a0.top(), 2, 2, 0, &opaque);
    // The flag still held 0 from the call before, so 1 proves that it is set even without rows.
    EXPECT_EQ(opaque, 1);
    EXPECT_TRUE(d0.all(0xEE) && a0.all(0xEE));
    plane s3(12, 2, 4), d3(6, 2, 2), a3(3, 2, 1);
    for (auto& b : s3.mem) b = 255;
    ayuv_to_uyva(s3.top(), s3.stride, d3.top(), d3.stride, a3.top(), a3.stride, 3, 2, &opaque);
    EXPECT_EQ(opaque, 1);
    EXPECT_TRUE(d3.untouched_from(4));
    EXPECT_TRUE(a3.untouched_from(2));
}

TEST(RepackKernels, UpwardPlanesGiveTheSameRows) {
    // Each kernel once with downward and once with upward planes (pointers at
    // the top row, which lies last in memory): row r holds the same bytes.
    constexpr int32_t W = 10, H = 5;
    std::mt19937 g(3);
    // Copies by picture row, so the bottom-up plane gets the same picture in reverse memory order.
    auto copy_rows = [](const plane& from, plane& to) {
        for (int32_t r = 0; r < from.rows; ++r)
            for (int32_t x = 0; x < from.row_bytes; ++x) to.at(r, x) = from.at(r, x);
    };
    // shapes gives the row bytes and row count of each plane in the order in which run indexes
    // them, inputs first, and sources says how many are inputs. A new entry must keep that order,
    // because the planes after the inputs are compared as output.
    struct kernel { const char* name; std::function<void(std::vector<plane>&)> run; std::vector<std::pair<int32_t, int32_t>> shapes; size_t sources; };
    const kernel kernels[] = {
        {"nv12_to_p216", [](auto& p) { nv12_to_p216(p[0].top(), p[0].stride, p[1].top(), p[1].stride, p[2].top(), p[2].stride, p[3].top(), p[3].stride, W, H); },
         {{W, H}, {W, H / 2}, {2 * W, H}, {2 * W, H}}, 2},
        {"uyvy_to_nv12", [](auto& p) { uyvy_to_nv12(p[0].top(), p[0].stride, p[1].top(), p[1].stride, p[2].top(), p[2].stride, W, H); },
         {{2 * W, H}, {W, H}, {W, H / 2}}, 1},
        {"i420_to_nv12", [](auto& p) { i420_to_nv12(p[0].top(), p[0].stride, p[1].top(), p[1].stride, p[2].top(), p[2].stride, p[3].top(), p[3].stride, p[4].top(), p[4].stride, W, H); },
         {{W, H}, {W / 2, H / 2}, {W / 2, H / 2}, {W, H}, {W, H / 2}}, 3},
        {"alpha_plane_from_uyvy", [](auto& p) { alpha_plane_from_uyvy(p[0].top(), p[0].stride, p[1].top(), p[1].stride, W - 1, H); },
         {{2 * W, H}, {W, H}}, 1},
    };
    for (const kernel& k : kernels) {
        std::vector<plane> down, up;
        for (size_t i = 0; i < k.shapes.size(); ++i) {
            down.emplace_back(k.shapes[i].first, k.shapes[i].second, 3, false);
            up.emplace_back(k.shapes[i].first, k.shapes[i].second, 3, true);
            // Destinations keep their 0xEE fill, so bytes that a kernel leaves alone compare equal
            // too: alpha_plane_from_uyvy runs at width 9 on rows of 10 bytes.
            if (i < k.sources) {
                down.back().fill_random(g);
                copy_rows(down.back(), up.back());
            }
        }
        k.run(down);
        k.run(up);
        for (size_t i = k.sources; i < down.size(); ++i)
            for (int32_t r = 0; r < down[i].rows; ++r)
                EXPECT_EQ(0, memcmp(&down[i].at(r, 0), &up[i].at(r, 0), size_t(down[i].row_bytes))) << k.name << " plane " << i << " row " << r;
    }
}
