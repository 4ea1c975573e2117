/*
 * Runs a table of eight RGB to 4:4:4 conversions through the same two tests. The table gives each
 * one's two picture functions, its row function and the traits that decide the source order and
 * the expected bytes. The first test compares single pixels with fixed values. The second takes a
 * packed conversion of random pixels as its reference and requires the padded, upward and in-place
 * walks to match it.
 */
#include "convert/rgb_yuv444_kernels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "convert/test_planes.h"

using namespace vyn::convert;
using vyn::convert::test::plane;

namespace {

// Both arrays are in the order Y, U, V; the AYUV expectation reverses them.
struct colour { uint8_t r, g, b; std::array<uint8_t, 3> yuv601, yuv709; };
const colour colours[] = {
    {255, 255, 255, {235, 127, 128}, {235, 127, 128}}, {0, 0, 0, {16, 128, 128}, {16, 128, 128}},
    {128, 128, 128, {126, 127, 128}, {126, 127, 128}}, {255, 0, 0, {81, 90, 239}, {61, 102, 239}},
    {0, 255, 0, {143, 53, 34}, {173, 41, 26}},         {0, 0, 255, {41, 239, 110}, {31, 239, 118}},
    {255, 255, 0, {209, 15, 145}, {219, 15, 137}},
};

using picture_fn = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, uint32_t, int32_t);
using row_fn = void (*)(const uint8_t*, uint8_t*, uint32_t);
// A new conversion needs only a row in the table, but its flags must be right: bgr sets the source
// byte order, alpha chooses between a kept fourth byte and 255, and bt601 picks the expected
// column.
struct member { const char* name; picture_fn f, f_b; row_fn row; bool bgr, alpha, bt601; };
const member members[] = {
    {"bgra_to_yuva_601", bgra_to_yuva_601, bgra_to_yuva_601_b, bgra_to_yuva_601_row, true, true, true},
    {"bgra_to_yuva_709", bgra_to_yuva_709, bgra_to_yuva_709_b, bgra_to_yuva_709_row, true, true, false},
    {"rgba_to_yuva_601", rgba_to_yuva_601, rgba_to_yuva_601_b, rgba_to_yuva_601_row, false, true, true},
    {"rgba_to_yuva_709", rgba_to_yuva_709, rgba_to_yuva_709_b, rgba_to_yuva_709_row, false, true, false},
    {"bgrx_to_ayuv_601", bgrx_to_ayuv_601, bgrx_to_ayuv_601_b, bgrx_to_ayuv_601_row, true, false, true},
    {"bgrx_to_ayuv_709", bgrx_to_ayuv_709, bgrx_to_ayuv_709_b, bgrx_to_ayuv_709_row, true, false, false},
    {"rgbx_to_ayuv_601", rgbx_to_ayuv_601, rgbx_to_ayuv_601_b, rgbx_to_ayuv_601_row, false, false, true},
    {"rgbx_to_ayuv_709", rgbx_to_ayuv_709, rgbx_to_ayuv_709_b, rgbx_to_ayuv_709_row, false, false, false},
};

}  // namespace

// Every colour through every member and its three entries, the fourth byte
// kept (yuva) or 255 whatever the source holds (AYUV).
TEST(RgbYuv444Kernels, ColoursGiveTheirValuesInEachLayout) {
    for (const member& m : members)
        for (const colour& c : colours) {
            // The fourth byte 0x80 is neither 0 nor 255, so a kept alpha and a forced 255 cannot
            // be confused. Red through a bgrx 601 member must give {239, 90, 81, 255}.
            const uint8_t src[4] = {m.bgr ? c.b : c.r, c.g, m.bgr ? c.r : c.b, 0x80};
            const auto& yuv = m.bt601 ? c.yuv601 : c.yuv709;
            const std::array<uint8_t, 4> want = m.alpha ? std::array<uint8_t, 4>{yuv[0], yuv[1], yuv[2], 0x80}
                                                        : std::array<uint8_t, 4>{yuv[2], yuv[1], yuv[0], 255};
            std::array<uint8_t, 4> a{}, b{}, r{};
            m.f(src, 4, a.data(), 4, 1, 1);
            // The strides of 12 and 8 are larger than the 4-byte arrays. With a single row they
            // must not lead to any access past the first pixel.
            m.f_b(src, 12, b.data(), 8, 1, 1);
            m.row(src, r.data(), 1);
            EXPECT_EQ(a, want) << m.name << " " << int(c.r) << "," << int(c.g) << "," << int(c.b);
            EXPECT_EQ(b, want) << m.name;
            EXPECT_EQ(r, want) << m.name;
        }
}

// Packed, padded and bottom-up pictures and an in-place call give the same
// pixels; padding and pictures of no size stay untouched.
TEST(RgbYuv444Kernels, WalksAgreeAndInPlaceEqualsOutOfPlace) {
    std::mt19937 g(21);
    const int32_t w = 7, h = 5;
    for (const member& m : members) {
        plane src(4 * w, h);
        src.fill_random(g);
        plane packed(4 * w, h);
        m.f(src.top(), src.stride, packed.top(), packed.stride, w, h);

        // The two paddings differ and both planes run upwards, so source and destination strides
        // have to be applied separately.
        plane padded_src(4 * w, h, 8, true), padded(4 * w, h, 12, true);
        for (int32_t r = 0; r < h; ++r) std::memcpy(&padded_src.at(r, 0), &src.at(r, 0), 4 * w);
        m.f_b(padded_src.top(), padded_src.stride, padded.top(), padded.stride, w, h);
        EXPECT_TRUE(padded.untouched_from(4 * w)) << m.name;
        for (int32_t r = 0; r < h; ++r)
            EXPECT_EQ(0, std::memcmp(&padded.at(r, 0), &packed.at(r, 0), 4 * w)) << m.name << " row " << r;

        // Source and destination are the same rows with the same stride. This works only if each
        // pixel is read before its 4 bytes are overwritten.
        plane in_place = padded_src;
        m.f(in_place.top(), in_place.stride, in_place.top(), in_place.stride, w, h);
        for (int32_t r = 0; r < h; ++r)
            EXPECT_EQ(0, std::memcmp(&in_place.at(r, 0), &packed.at(r, 0), 4 * w)) << m.name << " in place";

        plane none(4 * w, h, 4);
        m.f(src.top(), src.stride, none.top(), none.stride, 0, h);
        m.f(src.top(), src.stride, none.top(), none.stride, w, 0);
        // Width is unsigned but height is signed, so a negative height can reach the function and
        // must count as empty.
        m.f_b(src.top(), src.stride, none.top(), none.stride, w, -1);
        m.row(src.top(), none.top(), 0);
        EXPECT_TRUE(none.all(0xEE)) << m.name;
    }
}
