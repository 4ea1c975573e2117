/*
 * Checks conversions that turn 4:2:0 chroma into interleaved 4:2:2 chroma by giving each source
 * row to two output rows, and one that interleaves 16-bit chroma row for row. Random planes are
 * converted and compared with their sources through the row mapping r / 2, while short fixed
 * arrays pin the byte order of 16-bit output. Bytes outside the converted area must keep the 0xEE
 * fill.
 */
#include "convert/semi_planar_422_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "convert/test_planes.h"

using namespace vyn::convert;
using vyn::convert::test::plane;

namespace {

// The generator is passed by reference and moves on with each plane, so planes of one shape get
// different contents and a swap of U and V shows up.
plane random_plane(int32_t bytes, int32_t rows, std::mt19937& g, int32_t pad = 0, bool upward = false) {
    plane p(bytes, rows, pad, upward);
    p.fill_random(g);
    return p;
}

}  // namespace

// Chroma row k serves NV16 rows 2k and 2k + 1; an odd height's last row and
// an odd width's last column get nothing; heights below 2 and widths below 2
// copy the luma alone.
TEST(SemiPlanar422Kernels, I420ToNv16DoublesChromaRows) {
    std::mt19937 g(51);
    struct shape { int32_t w, h, pad; };
    // 6x5 leaves row 4 without chroma, 7x4 leaves column 6 without it, and 6x1 and 1x4 have no
    // chroma at all.
    for (const shape s : {shape{6, 5, 3}, shape{7, 4, 0}, shape{6, 1, 2}, shape{1, 4, 1}, shape{8, 4, 0}}) {
        const int32_t n = s.w / 2;
        plane y = random_plane(s.w, s.h, g, s.pad), u = random_plane(n, s.h / 2, g), v = random_plane(n, s.h / 2, g);
        // The luma destination runs upwards while its source runs downwards, so the two strides
        // have opposite signs.
        plane dy(s.w, s.h, s.pad, true), duv(2 * n, s.h, 1);
        i420_to_nv16(y.top(), y.stride, u.top(), u.stride, v.top(), v.stride, dy.top(), dy.stride, duv.top(),
                     duv.stride, s.w, s.h);
        for (int32_t r = 0; r < s.h; ++r) EXPECT_EQ(0, std::memcmp(&dy.at(r, 0), &y.at(r, 0), s.w));
        for (int32_t r = 0; r < s.h; ++r)
            for (int32_t i = 0; i < n; ++i) {
                // For height 5 the limit is 2 * (5 / 2) = 4, so rows 0 to 3 carry chroma and row 4
                // keeps its fill.
                if (s.h < 2 || r >= 2 * (s.h / 2)) {
                    EXPECT_EQ(duv.at(r, 2 * i), 0xEE) << s.w << "x" << s.h << " row " << r;
                    continue;
                }
                EXPECT_EQ(duv.at(r, 2 * i), u.at(r / 2, i)) << s.w << "x" << s.h << " row " << r;
                EXPECT_EQ(duv.at(r, 2 * i + 1), v.at(r / 2, i));
            }
        EXPECT_TRUE(duv.untouched_from(2 * n));
    }
}

