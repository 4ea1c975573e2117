/*
 * Checks the 16-byte pattern fill and the kernels that fill UYVY with black, unpack V210, swap
 * between UYVY and YUY2, and expand NV12 to YUVA. Results are compared with literals, with
 * position formulas, or with a second conversion of the same pixels through another path. Tight
 * planes and padded ones are both used, because rows that lie back to back may be handled as one
 * run, and that run must give the same bytes as the row walk.
 */
#include "convert/fill_repack_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "convert/repack_kernels.h"
#include "convert/test_planes.h"
#include "platform/memory/fill_pattern16.h"

using namespace vyn::convert;
using vyn::convert::test::plane;

TEST(FillPattern16, RepeatsFromTheFirstByteAndEndsPartway) {
    uint8_t pattern[16];
    for (int i = 0; i < 16; ++i) pattern[i] = uint8_t(i + 1);
    // The lengths lie around one pattern: none, a single byte, one short, exact and one over. 40
    // is two patterns and 8 bytes. The extra byte in the buffer catches a fill that stores a full
    // 16 bytes at the end.
    for (size_t len : {0, 1, 15, 16, 17, 40}) {
        std::vector<uint8_t> d(len + 1, 0xEE);
        vyn::platform::fill_pattern16(d.data(), pattern, len);
        for (size_t i = 0; i < len; ++i) ASSERT_EQ(d[i], pattern[i % 16]) << len << " " << i;
        EXPECT_EQ(d[len], 0xEE);
    }
}

TEST(FillRepack, UyvyBlack) {
    plane padded(6, 2, 2);  // a 3 x 2 picture, stride 8
    fill_uyvy_black(padded.top(), padded.stride, 3, 2);
    // Three pixels are six bytes, so the odd last pixel is filled too, with a chroma and a luma
    // byte.
    const uint8_t black[] = {0x80, 0x10, 0x80, 0x10, 0x80, 0x10};
    for (int32_t r = 0; r < 2; ++r) EXPECT_EQ(0, std::memcmp(&padded.at(r, 0), black, 6));
    EXPECT_TRUE(padded.untouched_from(6));
    plane packed(6, 2);  // stride 6: one run of 12 bytes
    fill_uyvy_black(packed.top(), packed.stride, 3, 2);
    for (int32_t r = 0; r < 2; ++r) EXPECT_EQ(0, std::memcmp(&packed.at(r, 0), black, 6));
    plane up(6, 3, 3, true);
    fill_uyvy_black(up.top(), up.stride, 3, 3);
    EXPECT_TRUE(up.untouched_from(6));
    // The last byte of the bottom row shows that the upward walk reached the end of the picture.
    EXPECT_EQ(up.at(2, 5), 0x10);
    plane none(6, 2, 2);
    fill_uyvy_black(none.top(), none.stride, 0, 2);
    fill_uyvy_black(none.top(), none.stride, 3, 0);
    EXPECT_TRUE(none.all(0xEE));
}

namespace {

// One V210 group whose twelve samples are given, low field first.
void put_group(uint8_t* g, const uint32_t (&s)[12]) {
    for (int w = 0; w < 4; ++w) {
        const uint32_t v = s[3 * w] | s[3 * w + 1] << 10 | s[3 * w + 2] << 20 | 0xC0000000u;  // bits 30-31 ignored
        for (int b = 0; b < 4; ++b) g[4 * w + b] = uint8_t(v >> (8 * b));
    }
}

}  // namespace

