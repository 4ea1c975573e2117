// Conversions of decoded UYVY / UYVA pictures to RGB layouts: the bytes of known
// colours, vector paths equal to the portable ones, and the drivers' row rules.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "codecs/tavicor/output/uyvy_rgb_rows.h"
#include "codecs/tavicor/output/uyvy_to_rgb.h"
#include "core/cpu/cpu_features.h"
#include "platform/image/ycbcr_to_argb.h"

using namespace vyn::tavicor;

namespace {

struct colour {
    uint8_t y, cb, cr;
};

// Builds one row of a single colour in byte order Cb, Y, Cr, Y, so both pixels of a pair carry the
// same luma. An odd count is rounded up to a whole pair: 2 pixels take 3 / 2 * 4 = 4 bytes, 3
// pixels take 8.
std::vector<uint8_t> uyvy_of(colour c, int pixels) {
    std::vector<uint8_t> v(size_t(pixels + 1) / 2 * 4);
    for (size_t i = 0; i < v.size(); i += 4) {
        v[i] = c.cb;
        v[i + 1] = c.y;
        v[i + 2] = c.cr;
        v[i + 3] = c.y;
    }
    return v;
}

}  // namespace

TEST(TqcDecOutput, OwnFamiliesGiveTheirBytes) {
    // Both triples are in B, G, R order. They are kept apart because the alpha functions and the
    // 24-bit function give different bytes for the same input: mid-grey 128 in BT.709 is 129, 129,
    // 129 with alpha but 132, 130, 131 in 24 bits.
    struct row {
        colour c;
        int space;
        uint8_t alpha_bgr[3];
        uint8_t rgb24_bgr[3];
    };
    // The last two rows use the space values 0 and 1 and expect the bytes of 709, so a value other
    // than 601 must not pick the BT.601 matrix here.
    const row rows[] = {
        {{16, 128, 128}, 709, {0, 0, 0}, {1, 0, 1}},         {{16, 128, 128}, 601, {0, 0, 0}, {1, 1, 0}},
        {{235, 128, 128}, 709, {253, 253, 253}, {255, 255, 255}}, {{235, 128, 128}, 601, {253, 253, 253}, {255, 255, 255}},
        {{128, 128, 128}, 709, {129, 129, 129}, {132, 130, 131}}, {{128, 128, 128}, 601, {129, 129, 129}, {131, 131, 131}},
        {{0, 128, 128}, 709, {0, 0, 0}, {0, 0, 0}},           {{255, 128, 128}, 601, {255, 255, 255}, {255, 255, 255}},
        {{128, 128, 128}, 0, {129, 129, 129}, {132, 130, 131}}, {{128, 128, 128}, 1, {129, 129, 129}, {132, 130, 131}},
    };
    for (const row& r : rows) {
        const auto src = uyvy_of(r.c, 2);
        // The two pixels share a colour but not an alpha, so alpha taken from the wrong pixel, or
        // written once for the pair, shows up in the checks of bytes 3 and 7.
        const uint8_t alpha[2] = {0, 200};
        uint8_t bgra[8], rgba[8], rgb[6];
        uyva_to_bgra(src.data(), 4, alpha, 2, bgra, 8, 2, 1, r.space);
        uyva_to_rgba(src.data(), 4, alpha, 2, rgba, 8, 2, 1, r.space);
        uyvy_to_rgb24(src.data(), 4, rgb, 6, 2, 1, r.space);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(r.alpha_bgr[i], bgra[i]) << int(r.c.y) << " space " << r.space << " channel " << i;
            // RGBA holds the same three values mirrored, so channel i of the B, G, R triple sits
            // at byte 2 - i.
            EXPECT_EQ(r.alpha_bgr[i], rgba[2 - i]) << int(r.c.y);
            EXPECT_EQ(r.rgb24_bgr[i], rgb[i]) << int(r.c.y) << " space " << r.space << " channel " << i;
            // Bytes 3 to 5 are the second pixel of the pair, which has the same luma and chroma
            // and so must match the first.
            EXPECT_EQ(r.rgb24_bgr[i], rgb[3 + i]);
        }
        EXPECT_EQ(0, bgra[3]);
        EXPECT_EQ(200, bgra[7]);
        EXPECT_EQ(200, rgba[7]);
    }
}

