/*
 * Checks the vImage-named kernels, BGRA or RGBA to UYVY and NV12 to BGRA or RGBA, for accuracy,
 * return values and set-up. A kernel relies on a conversion record generated at first use, so the
 * first two tests must run before others that would generate the same records. Success and empty
 * pictures return 0, refused arguments a negative value, and neither a refusal nor an empty
 * picture may touch the destination's 0xEE bytes. Expected pictures come from double-precision
 * arithmetic, from the platform conversion called with an explicit matrix, or from the portable
 * row function.
 */
#include "convert/image_library_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <barrier>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "convert/nv12_rgb_kernels.h"
#include "convert/test_planes.h"
#include "core/cpu/cpu_features.h"
#include "platform/image/ycbcr_conversions.h"

using namespace vyn::convert;
using vyn::convert::test::plane;
namespace image = vyn::image;

namespace {

using rgb_to_uyvy_kernel = int64_t (*)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t);

// Pointers and strides come from the planes here; tests that need a null pointer or a short stride
// call the kernel directly.
int64_t call(rgb_to_uyvy_kernel k, plane& s, plane& d, int32_t w, int32_t h) {
    return k(s.top(), s.stride, d.top(), d.stride, w, h);
}

struct nv12 {
    plane y, uv;
    // Chroma drops an odd column and row: 33x7 gives 16 Cb, Cr pairs, 32 bytes, in 3 rows.
    nv12(int32_t w, int32_t h, int32_t pad = 0) : y(w, h, pad, false, 1), uv(2 * (w / 2), h / 2, pad, false, 2) {}
};

int64_t call(int64_t (*k)(const uint8_t*, int32_t, const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t),
             nv12& in, plane& d, int32_t w, int32_t h) {
    return k(in.y.top(), in.y.stride, in.uv.top(), in.uv.stride, d.top(), d.stride, w, h);
}

// Studio-range Y', Cb, Cr of full-range R, G, B in double precision.
std::array<double, 3> ycbcr(double r, double g, double b, bool bt601) {
    // The three weights sum to 1, so a grey pixel has b - e = r - e = 0 and both chroma values at
    // 128.
    const double kr = bt601 ? 0.299 : 0.2126, kb = bt601 ? 0.114 : 0.0722, kg = 1 - kr - kb;
    const double e = kr * r + kg * g + kb * b;
    // b - e peaks at 255 * (1 - kb) for pure blue, so the divisor limits the chroma offset to 112
    // and Cb runs from 16 to 240; Cr works the same way. Nothing is rounded, which the caller's
    // tolerance has to cover.
    return {16 + 219 * e / 255, 128 + 224 * (b - e) / (255 * 2 * (1 - kb)), 128 + 224 * (r - e) / (255 * 2 * (1 - kr))};
}

}  // namespace

// These come first: they watch the first generation of their descriptions.
TEST(ImageLibrary, FailedSetUpErrsAndTheNextCallSucceeds) {
    plane s(16, 2), d(8, 2);
    // One failure is armed and the next generation uses it up. It shows only while this kernel's
    // record does not exist yet, so a test placed earlier that called the kernel would break this
    // one.
    image::fail_next_ycbcr_generations_for_testing(1);
    EXPECT_EQ(call(bgra_to_uyvy_vimage_709, s, d, 4, 2), image::image_generation_failed);
    EXPECT_TRUE(d.all(0xEE));
    // The failure must not be remembered: the same call now generates the record and writes the
    // picture.
    EXPECT_EQ(call(bgra_to_uyvy_vimage_709, s, d, 4, 2), 0);
    EXPECT_FALSE(d.all(0xEE));

    nv12 in(4, 2);
    plane rgb(16, 2);
    // The NV12 kernel needs a generation of its own, so the failure is armed again before its
    // first call.
    image::fail_next_ycbcr_generations_for_testing(1);
    EXPECT_EQ(call(nv12_to_rgba_vimage_601, in, rgb, 4, 2), image::image_generation_failed);
    EXPECT_TRUE(rgb.all(0xEE));
    EXPECT_EQ(call(nv12_to_rgba_vimage_601, in, rgb, 4, 2), 0);
    EXPECT_FALSE(rgb.all(0xEE));
}

