/*
 * Exercises single-plane kernels: bit-depth changes, range expansion, fills, copies with an
 * opacity flag, luma to UYVY, and the sum of absolute differences. The sample converters share one
 * function type, so tables of them go through the same checks: exact values first, then how rows
 * are walked on padded, packed and bottom-up planes. Expected results come from worked tables,
 * from a formula restated in the test, or from the same kernel run on another memory layout.
 */
#include "convert/plane_sample_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "convert/plane_utilities.h"
#include "convert/test_planes.h"
#include "convert/test_words.h"

using namespace vyn::convert;
using vyn::convert::test::plane;
using vyn::convert::test::set_word;
using vyn::convert::test::word;

namespace {


// Each source value in its own sample of a one-row plane, then the kernel.
std::vector<uint32_t> through(sample_plane_fn f, int src_bytes, int dst_bytes, const std::vector<uint32_t>& in) {
    const int32_t n = int32_t(in.size());
    plane s(src_bytes * n, 1), d(dst_bytes * n, 1);
    for (int32_t i = 0; i < n; ++i) {
        if (src_bytes == 2)
            set_word(s, 0, i, in[size_t(i)]);
        else
            s.at(0, i) = uint8_t(in[size_t(i)]);
    }
    f(s.top(), s.stride, d.top(), d.stride, n, 1);
    std::vector<uint32_t> out;
    for (int32_t i = 0; i < n; ++i) out.push_back(dst_bytes == 2 ? word(d, 0, i) : d.at(0, i));
    return out;
}

using values = std::vector<uint32_t>;

}  // namespace

TEST(PlaneSamples, BitDepthValues) {
    struct row {
        const char* name;
        sample_plane_fn f;
        int src_bytes, dst_bytes;
        values in, out;
    };
    // Widening shifts up and fills the low bits from the top ones: 512 gives 32768 | 32 = 32800.
    // Inputs past the range are not masked first: 1024 << 6 drops out of 16 bits and leaves 1024
    // >> 4 = 64, while 1024 >> 2 = 256 ends as 0 in a byte. Range expansion maps 4096..60160 to
    // 0..65535, so 32768 gives 28672 * 1197 >> 10 = 33516.
    const row table[] = {
        {"u10_to_u16", plane_u10_to_u16, 2, 2, {0, 1, 512, 1023, 1024}, {0, 64, 32800, 65535, 64}},
        {"u12_to_u16", plane_u12_to_u16, 2, 2, {1, 2048, 4095, 4096}, {16, 32776, 65535, 16}},
        {"u8_to_u16_replicate", plane_u8_to_u16_replicate, 1, 2, {0, 1, 128, 255}, {0, 257, 32896, 65535}},
        {"u10_to_u8", plane_u10_to_u8, 2, 1, {3, 512, 1023, 1024}, {0, 128, 255, 0}},
        {"u16_expand_range", plane_u16_expand_range, 2, 2, {0, 4095, 4096, 4097, 32768, 60159, 60160, 65535},
         {0, 0, 0, 1, 33516, 65534, 65535, 65535}},
    };
    for (const row& t : table) EXPECT_EQ(through(t.f, t.src_bytes, t.dst_bytes, t.in), t.out) << t.name;
}

