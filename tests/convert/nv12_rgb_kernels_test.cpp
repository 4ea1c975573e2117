#include "convert/nv12_rgb_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cmath>
#include <thread>
#include <vector>

#include "convert/test_planes.h"
#include "core/cpu/cpu_features.h"
#include "platform/image/nv12_to_argb.h"
#include "platform/image/ycbcr_conversions.h"

using namespace vyn::convert;
using vyn::convert::test::plane;
namespace image = vyn::image;

namespace {

struct nv12 {
    plane y, uv;
    nv12(int32_t w, int32_t h, int32_t pad = 0, bool upward = false)
        : y(w, h, pad, upward, 1), uv(2 * (w / 2), h / 2, pad, upward, 2) {}
};

bool to_bgra(nv12& in, plane& d, int32_t w, int32_t h, image::ycbcr_matrix m, image::ycbcr_range r) {
    return nv12_to_bgra(in.y.top(), in.y.stride, in.uv.top(), in.uv.stride, d.top(), d.stride, w, h, m, r);
}

}  // namespace

// These two come first: they watch generations of descriptions that no test
// before them has asked for.
TEST(Nv12Rgb, TwoThreadsFirstCallsMakeOneDescription) {
    const int before = image::shared_ycbcr_conversions_generated();
    nv12 in(64, 8);
    std::mt19937 g(7);
    in.y.fill_random(g);
    in.uv.fill_random(g);
    plane out[2] = {plane(256, 8), plane(256, 8)};
    bool ok[2] = {};
    std::barrier start(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            ok[t] = to_bgra(in, out[t], 64, 8, image::ycbcr_matrix::bt601, image::ycbcr_range::full);
        });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(ok[0] && ok[1]);
    EXPECT_EQ(out[0].mem, out[1].mem);
    EXPECT_EQ(image::shared_ycbcr_conversions_generated(), before + 1);
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t x = 0; x < 64; ++x) ASSERT_EQ(out[0].at(r, 4 * x + 3), 255);
}

TEST(Nv12Rgb, FailedSetUpAnswersFalseAndIsTriedAgain) {
    nv12 in(8, 4);
    plane d(32, 4);
    image::fail_next_ycbcr_generations_for_testing(1);
    EXPECT_FALSE(to_bgra(in, d, 8, 4, image::ycbcr_matrix::bt601, image::ycbcr_range::video));
    EXPECT_TRUE(d.all(0xEE));
    EXPECT_TRUE(to_bgra(in, d, 8, 4, image::ycbcr_matrix::bt601, image::ycbcr_range::video));
    EXPECT_FALSE(d.all(0xEE));
}

namespace {

// The double-precision conversion: video range luma 16-235 and chroma 16-240
// about 128, full range 0-255 for both; the result before rounding.
struct reference {
    double kr, kb, y_scale, c_scale, y_bias;
    reference(image::ycbcr_matrix m, image::ycbcr_range r)
        : kr(m == image::ycbcr_matrix::bt601 ? 0.299 : 0.2126), kb(m == image::ycbcr_matrix::bt601 ? 0.114 : 0.0722),
          y_scale(r == image::ycbcr_range::full ? 1.0 : 255.0 / 219.0),
          c_scale(r == image::ycbcr_range::full ? 1.0 : 255.0 / 224.0), y_bias(r == image::ycbcr_range::full ? 0 : 16) {}
    std::array<double, 3> rgb(int y, int cb, int cr) const {
        const double l = (y - y_bias) * y_scale, pb = (cb - 128) * c_scale, pr = (cr - 128) * c_scale;
        const double kg = 1 - kr - kb;
        const double r = l + 2 * (1 - kr) * pr, b = l + 2 * (1 - kb) * pb;
        const double g = l - (2 * kb * (1 - kb) * pb + 2 * kr * (1 - kr) * pr) / kg;
        auto clamp = [](double v) { return std::clamp(v, 0.0, 255.0); };
        return {clamp(r), clamp(g), clamp(b)};
    }
};

}  // namespace