TEST(TqcDecOutput, FourByteFamilyRoundsTheNamedMatrix) {
    // Exact bytes of a few colours (B, G, R) and agreement with the float formula.
    struct row {
        colour c;
        int space;
        uint8_t bgr[3];
    };
    // These are met within one level, not to the byte. For {63, 102, 240} in BT.709 the formula
    // gives B = -0.2, G = 0.58 and R = 255.5, so G may come out as 0 or 1.
    const row rows[] = {
        {{16, 128, 128}, 709, {0, 0, 0}},       {{235, 128, 128}, 709, {255, 255, 255}},
        {{128, 128, 128}, 709, {130, 130, 130}}, {{63, 102, 240}, 709, {0, 0, 255}},
        {{219, 16, 138}, 709, {0, 255, 255}},    {{81, 90, 240}, 601, {0, 0, 255}},
    };
    for (const row& r : rows) {
        const auto src = uyvy_of(r.c, 2);
        uint8_t bgra[8], rgba[8];
        // This family reports a status, with 0 for success; the drivers test at the end expects a
        // non-zero value for height 0.
        ASSERT_EQ(0, uyvy_to_bgra(src.data(), 4, bgra, 8, 2, 1, r.space));
        ASSERT_EQ(0, uyvy_to_rgbx(src.data(), 4, rgba, 8, 2, 1, r.space));
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(r.bgr[i], bgra[i], 1) << int(r.c.y) << "," << int(r.c.cb) << "," << int(r.c.cr) << " channel " << i;
            EXPECT_EQ(bgra[i], rgba[2 - i]);
        }
        // No alpha goes in, so the fourth byte must come out opaque, in the function named for
        // alpha as well as in the one named for padding.
        EXPECT_EQ(255, bgra[3]);
        EXPECT_EQ(255, rgba[7]);
    }
    // The fixed seed repeats the same colours on each run, and they cover all byte values,
    // including luma below 16 and above 235, where the result has to be clamped.
    std::mt19937 rng(2);
    for (int space : {601, 709}) {
        // Only kr and kb differ between the two standards; kg follows because the three weights
        // add up to 1.
        const double kr = space == 601 ? 0.299 : 0.2126, kb = space == 601 ? 0.114 : 0.0722, kg = 1 - kr - kb;
        for (int i = 0; i < 20000; ++i) {
            const colour c{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
            const auto src = uyvy_of(c, 2);
            uint8_t out[8];
            uyvy_to_bgra(src.data(), 4, out, 8, 2, 1, space);
            // Luma spans 219 steps from 16 and chroma 224 steps around 128, and both are stretched
            // to a span of 255: Y = 235 gives 255, Cb = 240 gives 127.5.
            const double y = (c.y - 16) * 255.0 / 219, cb = (c.cb - 128) * 255.0 / 224, cr = (c.cr - 128) * 255.0 / 224;
            // The order is B, G, R to match the bytes of out, so k indexes both arrays.
            const double ref[3] = {y + 2 * (1 - kb) * cb, y - 2 * kb * (1 - kb) / kg * cb - 2 * kr * (1 - kr) / kg * cr,
                                   y + 2 * (1 - kr) * cr};
            // The reference is clamped but not rounded, so rounding to a byte alone can cost 0.5.
            // The bound of about 1.01 leaves roughly another half level for the precision of the
            // integer arithmetic.
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(std::clamp(ref[k], 0.0, 255.0), out[k], 0.51 + 1e-9 + 0.5) << i;
        }
    }
}