TEST(ImageLibrary, TwoThreadsFirstCallsMakeOneRecord) {
    // Earlier tests may already have added to the counter, so only the increase matters. If
    // rgba_to_uyvy_vimage_601 had run before, no record would be made here and the last check
    // would fail.
    const int before = image::shared_ycbcr_conversions_generated();
    std::mt19937 g(7);
    plane s(4 * 64, 4);
    s.fill_random(g);
    plane out[2] = {plane(128, 4), plane(128, 4)};
    // The start value is not 0, so a thread that stored no result fails the checks.
    int64_t result[2] = {-9, -9};
    std::barrier start(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            // Both threads wait here until the other arrives, which makes their first calls
            // overlap as far as possible; otherwise the first could finish before the second had
            // started.
            start.arrive_and_wait();
            // Each thread has its own result and output plane and only the source is shared, so
            // any race is inside the kernel. The results are read after both joins.
            result[t] = call(rgba_to_uyvy_vimage_601, s, out[t], 64, 4);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(result[0], 0);
    EXPECT_EQ(result[1], 0);
    EXPECT_EQ(out[0].mem, out[1].mem);
    EXPECT_EQ(image::shared_ycbcr_conversions_generated(), before + 1);
}

// Every member within 1 of the double-precision conversion, chroma the mean
// of the pair; the BGRA and RGBA members read their colours from their own
// bytes, and alpha changes nothing.
TEST(ImageLibrary, RgbToUyvyWithinOneOfTheExactConversion) {
    struct member {
        const char* name;
        rgb_to_uyvy_kernel k;
        bool bt601, rgba;
    };
    const member members[] = {{"bgra_709", bgra_to_uyvy_vimage_709, false, false},
                              {"rgba_709", rgba_to_uyvy_vimage_709, false, true},
                              {"bgra_601", bgra_to_uyvy_vimage_601, true, false},
                              {"rgba_601", rgba_to_uyvy_vimage_601, true, true}};
    std::mt19937 g(11);
    const int32_t w = 256, h = 64;
    plane s(4 * w, h, 4);
    // Alpha is random as well, so an alpha byte taken for a colour would break the bound of 1.
    s.fill_random(g);
    for (const member& m : members) {
        SCOPED_TRACE(m.name);
        plane d(2 * w, h, 2);
        ASSERT_EQ(call(m.k, s, d, w, h), 0);
        double worst = 0;
        for (int32_t r = 0; r < h; ++r)
            for (int32_t i = 0; i < w / 2; ++i) {
                std::array<double, 3> p[2];
                for (int j = 0; j < 2; ++j) {
                    // Pair i starts 8 * i bytes into the source row and 4 * i into the destination
                    // row, as two 4-byte pixels become one 4-byte UYVY group.
                    const uint8_t* px = &s.at(r, 8 * i + 4 * j);
                    const double red = m.rgba ? px[0] : px[2], blue = m.rgba ? px[2] : px[0];
                    p[j] = ycbcr(red, px[1], blue, m.bt601);
                }
                // UYVY order: Cb, first luma, Cr, second luma. The chroma mean is taken from
                // unrounded values, so the reference adds no rounding error of its own.
                const double want[4] = {(p[0][1] + p[1][1]) / 2, p[0][0], (p[0][2] + p[1][2]) / 2, p[1][0]};
                for (int b = 0; b < 4; ++b) worst = std::max(worst, std::abs(d.at(r, 4 * i + b) - want[b]));
            }
        EXPECT_LE(worst, 1.0);
        EXPECT_TRUE(d.untouched_from(2 * w));
    }
    // Pure red in either order gives the same UYVY, whatever the alpha.
    plane bgra(8, 1), rgba(8, 1), u1(4, 1), u2(4, 1);
    // The second pixels have alpha 0 in one array and 17 in the other, so equal output also shows
    // that alpha is ignored.
    const uint8_t b_red[8] = {0, 0, 255, 255, 0, 0, 255, 0}, r_red[8] = {255, 0, 0, 255, 255, 0, 0, 17};
    std::copy(b_red, b_red + 8, bgra.top());
    std::copy(r_red, r_red + 8, rgba.top());
    for (auto [kb, kr] : {std::pair<rgb_to_uyvy_kernel, rgb_to_uyvy_kernel>{bgra_to_uyvy_vimage_709, rgba_to_uyvy_vimage_709},
                          {bgra_to_uyvy_vimage_601, rgba_to_uyvy_vimage_601}}) {
        ASSERT_EQ(call(kb, bgra, u1, 2, 1), 0);
        ASSERT_EQ(call(kr, rgba, u2, 2, 1), 0);
        EXPECT_EQ(u1.mem, u2.mem);
        // The two pixels differ in alpha alone, so their luma must be equal.
        EXPECT_EQ(u1.at(0, 1), u1.at(0, 3));
    }
    // u1 still holds the last pair's output, which is the BT.601 one. By ycbcr, e = 0.299 * 255 =
    // 76.2 and Cr = 128 + 224 * (255 - 76.2) / (510 * 0.701) = 240.
    EXPECT_EQ(u1.at(0, 2), 240);  // BT.601 red: Cr at the top of its range
}

TEST(ImageLibrary, RgbToUyvyEdges) {
    plane s(4 * 5, 3, 0, true), d(10, 3, 2, true);
    std::mt19937 g(2);
    s.fill_random(g);
    ASSERT_EQ(call(bgra_to_uyvy_vimage_601, s, d, 5, 3), 0);  // bottom-up, odd width: the last pixel left
    // Five pixels make two whole pairs, 2 * 4 = 8 bytes; the fifth pixel's bytes keep their fill.
    EXPECT_TRUE(d.untouched_from(8));
    plane none(10, 3, 2);
    // An empty picture counts as success, not as an error.
    EXPECT_EQ(call(bgra_to_uyvy_vimage_709, s, none, 0, 3), 0);
    EXPECT_EQ(call(bgra_to_uyvy_vimage_709, s, none, 5, 0), 0);
    EXPECT_LT(bgra_to_uyvy_vimage_709(nullptr, 20, none.top(), none.stride, 5, 3), 0);
    EXPECT_LT(bgra_to_uyvy_vimage_709(s.top(), s.stride, nullptr, 12, 5, 3), 0);
    // Strides 16 and 8 would hold the four pixels that get converted, but they fall short of the
    // full five-pixel width, 20 and 10 bytes, and are refused.
    EXPECT_LT(bgra_to_uyvy_vimage_709(s.top(), 16, none.top(), none.stride, 5, 3), 0);  // rows overlap
    EXPECT_LT(bgra_to_uyvy_vimage_709(s.top(), s.stride, none.top(), 8, 5, 3), 0);
    EXPECT_LT(bgra_to_uyvy_vimage_709(s.top(), s.stride, none.top(), none.stride, -2, 3), 0);
    EXPECT_TRUE(none.all(0xEE));
}

// The BT.601 members and the selectors give the platform conversion of their
// matrix: 601 selects BT.601, every other value BT.709.
TEST(ImageLibrary, Nv12MembersAndSelectors) {
    std::mt19937 g(4);
    // Both sizes are odd, so the last column and row have no chroma of their own.
    const int32_t w = 33, h = 7;
    nv12 in(w, h, 3);
    in.y.fill_random(g);
    in.uv.fill_random(g);
    // Builds the expected picture with the conversion that takes the matrix as an argument. Its
    // plane has the same size and padding as d below, so the two can be compared whole.
    auto platform = [&](bool bt601, bool rgba) {
        plane d(4 * w, h, 4);
        const auto m = bt601 ? image::ycbcr_matrix::bt601 : image::ycbcr_matrix::bt709;
        EXPECT_TRUE((rgba ? nv12_to_rgba : nv12_to_bgra)(in.y.top(), in.y.stride, in.uv.top(), in.uv.stride, d.top(),
                                                         d.stride, w, h, m, image::ycbcr_range::video));
        return d;
    };
    const plane bgra601 = platform(true, false), rgba601 = platform(true, true);
    const plane bgra709 = platform(false, false), rgba709 = platform(false, true);
    // If the matrices gave equal pictures, the selector checks below could not tell which one was
    // used.
    ASSERT_NE(bgra601.mem, bgra709.mem);
    // d is not reset between calls. The calls alternate between BGRA and RGBA, so a kernel that
    // wrote nothing would leave the other byte order behind and fail the comparison.
    plane d(4 * w, h, 4);
    ASSERT_EQ(call(nv12_to_bgra_vimage_601, in, d, w, h), 0);
    EXPECT_EQ(d.mem, bgra601.mem);
    ASSERT_EQ(call(nv12_to_rgba_vimage_601, in, d, w, h), 0);
    EXPECT_EQ(d.mem, rgba601.mem);
    for (int32_t space : {601, 709, 2020, 0, -1}) {
        SCOPED_TRACE("colour space " + std::to_string(space));
        ASSERT_EQ(nv12_to_bgra_vimage(in.y.top(), in.y.stride, in.uv.top(), in.uv.stride, d.top(), d.stride, w, h,
                                      space),
                  0);
        EXPECT_EQ(d.mem, space == 601 ? bgra601.mem : bgra709.mem);
        ASSERT_EQ(nv12_to_rgba_vimage(in.y.top(), in.y.stride, in.uv.top(), in.uv.stride, d.top(), d.stride, w, h,
                                      space),
                  0);
        EXPECT_EQ(d.mem, space == 601 ? rgba601.mem : rgba709.mem);
    }
}

TEST(ImageLibrary, Nv12Refusals) {
    nv12 in(8, 4);
    plane none(32, 4);
    EXPECT_EQ(call(nv12_to_bgra_vimage_601, in, none, 0, 4), 0);
    EXPECT_EQ(call(nv12_to_bgra_vimage_601, in, none, 8, 0), 0);
    // Width 1 has no whole chroma pair and is an error, whereas width 0 just above is an empty
    // picture and succeeds.
    EXPECT_LT(call(nv12_to_bgra_vimage_601, in, none, 1, 4), 0);
    EXPECT_LT(nv12_to_bgra_vimage_601(nullptr, 8, in.uv.top(), 8, none.top(), 32, 8, 4), 0);
    EXPECT_LT(nv12_to_bgra_vimage_601(in.y.top(), 8, nullptr, 8, none.top(), 32, 8, 4), 0);
    EXPECT_LT(nv12_to_bgra_vimage_601(in.y.top(), 8, in.uv.top(), 8, nullptr, 32, 8, 4), 0);
    // Eight pixels need 4 * 8 = 32 bytes a row, twice the stride given.
    EXPECT_LT(nv12_to_bgra_vimage(in.y.top(), 8, in.uv.top(), 8, none.top(), 16, 8, 4, 709), 0);  // rows overlap
    EXPECT_TRUE(none.all(0xEE));
}

// Each vector row writes the portable row's bytes, for both byte orders and a
// map the library does not pass, at widths around its steps.
TEST(ImageLibrary, RgbToUyvyVectorRowEqualsPortable) {
    if (!(vyn::cpu::detect() & vyn::cpu::avx2)) GTEST_SKIP() << "no AVX2";
    std::mt19937 g(8);
    std::vector<uint32_t> sets = {image::image_cpu_avx2};
    // AVX-512 is requested together with AVX2, and the AVX2 set is still tested by itself on such
    // a machine.
    if (vyn::cpu::detect() & vyn::cpu::avx512) sets.push_back(image::image_cpu_avx2 | image::image_cpu_avx512);
    for (uint32_t set : sets)
    for (auto m : {image::ycbcr_matrix::bt601, image::ycbcr_matrix::bt709}) {
        SCOPED_TRACE(set);
        image::argb_to_ycbcr_conversion portable{}, vector{};
        // The CPU set 0 asks for no vector extension, which yields the portable row function.
        ASSERT_EQ(image::generate_argb_to_ycbcr_conversion(m, image::pixel_range_of(image::ycbcr_range::video),
                                                           &portable, 0),
                  0);
        // This record uses the full range where the one above uses video range, so the rows get
        // compared with two different sets of coefficients.
        ASSERT_EQ(image::generate_argb_to_ycbcr_conversion(m, image::pixel_range_of(image::ycbcr_range::full),
                                                           &vector, set),
                  0);
        // Keeps the full-range coefficients and swaps in the portable row, giving the reference
        // for the second set.
        image::argb_to_ycbcr_conversion full_portable = vector;
        full_portable.row = image::argb_to_422_row_portable;
        // Were the generator to fall back to the portable row, the loop below would compare that
        // row with itself and pass.
        ASSERT_NE(vector.row, portable.row);
        const uint8_t maps[][4] = {{3, 2, 1, 0}, {1, 2, 3, 0}, {0, 3, 1, 2}};
        // Widths 1 to 79 cover rows shorter than a vector step as well as whole steps followed by
        // a remainder.
        for (int32_t w = 1; w < 80; ++w)
            for (const auto& map : maps)
                for (const auto* c : {&portable, &full_portable}) {
                    // v differs from *c in the row function alone, so a mismatch can come from
                    // nothing but the vector row.
                    image::argb_to_ycbcr_conversion v = *c;
                    v.row = vector.row;
                    plane s(4 * w, 3, 5);
                    s.fill_random(g);
                    plane a(2 * w, 3, 3), b(2 * w, 3, 3);
                    ASSERT_EQ(image::convert_argb8888_to_422_cbycry8(s.top(), s.stride, a.top(), a.stride, size_t(w),
                                                                    3, *c, map),
                              0);
                    ASSERT_EQ(image::convert_argb8888_to_422_cbycry8(s.top(), s.stride, b.top(), b.stride, size_t(w),
                                                                    3, v, map),
                              0);
                    ASSERT_EQ(a.mem, b.mem) << "width " << w;
                }
    }
}
