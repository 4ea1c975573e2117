/*
 * Covers the plain byte and word plane copies, the byte fill, the NV12 copy and the 16-byte
 * alignment tests. After each copy or fill, both the picture bytes and the 0xEE bytes around them
 * are compared, so writing too little and writing too much both fail.
 */
#include "convert/plane_utilities.h"

#include <gtest/gtest.h>

#include "convert/test_planes.h"

using namespace vyn::convert;
using vyn::convert::test::plane;

TEST(PlaneUtilities, FillWritesWidthBytesOfEachRowOnly) {
    // written is the expected byte count per row. It is 0 for the shape without width, where the
    // value loop does nothing and only the check for untouched bytes counts.
    struct shape { int32_t w, h, pad; bool upward; int32_t written; };
    for (const shape s : {shape{5, 3, 0, false, 5}, {5, 3, 4, false, 5}, {5, 3, 4, true, 5}, {0, 3, 2, false, 0},
                          {5, 0, 2, false, 0}, {7, 1, 0, false, 7}}) {
        plane p(s.w, s.h, s.pad, s.upward, 3);
        fill_plane_u8(p.top(), p.stride, s.w, s.h, 0x42);
        for (int32_t r = 0; r < s.h; ++r)
            for (int32_t x = 0; x < s.written; ++x) ASSERT_EQ(p.at(r, x), 0x42) << s.w << "x" << s.h;
        EXPECT_TRUE(p.untouched_from(s.written)) << s.w << "x" << s.h << " pad " << s.pad;
    }
}

TEST(PlaneUtilities, CopiesCoverTheirRowBytesWhateverTheStrides) {
    std::mt19937 g(1);
    struct shape { int32_t w, h, src_pad, dst_pad; bool upward; };
    for (const shape s : {shape{9, 4, 0, 0, false}, {9, 4, 3, 5, false}, {9, 4, 3, 5, true}, {9, 1, 7, 2, false},
                          {1, 6, 0, 15, true}}) {
        // Widths count samples while strides count bytes, so the 16-bit copy must cover 2 * w
        // bytes of each row.
        for (int bytes_per_pixel : {1, 2}) {
            plane src(s.w * bytes_per_pixel, s.h, s.src_pad, s.upward);
            plane dst(s.w * bytes_per_pixel, s.h, s.dst_pad, s.upward);
            src.fill_random(g);
            if (bytes_per_pixel == 1)
                copy_plane_u8(src.top(), src.stride, dst.top(), dst.stride, s.w, s.h);
            else
                copy_plane_u16(src.top(), src.stride, dst.top(), dst.stride, s.w, s.h);
            for (int32_t r = 0; r < s.h; ++r)
                for (int32_t x = 0; x < s.w * bytes_per_pixel; ++x) ASSERT_EQ(dst.at(r, x), src.at(r, x));
            EXPECT_TRUE(dst.untouched_from(s.w * bytes_per_pixel));
        }
    }
}

TEST(PlaneUtilities, CopyOfNoPositiveSizeWritesNothing) {
    // Strides equal to the width ask for one copy of width x height bytes: a
    // negative height must not become a huge copy.
    plane src(4, 4), dst(4, 4);
    // Here the width is the negative factor: strides of -4 match it and the product is -4 bytes,
    // which would be enormous as an unsigned size.
    copy_plane_u8(src.top(), -4, dst.top(), -4, -4, 1);
    copy_plane_u8(src.top(), 4, dst.top(), 4, 4, -1);
    copy_plane_u16(src.top(), 4, dst.top(), 4, 2, -3);
    copy_plane_u8(src.top(), 0, dst.top(), 0, 0, 4);
    copy_nv12(src.top(), 4, src.top(), 4, dst.top(), 4, dst.top(), 4, 4, -2);
    EXPECT_TRUE(dst.all(0xEE));
}

TEST(PlaneUtilities, CopyNv12TakesWholeChromaPairsAndHalfTheRows) {
    std::mt19937 g(2);
    struct shape { int32_t w, h, uv_bytes, uv_rows; };
    for (const shape s : {shape{5, 4, 4, 2}, {6, 5, 6, 2}, {6, 3, 6, 1}, {6, 1, 6, 0}}) {
        // The chroma planes have one row more, and at least one byte per row more, than the copy
        // may touch. Width 5 has two whole pairs, so four of six bytes are copied; height 5 has
        // two chroma rows, so the third must stay.
        plane sy(s.w, s.h, 3), suv(s.w + 1, s.h / 2 + 1, 1), dy(s.w, s.h, 2), duv(s.w + 1, s.h / 2 + 1, 5);
        sy.fill_random(g);
        suv.fill_random(g);
        copy_nv12(sy.top(), sy.stride, suv.top(), suv.stride, dy.top(), dy.stride, duv.top(), duv.stride, s.w, s.h);
        for (int32_t r = 0; r < s.h; ++r)
            for (int32_t x = 0; x < s.w; ++x) ASSERT_EQ(dy.at(r, x), sy.at(r, x));
        EXPECT_TRUE(dy.untouched_from(s.w));
        // Rows past height / 2 keep their contents, as do the bytes past the pairs.
        for (int32_t r = 0; r < duv.rows; ++r)
            for (int32_t x = 0; x < duv.row_bytes; ++x) {
                const bool copied = r < s.uv_rows && x < s.uv_bytes;
                ASSERT_EQ(duv.at(r, x), copied ? suv.at(r, x) : 0xEE) << s.w << "x" << s.h << " row " << r << " byte " << x;
            }
    }
}

TEST(PlaneUtilities, AlignmentTestsLookAtPointerAndStride) {
    alignas(16) static uint8_t block[64];
    EXPECT_TRUE(is_aligned16_2(uintptr_t(block), 1920));
    // 1928 is 120 * 16 + 8, so a second row would start off a 16-byte boundary.
    EXPECT_FALSE(is_aligned16_2(uintptr_t(block), 1928));
    EXPECT_FALSE(is_aligned16_2(uintptr_t(block + 1), 1920));
    // uintptr_t(-16) is a negative stride seen as unsigned. Its low four bits are still zero, so a
    // bottom-up plane can count as aligned.
    EXPECT_TRUE(is_aligned16_4(uintptr_t(block), 32, uintptr_t(block + 16), uintptr_t(-16)));
    EXPECT_FALSE(is_aligned16_4(uintptr_t(block), 32, uintptr_t(block + 8), 16));
}