// Every (Y, Cb, Cr): pair i of a row has Cr = i, chroma row k has Cb = k / 64,
// and the four luma samples of block (k, i) are 4 (k % 64) to 4 (k % 64) + 3.
TEST(Nv12Rgb, EveryColourWithinOneOfTheExactConversion) {
    const int32_t w = 512, h = 2 * 256 * 64;
    nv12 in(w, h);
    for (int32_t k = 0; k < h / 2; ++k) {
        const int32_t j = k % 64;
        for (int32_t i = 0; i < 256; ++i) {
            in.uv.at(k, 2 * i) = uint8_t(k / 64);
            in.uv.at(k, 2 * i + 1) = uint8_t(i);
            in.y.at(2 * k, 2 * i) = uint8_t(4 * j);
            in.y.at(2 * k, 2 * i + 1) = uint8_t(4 * j + 1);
            in.y.at(2 * k + 1, 2 * i) = uint8_t(4 * j + 2);
            in.y.at(2 * k + 1, 2 * i + 1) = uint8_t(4 * j + 3);
        }
    }
    plane bgra(4 * w, h), rgba(4 * w, h);
    for (auto m : {image::ycbcr_matrix::bt709, image::ycbcr_matrix::bt601})
        for (auto r : {image::ycbcr_range::video, image::ycbcr_range::full}) {
            SCOPED_TRACE(std::string(m == image::ycbcr_matrix::bt601 ? "601 " : "709 ") +
                         (r == image::ycbcr_range::full ? "full" : "video"));
            ASSERT_TRUE(to_bgra(in, bgra, w, h, m, r));
            ASSERT_TRUE(nv12_to_rgba(in.y.top(), in.y.stride, in.uv.top(), in.uv.stride, rgba.top(), rgba.stride, w,
                                     h, m, r));
            const reference ref(m, r);
            double worst = 0;
            for (int32_t row = 0; row < h; ++row)
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t* p = &bgra.at(row, 4 * x);
                    const uint8_t* q = &rgba.at(row, 4 * x);
                    const auto want = ref.rgb(in.y.at(row, x), in.uv.at(row / 2, 2 * (x / 2)),
                                              in.uv.at(row / 2, 2 * (x / 2) + 1));
                    worst = std::max({worst, std::abs(p[2] - want[0]), std::abs(p[1] - want[1]),
                                      std::abs(p[0] - want[2])});
                    ASSERT_TRUE(p[3] == 255 && q[3] == 255 && q[0] == p[2] && q[1] == p[1] && q[2] == p[0])
                        << row << " " << x;
                }
            EXPECT_LE(worst, 1.0);
        }
}

// Odd sizes: the last column takes its pair's neighbour's chroma, the last row
// the last chroma row; nothing past the pixels is written; upward planes give
// the same rows; pictures below 2 x 2 are refused untouched.
TEST(Nv12Rgb, OddSizesStridesAndRefusals) {
    const auto m = image::ycbcr_matrix::bt709;
    const auto v = image::ycbcr_range::video;
    std::mt19937 g(3);
    nv12 down(7, 5, 3, false), up(7, 5, 3, true);
    down.y.fill_random(g);
    down.uv.fill_random(g);
    for (int32_t r = 0; r < 5; ++r)
        for (int32_t x = 0; x < 7; ++x) up.y.at(r, x) = down.y.at(r, x);
    for (int32_t k = 0; k < 2; ++k)
        for (int32_t b = 0; b < 6; ++b) up.uv.at(k, b) = down.uv.at(k, b);
    plane a(28, 5, 8, false), b(28, 5, 8, true);
    ASSERT_TRUE(to_bgra(down, a, 7, 5, m, v));
    ASSERT_TRUE(to_bgra(up, b, 7, 5, m, v));
    EXPECT_TRUE(a.untouched_from(28));
    for (int32_t r = 0; r < 5; ++r)
        for (int32_t x = 0; x < 28; ++x) ASSERT_EQ(a.at(r, x), b.at(r, x)) << r << " " << x;

    // Pixel (4, 6) against a 2 x 2 picture holding its samples as a pair.
    nv12 one(2, 2);
    for (int32_t r = 0; r < 2; ++r) one.y.at(r, 0) = one.y.at(r, 1) = down.y.at(4, 6);
    one.uv.at(0, 0) = down.uv.at(1, 4), one.uv.at(0, 1) = down.uv.at(1, 5);
    plane o(8, 2);
    ASSERT_TRUE(to_bgra(one, o, 2, 2, m, v));
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(a.at(4, 24 + i), o.at(0, i));

    plane untouched(28, 5);
    for (auto [w, h] : {std::pair{1, 5}, {7, 1}, {0, 0}}) EXPECT_FALSE(to_bgra(down, untouched, w, h, m, v));
    EXPECT_FALSE(nv12_to_bgra_709(nullptr, 7, down.uv.top(), 6, untouched.top(), 28, 7, 5));
    EXPECT_TRUE(untouched.all(0xEE));
}