TEST(FillRepack, V210ToUyvy) {
    uint32_t s[12];
    // Dropping two bits turns sample i back into i, so output byte j is simply j % 12. The last
    // sample is replaced by 1023 to reach 255.
    for (int i = 0; i < 12; ++i) s[i] = 4 * uint32_t(i) + (i % 4);  // low bits dropped
    s[11] = 1023;
    plane src(32, 1);
    put_group(src.top(), s);
    put_group(src.top() + 16, s);
    struct width_case {
        int32_t w, bytes;
    };
    for (const width_case c : {width_case{1, 0}, {2, 4}, {4, 8}, {6, 12}, {7, 12}, {8, 16}}) {
        SCOPED_TRACE("width " + std::to_string(c.w));
        // The source holds only the bytes the width needs: 16 a group, its last
        // words only as far as the written pairs reach.
        const int32_t src_bytes = c.w <= 6 ? (c.w >= 6 ? 16 : c.w >= 4 ? 12 : 8) : 16 + 8;
        plane in(src_bytes, 1);
        std::memcpy(in.top(), src.top(), size_t(src_bytes));
        plane d(2 * c.w, 1);
        v210_to_uyvy(in.top(), in.stride, d.top(), d.stride, c.w, 1);
        for (int32_t j = 0; j < c.bytes; ++j) {
            const uint8_t want = j == 11 ? 255 : uint8_t(j % 12);
            ASSERT_EQ(d.at(0, j), want) << j;
        }
        EXPECT_TRUE(d.untouched_from(c.bytes));
    }
    // The one-run path equals the row walk: rows of 6 pixels, source stride 16
    // and destination stride 12 are back to back.
    std::mt19937 g(3);
    // The padded source has a stride of 32 and the padded destination one of 16, so the same
    // pixels cannot be taken as one run there.
    plane run_src(16, 4), row_src(16, 4, 16);
    run_src.fill_random(g);
    for (int32_t r = 0; r < 4; ++r) std::memcpy(&row_src.at(r, 0), &run_src.at(r, 0), 16);
    plane run_dst(12, 4), row_dst(12, 4, 4);
    v210_to_uyvy(run_src.top(), run_src.stride, run_dst.top(), run_dst.stride, 6, 4);
    v210_to_uyvy(row_src.top(), row_src.stride, row_dst.top(), row_dst.stride, 6, 4);
    for (int32_t r = 0; r < 4; ++r) EXPECT_EQ(0, std::memcmp(&run_dst.at(r, 0), &row_dst.at(r, 0), 12)) << r;
}

TEST(FillRepack, UyvyToYuy2IsTheSwapAndItsInverse) {
    std::mt19937 g(5);
    plane s(14, 3, 2), yuy2(14, 3, 4), back(14, 3, 2), first(14, 3, 4);
    s.fill_random(g);
    uyvy_to_yuy2(s.top(), s.stride, yuy2.top(), yuy2.stride, 7, 3);
    yuy2_to_uyvy(s.top(), s.stride, first.top(), first.stride, 7, 3);
    yuy2_to_uyvy(yuy2.top(), yuy2.stride, back.top(), back.stride, 7, 3);
    // Both directions are the same byte swap, so they must agree on the same input. The two
    // destinations have equal shape and padding, which lets their whole memory be compared.
    EXPECT_EQ(yuy2.mem, first.mem);
    EXPECT_EQ(yuy2.at(1, 0), s.at(1, 1));
    EXPECT_EQ(yuy2.at(1, 1), s.at(1, 0));
    for (int32_t r = 0; r < 3; ++r) EXPECT_EQ(0, std::memcmp(&back.at(r, 0), &s.at(r, 0), 14));
}

TEST(FillRepack, Nv12ToYuva) {
    plane y(2, 2), uv(2, 1), d(8, 2, 4);
    y.at(0, 0) = 10, y.at(0, 1) = 20, y.at(1, 0) = 30, y.at(1, 1) = 40;
    uv.at(0, 0) = 100, uv.at(0, 1) = 200;
    nv12_to_yuva(y.top(), y.stride, uv.top(), uv.stride, d.top(), d.stride, 2, 2);
    const uint8_t row0[] = {10, 100, 200, 255, 20, 100, 200, 255}, row1[] = {30, 100, 200, 255, 40, 100, 200, 255};
    EXPECT_EQ(0, std::memcmp(&d.at(0, 0), row0, 8));
    EXPECT_EQ(0, std::memcmp(&d.at(1, 0), row1, 8));
    EXPECT_TRUE(d.untouched_from(8));

    // Width 3 leaves the last pixel; an odd height's last row takes the last
    // chroma row; the planes end at their last byte.
    plane y3(3, 3), uv3(2, 1), d3(12, 3);
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t x = 0; x < 3; ++x) y3.at(r, x) = uint8_t(10 * r + x);
    uv3.at(0, 0) = 7, uv3.at(0, 1) = 9;
    nv12_to_yuva(y3.top(), y3.stride, uv3.top(), uv3.stride, d3.top(), d3.stride, 3, 3);
    EXPECT_TRUE(d3.untouched_from(8));
    // Row 2 holds luma 20 and 21 and takes chroma row 0, the only one, with 7 and 9.
    const uint8_t last[] = {20, 7, 9, 255, 21, 7, 9, 255};
    EXPECT_EQ(0, std::memcmp(&d3.at(2, 0), last, 8));
    plane none(8, 2);
    nv12_to_yuva(y.top(), y.stride, uv.top(), uv.stride, none.top(), none.stride, 1, 2);
    nv12_to_yuva(y.top(), y.stride, uv.top(), uv.stride, none.top(), none.stride, 2, 0);
    EXPECT_TRUE(none.all(0xEE));
}