TEST(TqcDecOutput, VectorRowsEqualPortable) {
    const uint32_t have = vyn::cpu::detect();
    // The SSE4.1 table below is filled from fixed flags and its functions are then called, which
    // would be an illegal instruction on a processor without that unit.
    if (!(have & vyn::cpu::sse41)) GTEST_SKIP() << "no vector unit on this processor";
    uyvy_rgb_row_kernels portable, sse41, avx2, avx512;
    // Feature mask 0 selects the portable functions, the reference for every comparison in this
    // test.
    fill_uyvy_rgb_row_kernels(portable, 0);
    fill_uyvy_rgb_row_kernels(sse41, vyn::cpu::sse41 | vyn::cpu::vector_unit);
    // The & binds tighter than the ?:, so this asks whether AVX2 is present. If so, AVX-512 is
    // masked out, since the widest path would otherwise hide the AVX2 one; if not, the SSE4.1
    // flags are repeated and the comparison still runs.
    fill_uyvy_rgb_row_kernels(avx2, have & vyn::cpu::avx2 ? have & ~vyn::cpu::avx512 : vyn::cpu::sse41 | vyn::cpu::vector_unit);
    // Without AVX-512 the table falls back to a narrower path and is checked again.
    fill_uyvy_rgb_row_kernels(avx512, have);
    vyn::image::ycbcr_to_argb_conversion cp, cv;
    const vyn::image::ycbcr_pixel_range range{16, 128, 235, 240, 255, 0, 255, 0};
    std::mt19937 rng(9);
    // The counts lie just below, on and just above 8, 16 and 32, so both the full vector steps and
    // the leftover pixels are exercised; 0 must write nothing different from the portable path,
    // and 1923 is a long row with an odd end.
    for (int count : {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 101, 1923}) {
        // The offset shifts source, alpha and output together, so the kernels may not rely on
        // aligned pointers.
        for (int offset : {0, 1, 3, 8}) {
            std::vector<uint8_t> src(2 * count + 8 + offset), alpha(count + offset + 8);
            for (auto& b : src) b = uint8_t(rng());
            for (auto& b : alpha) b = uint8_t(rng());
            const uyva_row_fn pa[4] = {portable.bgra_709, portable.bgra_601, portable.rgba_709, portable.rgba_601};
            for (const uyvy_rgb_row_kernels* vec : {&sse41, &avx2, &avx512}) {
                const uyva_row_fn va[4] = {vec->bgra_709, vec->bgra_601, vec->rgba_709, vec->rgba_601};
                for (int k = 0; k < 4; ++k) {
                    // Both buffers start from the same filler and have spare bytes at the end.
                    // Comparing them whole also catches a vector store that reaches past the point
                    // where the portable path stops.
                    std::vector<uint8_t> a(4 * count + 16 + offset, 0x5A), b = a;
                    pa[k](src.data() + offset, alpha.data() + offset, a.data() + offset, count);
                    va[k](src.data() + offset, alpha.data() + offset, b.data() + offset, count);
                    ASSERT_EQ(a, b) << "alpha kernel " << k << " count " << count << (vec == &avx512 ? " AVX-512" : vec == &avx2 ? " AVX2" : " SSE4.1");
                }
            }
            const uyvy_row_fn p24[2] = {portable.rgb24_709, portable.rgb24_601};
            for (const uyvy_rgb_row_kernels* vec : {&sse41, &avx2, &avx512})
            for (int k = 0; k < 2; ++k) {
                const uyvy_row_fn v24[2] = {vec->rgb24_709, vec->rgb24_601};
                std::vector<uint8_t> a(3 * count + 16 + offset, 0x5A), b = a;
                p24[k](src.data() + offset, a.data() + offset, count);
                v24[k](src.data() + offset, b.data() + offset, count);
                ASSERT_EQ(a, b) << "24-bit kernel " << k << " count " << count << (vec == &avx512 ? " AVX-512" : "");
                // The 24-bit kernels convert whole pairs only: for count 7 they write 3 * 6 = 18
                // bytes, and the seventh pixel and everything behind it must keep the filler.
                // Equality of a and b alone would miss a case where both paths overrun.
                for (size_t i = offset + 3 * size_t(count / 2 * 2); i < a.size(); ++i) ASSERT_EQ(0x5A, a[i]) << count;
            }
            // The studio range, and one whose limits clamp the samples.
            const vyn::image::ycbcr_pixel_range clamping{16, 128, 235, 240, 235, 16, 240, 16};
            // An instruction set the processor lacks turns into flags 0 in the inner loop, which
            // compares the portable row with itself instead of running code it cannot execute.
            for (auto matrix : {vyn::image::ycbcr_matrix::bt601, vyn::image::ycbcr_matrix::bt709})
                for (const auto& pixel_range : {range, clamping})
                for (uint32_t flags : {uint32_t(vyn::image::image_cpu_sse41), have & vyn::cpu::avx2 ? uint32_t(vyn::image::image_cpu_avx2) : 0u,
                                       have & vyn::cpu::avx512 ? uint32_t(vyn::image::image_cpu_avx512) : 0u}) {
                    vyn::image::generate_ycbcr_to_argb_conversion(matrix, pixel_range, &cp, 0);
                    vyn::image::generate_ycbcr_to_argb_conversion(matrix, pixel_range, &cv, flags);
                    // BGRA, RGBA and an irregular map.
                    const uint8_t permutes[3][4] = {{3, 2, 1, 0}, {1, 2, 3, 0}, {uint8_t(count % 4), 2, uint8_t(3 - count % 4), 0}};
                    // The third map changes with the count, and it can name an entry twice: count
                    // 7 gives {3, 2, 0, 0}. The vector path must therefore follow the map as given
                    // and not assume that its entries differ.
                    for (const auto& permute : permutes) {
                        std::vector<uint8_t> a(4 * count + 16 + offset, 0x5A), b = a;
                        cp.row(src.data() + offset, a.data() + offset, size_t(count), cp, permute, 77);
                        cv.row(src.data() + offset, b.data() + offset, size_t(count), cv, permute, 77);
                        ASSERT_EQ(a, b) << "four-byte kernel, flags " << flags << ", count " << count << ", map " << int(permute[0]);
                    }
                }
        }
    }
}