// The walk of every plane kernel: padded rows write their samples only, a
// packed picture and a bottom-up one give the row walk's samples, height 1
// ignores the strides, and zero sizes write nothing.
TEST(PlaneSamples, WalksWriteOnlyTheirSamples) {
    struct kernel {
        const char* name;
        sample_plane_fn f;
        int src_bytes, dst_bytes;
    };
    const kernel kernels[] = {{"u10_to_u8", plane_u10_to_u8, 2, 1},
                              {"u10_to_u16", plane_u10_to_u16, 2, 2},
                              {"u12_to_u16", plane_u12_to_u16, 2, 2},
                              {"u8_to_u16_replicate", plane_u8_to_u16_replicate, 1, 2},
                              {"u16_expand_range", plane_u16_expand_range, 2, 2}};
    std::mt19937 g(3);
    for (const kernel& k : kernels) {
        SCOPED_TRACE(k.name);
        // Width 37 is prime, so a kernel working in blocks has samples left over at the end of a
        // row.
        const int32_t w = 37, h = 5;
        plane src(k.src_bytes * w, h, 6);
        src.fill_random(g);
        plane packed_src(k.src_bytes * w, h), up_src(k.src_bytes * w, h, 2, true);
        // at() addresses by picture row whatever the direction, so the three sources hold one
        // picture in three memory layouts.
        for (int32_t r = 0; r < h; ++r)
            for (int32_t b = 0; b < k.src_bytes * w; ++b) packed_src.at(r, b) = up_src.at(r, b) = src.at(r, b);
        plane padded(k.dst_bytes * w, h, 10), packed(k.dst_bytes * w, h), up(k.dst_bytes * w, h, 3, true);
        k.f(src.top(), src.stride, padded.top(), padded.stride, w, h);
        k.f(packed_src.top(), packed_src.stride, packed.top(), packed.stride, w, h);
        k.f(up_src.top(), up_src.stride, up.top(), up.stride, w, h);
        EXPECT_TRUE(padded.untouched_from(k.dst_bytes * w));
        for (int32_t r = 0; r < h; ++r)
            for (int32_t b = 0; b < k.dst_bytes * w; ++b) {
                ASSERT_EQ(packed.at(r, b), padded.at(r, b)) << r << "," << b;
                ASSERT_EQ(up.at(r, b), padded.at(r, b)) << r << "," << b;
            }
        plane one(k.dst_bytes * w, 1);
        // Strides 0 and -5 fit no real picture of this width; the result equals row 0 of the
        // padded one only if height 1 leaves them unused.
        k.f(src.top(), 0, one.top(), -5, w, 1);
        for (int32_t b = 0; b < k.dst_bytes * w; ++b) ASSERT_EQ(one.at(0, b), padded.at(0, b));
        plane untouched(k.dst_bytes * w, h, 10);
        k.f(src.top(), src.stride, untouched.top(), untouched.stride, 0, h);
        k.f(src.top(), src.stride, untouched.top(), untouched.stride, w, 0);
        // A negative width counts as empty, like a zero size.
        k.f(src.top(), src.stride, untouched.top(), untouched.stride, -1, h);
        EXPECT_TRUE(untouched.all(0xEE));
    }
}

TEST(PlaneSamples, U8ToUyvy) {
    plane s(3, 2, 1), d(6, 2, 2);
    const uint8_t in[] = {0x00, 0x7F, 0xFF};
    for (int32_t r = 0; r < 2; ++r) std::memcpy(&s.at(r, 0), in, 3);
    // With 0 as the last argument the levels are kept. Each sample becomes a neutral chroma byte
    // 0x80 followed by the luma, so an odd width of three still fills all six bytes.
    plane_u8_to_uyvy(s.top(), s.stride, d.top(), d.stride, 3, 2, 0);
    const uint8_t plain[] = {0x80, 0x00, 0x80, 0x7F, 0x80, 0xFF};
    for (int32_t r = 0; r < 2; ++r) EXPECT_EQ(0, std::memcmp(&d.at(r, 0), plain, 6));
    EXPECT_TRUE(d.untouched_from(6));

    // A nonzero flag, here 7, squeezes 0..255 into 16..235 and leaves chroma at 128. The steps
    // follow neither truncation nor rounding of 16 + v * 219 / 255: 1 (16.86) gives 16, but 128
    // (125.93) gives 126.
    const uint8_t levels[] = {0, 1, 2, 128, 254, 255}, scaled[] = {16, 16, 17, 126, 234, 235};
    plane s2(6, 1), d2(12, 1);
    std::memcpy(s2.top(), levels, 6);
    plane_u8_to_uyvy(s2.top(), s2.stride, d2.top(), d2.stride, 6, 1, 7);
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(d2.at(0, 2 * i), 128);
        EXPECT_EQ(d2.at(0, 2 * i + 1), scaled[i]) << int(levels[i]);
    }
}