TEST(SemiPlanar422Kernels, ChromaToP216WidensOrCopiesTheWords) {
    const uint8_t u[2] = {0x80, 0x80}, v[2] = {0x10, 0x10};
    plane d(8, 2);
    // The size counts U and V pairs and source rows: 2 pairs from 1 row fill two output rows of 8
    // bytes. Each 8-bit value becomes the high byte of a little-endian word, so 0x80 is stored as
    // 0, 0x80.
    i420_chroma_to_p216(u, 2, v, 2, d.top(), d.stride, 2, 1);
    for (int32_t r = 0; r < 2; ++r)
        EXPECT_EQ(std::vector<uint8_t>(&d.at(r, 0), &d.at(r, 0) + 8),
                  (std::vector<uint8_t>{0, 0x80, 0, 0x10, 0, 0x80, 0, 0x10}));

    // NV12: source rows 0 and 1 to P216 rows 0-1 and 2-3. An odd row byte
    // count converts its whole pairs only.
    const uint8_t uv[2][5] = {{1, 2, 3, 4, 99}, {5, 6, 7, 8, 99}};
    plane p(10, 4, 2);
    // Here the width is in source bytes, not pairs: 5 bytes hold two pairs, and the trailing 99
    // must not appear.
    nv12_chroma_to_p216(&uv[0][0], 5, p.top(), p.stride, 5, 2);
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t j = 0; j < 4; ++j) {
            EXPECT_EQ(p.at(r, 2 * j), 0);
            EXPECT_EQ(p.at(r, 2 * j + 1), uv[r / 2][j]) << "row " << r;
        }
    EXPECT_TRUE(p.untouched_from(8));

    const uint8_t u16[4] = {0xFF, 0xFF, 0x01, 0x00}, v16[4] = {0x01, 0x00, 0x34, 0x12};
    plane w(8, 1);
    // The words are already 16 bits wide, so they are only interleaved, and one source row gives
    // one output row.
    yuv16_chroma_to_p216(u16, 4, v16, 4, w.top(), w.stride, 2, 1);
    EXPECT_EQ(w.mem, (std::vector<uint8_t>{0xFF, 0xFF, 0x01, 0x00, 0x01, 0x00, 0x34, 0x12}));

    plane none(8, 2);
    i420_chroma_to_p216(u, 2, v, 2, none.top(), none.stride, 0, 1);
    i420_chroma_to_p216(u, 2, v, 2, none.top(), none.stride, 2, 0);
    // A width of 1 byte is less than one U and V pair, so it counts as empty.
    nv12_chroma_to_p216(&uv[0][0], 5, none.top(), none.stride, 1, 1);
    yuv16_chroma_to_p216(u16, 4, v16, 4, none.top(), none.stride, 0, 2);
    EXPECT_TRUE(none.all(0xEE));
}

TEST(SemiPlanar422Kernels, Nv12ToNv16CopiesLumaAndDoublesChroma) {
    std::mt19937 g(53);
    struct shape { int32_t w, h, luma_pad, chroma_pad; bool upward; };
    // Luma and chroma paddings vary separately, so one plane can be packed while the other is not,
    // as in 6x5.
    for (const shape s : {shape{4, 4, 0, 0, false}, shape{6, 5, 0, 3, false}, shape{6, 1, 2, 2, false},
                          shape{5, 6, 1, 4, true}}) {
        plane y = random_plane(s.w, s.h, g, s.luma_pad, s.upward);
        plane uv = random_plane(s.w, s.h / 2, g, s.chroma_pad, s.upward);
        plane dy(s.w, s.h, s.luma_pad, s.upward), duv(s.w, s.h, s.chroma_pad, s.upward);
        nv12_to_nv16(y.top(), y.stride, uv.top(), uv.stride, dy.top(), dy.stride, duv.top(), duv.stride, s.w, s.h);
        for (int32_t r = 0; r < s.h; ++r) {
            EXPECT_EQ(0, std::memcmp(&dy.at(r, 0), &y.at(r, 0), s.w)) << r;
            // Width 5 compares all 5 chroma bytes: this conversion copies whole rows and does not
            // drop the odd byte as the I420 one does.
            if (s.h >= 2 && r < 2 * (s.h / 2))
                EXPECT_EQ(0, std::memcmp(&duv.at(r, 0), &uv.at(r / 2, 0), s.w)) << s.w << "x" << s.h << " row " << r;
            else
                EXPECT_EQ(duv.at(r, 0), 0xEE);
        }
        EXPECT_TRUE(duv.untouched_from(s.w));
    }
    plane y(4, 2), uv(4, 1), dy(4, 2), duv(4, 2);
    nv12_to_nv16(y.top(), 4, uv.top(), 4, dy.top(), 4, duv.top(), 4, 0, 2);
    nv12_to_nv16(y.top(), 4, uv.top(), 4, dy.top(), 4, duv.top(), 4, 4, 0);
    EXPECT_TRUE(dy.all(0xEE) && duv.all(0xEE));
}