TEST(TqcDecOutput, DriversRowRules) {
    std::mt19937 rng(4);
    const int w = 6, h = 3;
    std::vector<uint8_t> src(2 * w * h), alpha(w * h);
    for (auto& b : src) b = uint8_t(rng());
    for (auto& b : alpha) b = uint8_t(rng());
    // Packed rows convert in one run and equal the row-by-row result (stride 4 x width
    // for 24 bits is not packed).
    std::vector<uint8_t> packed(3 * w * h), rows(4 * w * h, 0);
    uyvy_to_rgb24(src.data(), 2 * w, packed.data(), 3 * w, w, h, 709);
    uyvy_to_rgb24(src.data(), 2 * w, rows.data(), 4 * w, w, h, 709);
    // Rows are compared through their own strides, 18 and 24 bytes, and only over the 18 bytes
    // that hold pixels.
    for (int r = 0; r < h; ++r)
        for (int i = 0; i < 3 * w; ++i) ASSERT_EQ(packed[3 * w * r + i], rows[4 * w * r + i]);
    // An odd width row by row leaves the last pixel of each row as it was.
    std::vector<uint8_t> odd(4 * 8 * h, 0x77);
    uyva_to_bgra(src.data(), 2 * w, alpha.data(), w, odd.data(), 32, 5, h, 709);
    // Five pixels make two whole pairs, so a row ends after 16 bytes: byte 15 is the alpha of
    // pixel 3, and byte 16, the first of pixel 4, keeps the filler. Alpha rows are still w = 6
    // bytes apart.
    for (int r = 0; r < h; ++r) {
        EXPECT_EQ(0x77, odd[32 * r + 16]);
        EXPECT_EQ(alpha[w * r + 3], odd[32 * r + 15]);
    }
    // Height 0 or below writes nothing; a negative stride walks upwards.
    std::vector<uint8_t> none(4 * w * h, 0x33);
    // One buffer takes all three calls, so a single scan afterwards proves that none of them
    // wrote.
    uyva_to_bgra(src.data(), 2 * w, alpha.data(), w, none.data(), 4 * w, w, 0, 709);
    uyvy_to_rgb24(src.data(), 2 * w, none.data(), 3 * w, w, -2, 709);
    EXPECT_NE(0, uyvy_to_bgra(src.data(), 2 * w, none.data(), 4 * w, w, 0, 709));
    for (uint8_t b : none) ASSERT_EQ(0x33, b);
    std::vector<uint8_t> down(4 * w * h), up(4 * w * h);
    ASSERT_EQ(0, uyvy_to_bgra(src.data(), 2 * w, down.data(), 4 * w, w, h, 709));
    // Both pointers start at the last row (bytes 24 and 48 here) and both strides are negated, so
    // each source row still lands in the same output row and the pictures must be equal.
    ASSERT_EQ(0, uyvy_to_bgra(src.data() + 2 * w * (h - 1), -2 * w, up.data() + 4 * w * (h - 1), -4 * w, w, h, 709));
    EXPECT_EQ(down, up);
}