// The range flag defaults to a plain copy; with it set the expansion runs, in
// place too, with the out-of-place samples.
TEST(PlaneSamples, CopyPlaneU16RangeFlag) {
    std::mt19937 g(5);
    plane s(2 * 33, 4, 6);
    s.fill_random(g);
    plane copy(2 * 33, 4, 2), expanded(2 * 33, 4, 2);
    copy_plane_u16(s.top(), s.stride, copy.top(), copy.stride, 33, 4);
    copy_plane_u16(s.top(), s.stride, expanded.top(), expanded.stride, 33, 4, 1);
    // The next call overwrites its input, so it works on a duplicate; s must stay intact for the
    // comparisons below.
    plane in_place = s;
    copy_plane_u16(in_place.top(), in_place.stride, in_place.top(), in_place.stride, 33, 4, 1);
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t i = 0; i < 33; ++i) {
            ASSERT_EQ(word(copy, r, i), word(s, r, i));
            const uint32_t v = word(s, r, i);
            // The clamps come first, so the formula only sees 4097..60159 and can't go negative:
            // 60159 gives 56063 * 1197 >> 10 = 65534. The constant 4902912 is 4096 * 1197.
            const uint32_t want = v >= 60160 ? 65535 : v <= 4096 ? 0 : uint32_t((int32_t(v) * 1197 - 4902912) >> 10);
            ASSERT_EQ(word(expanded, r, i), want);
            ASSERT_EQ(word(in_place, r, i), want);
        }
    EXPECT_TRUE(copy.untouched_from(66));
    EXPECT_TRUE(expanded.untouched_from(66));
    copy_plane_u16(s.top(), s.stride, s.top(), s.stride, 33, 4);  // onto itself: unchanged
    // copy was filled before this call, so it supplies the old value of the last sample.
    EXPECT_EQ(word(s, 3, 32), word(copy, 3, 32));
}

TEST(PlaneSamples, FillPlaneU16) {
    plane d(2 * 5, 3, 4), packed(2 * 5, 3);
    fill_plane_u16(d.top(), d.stride, 5, 3, 0x1FFFF);  // the low 16 bits
    fill_plane_u16(packed.top(), packed.stride, 5, 3, 0xABCD);
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t i = 0; i < 5; ++i) {
            ASSERT_EQ(word(d, r, i), 0xFFFFu);
            ASSERT_EQ(word(packed, r, i), 0xABCDu);
        }
    EXPECT_TRUE(d.untouched_from(10));
    plane none(10, 3, 4);
    // The fill value 1 differs from the 0xEE already there, so a write would show.
    fill_plane_u16(none.top(), none.stride, 0, 3, 1);
    fill_plane_u16(none.top(), none.stride, 5, 0, 1);
    EXPECT_TRUE(none.all(0xEE));
}