// The conversion made for each vector build this machine has against the
// portable one, in the byte orders the rows write with their own shuffles and
// in another one, on every width to 130 (both row ends), on long rows and on a
// picture large enough to be streamed, padded and upward: the two-plane AVX2
// and AVX-512 rows read the planes themselves, so this is where they could
// read or write past a row.
TEST(Nv12Rgb, VectorRowsEqualPortable) {
    const uint32_t have = vyn::cpu::features();
    if (!(have & vyn::cpu::sse41)) GTEST_SKIP() << "no vector unit on this processor";
    std::vector<uint32_t> builds = {vyn::cpu::sse41};
    if (have & vyn::cpu::avx2) builds.push_back(vyn::cpu::sse41 | vyn::cpu::avx2);
    if (have & vyn::cpu::avx512) builds.push_back(have);
    std::mt19937 g(11);
    const uint8_t maps[3][4] = {{3, 2, 1, 0}, {1, 2, 3, 0}, {0, 3, 2, 1}};
    for (uint32_t flags : builds)
    for (const uint8_t* map : maps)
    for (auto matrix : {image::ycbcr_matrix::bt709, image::ycbcr_matrix::bt601})
        for (auto range : {image::ycbcr_range::video, image::ycbcr_range::full}) {
            image::ycbcr_to_argb_conversion portable{}, vector{};
            ASSERT_EQ(image::generate_ycbcr_to_argb_conversion(matrix, image::pixel_range_of(range), &portable, 0), 0);
            ASSERT_EQ(image::generate_ycbcr_to_argb_conversion(matrix, image::pixel_range_of(range), &vector, flags), 0);
            std::vector<std::pair<int32_t, int32_t>> shapes;
            for (int32_t w = 2; w <= 130; ++w) shapes.push_back({w, 3});
            shapes.push_back({1921, 4});
            shapes.push_back({2048, 2});
            // Large enough to stream.
            if (range == image::ycbcr_range::video && map == maps[0]) shapes.push_back({4096, 1024});
            for (auto [w, h] : shapes)
                for (bool upward : {false, true}) {
                    SCOPED_TRACE(std::to_string(flags) + " " + std::to_string(map[0]) + " " + std::to_string(w) + "x" +
                                 std::to_string(h) + (upward ? " upward" : ""));
                    nv12 in(w, h, 5, upward);
                    in.y.fill_random(g);
                    in.uv.fill_random(g);
                    plane a(4 * w, h, 3, upward, 4), b(4 * w, h, 3, upward, 4);
                    ASSERT_EQ(image::convert_nv12_to_argb8888(in.y.top(), in.y.stride, in.uv.top(), in.uv.stride,
                                                              a.top(), a.stride, size_t(w), size_t(h), portable, map, 200),
                              0);
                    ASSERT_EQ(image::convert_nv12_to_argb8888(in.y.top(), in.y.stride, in.uv.top(), in.uv.stride,
                                                              b.top(), b.stride, size_t(w), size_t(h), vector, map, 200),
                              0);
                    ASSERT_EQ(a.mem, b.mem);
                }
        }
}