TEST(PlaneSamples, CopyPlaneU32AndOpaqueTest) {
    std::mt19937 g(9);
    for (int32_t pad : {0, 4}) {
        SCOPED_TRACE("pad " + std::to_string(pad));
        plane s(4 * 21, 3, pad);
        s.fill_random(g);
        // Random bytes would leave some alphas below 255, so byte 3 of each pixel is made opaque
        // before the first check.
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t x = 0; x < 21; ++x) s.at(r, 4 * x + 3) = 255;
        // With a null flag the lambda calls copy_plane_u32 and ignores f, so one body checks the
        // copies of all three kernels.
        auto copy = [&](auto f, uint8_t* flag) {
            plane d(4 * 21, 3, pad + 8);
            if (flag)
                f(s.top(), s.stride, d.top(), d.stride, 21, 3, flag);
            else
                copy_plane_u32(s.top(), s.stride, d.top(), d.stride, 21, 3);
            for (int32_t r = 0; r < 3; ++r)
                EXPECT_EQ(0, std::memcmp(&d.at(r, 0), &s.at(r, 0), 84));
            EXPECT_TRUE(d.untouched_from(84));
        };
        // 9 is neither answer, so a kernel that forgets to write the flag fails.
        uint8_t flag = 9;
        copy(copy_plane_u32_check_opaque, nullptr);
        copy(copy_plane_u32_check_opaque, &flag);
        EXPECT_EQ(flag, 1);
        // One alpha just under 255, in the last pixel of the last row, must clear the flag, so a
        // scan may not stop early or skip the end of a row.
        s.at(2, 4 * 20 + 3) = 254;
        copy(copy_plane_u32_check_opaque, &flag);
        EXPECT_EQ(flag, 0);
        flag = 9;
        copy(copy_plane_u32_check_opaque_b, &flag);
        EXPECT_EQ(flag, 0);
        s.at(2, 4 * 20 + 3) = 255;
        copy(copy_plane_u32_check_opaque_b, &flag);
        EXPECT_EQ(flag, 1);
    }
    // With no pixels to look at the flag must become 1, though it starts at 0 and the 0xEE bytes
    // of the source are not opaque alphas.
    for (auto [w, h] : {std::pair{0, 3}, {3, 0}}) {
        plane s(12, 3), d(12, 3, 4);
        uint8_t flag = 0;
        copy_plane_u32_check_opaque(s.top(), 12, d.top(), 16, w, h, &flag);
        EXPECT_EQ(flag, 1);
        EXPECT_TRUE(d.all(0xEE));
    }
}

TEST(PlaneSamples, SumOfAbsoluteDifferences) {
    // The sixth argument is the byte a plane is filled with, so the first sum is 8 pixels * 255 =
    // 2040.
    plane zeros(4, 2, 0, false, 0, 0), full(4, 2, 0, false, 0, 255);
    EXPECT_EQ(sad_plane_u8(zeros.top(), 4, full.top(), 4, 4, 2), 2040u);
    EXPECT_EQ(sad_plane_u8(full.top(), 4, full.top(), 4, 4, 2), 0u);
    EXPECT_EQ(sad_plane_u8(zeros.top(), 4, full.top(), 4, 0, 2), 0u);
    EXPECT_EQ(sad_plane_u8(zeros.top(), 4, full.top(), 4, 4, 0), 0u);
    EXPECT_EQ(sad_plane_u8(zeros.top(), 99, full.top(), -7, 4, 1), 1020u);  // one row: strides unused

    // Rows compared by index whatever the strides and directions; the bytes
    // between rows do not count.
    std::mt19937 g(11);
    const int32_t w = 70, h = 6;
    plane a(w, h, 9), b(w, h, 0), b_up(w, h, 3, true);
    a.fill_random(g);
    b.fill_random(g);
    uint64_t want = 0;
    for (int32_t r = 0; r < h; ++r)
        for (int32_t x = 0; x < w; ++x) {
            // b_up holds the rows of b in reverse memory order, so pairing rows by address instead
            // of by index would give another sum.
            b_up.at(r, x) = b.at(r, x);
            want += uint64_t(std::abs(int(a.at(r, x)) - int(b.at(r, x))));
        }
    EXPECT_EQ(sad_plane_u8(a.top(), a.stride, b.top(), b.stride, w, h), want);
    EXPECT_EQ(sad_plane_u8(a.top(), a.stride, b_up.top(), b_up.stride, w, h), want);
    plane a_packed(w, h);
    // Only picture bytes are copied. As b has no padding either, both planes are now one unbroken
    // run and must give the same sum as the padded ones.
    for (int32_t r = 0; r < h; ++r) std::memcpy(&a_packed.at(r, 0), &a.at(r, 0), size_t(w));
    EXPECT_EQ(sad_plane_u8(a_packed.top(), w, b.top(), w, w, h), want);
}
