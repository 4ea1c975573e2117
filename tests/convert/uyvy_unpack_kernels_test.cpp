/*
 * Checks the kernels that unpack UYVY into planar RGB, 8-bit and 16-bit YUV planes and four-byte
 * pixels, and the one that takes alpha from the luma of a second UYVY picture. Uniform pairs with
 * known bytes fix values and byte order. Random pictures then fix the geometry: odd widths, packed
 * rows that join into one run, padding and negative strides. Since planes end at their last byte
 * and start as 0xEE, the same calls also show where a kernel stops.
 */
#include "convert/uyvy_unpack_kernels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "convert/test_planes.h"

using namespace vyn::convert;
using vyn::convert::test::plane;

namespace {

// A UYVY plane of uniform pairs (u, y0, v, y1).
plane uyvy_of(int32_t w, int32_t h, std::array<uint8_t, 4> pair, int32_t pad = 0, bool upward = false) {
    plane p(2 * w, h, pad, upward);
    // The pair restarts at x = 0 in each row, so with an odd width a row ends on u and y0.
    for (int32_t r = 0; r < h; ++r)
        for (int32_t x = 0; x < 2 * w; ++x) p.at(r, x) = pair[x % 4];
    return p;
}

std::array<int, 3> rgb_at(const plane& r, const plane& g, const plane& b, int32_t row, int32_t x) {
    return {r.at(row, x), g.at(row, x), b.at(row, x)};
}

}  // namespace

TEST(UyvyUnpackKernels, PlanarRgbValuesPerMatrixAndSelector) {
    struct sample { uint8_t y, cb, cr; std::array<int, 3> rgb709, rgb601; };
    // Only green tells the matrices apart in the first sample, 122 against 132; red is 0 and blue
    // 241 in both. The rest are greys, equal in both, and fix the scale near its ends: luma 16
    // gives 0, 235 gives 253, and 255 is first reached at 237.
    const sample samples[] = {
        {100, 200, 50, {0, 122, 241}, {0, 132, 241}}, {16, 128, 128, {0, 0, 0}, {0, 0, 0}},
        {17, 128, 128, {1, 1, 1}, {1, 1, 1}},         {235, 128, 128, {253, 253, 253}, {253, 253, 253}},
        {236, 128, 128, {254, 254, 254}, {254, 254, 254}}, {237, 128, 128, {255, 255, 255}, {255, 255, 255}},
    };
    for (const sample& s : samples)
        for (int32_t space : {709, 601, 0, 2020, -709}) {
            plane src = uyvy_of(2, 1, {s.cb, s.y, s.cr, s.y});
            plane r(2, 1), g(2, 1), b(2, 1);
            uyvy_to_rgbp(src.top(), src.stride, r.top(), g.top(), b.top(), r.stride, 2, 1, space);
            // Only the exact value 709 selects that matrix; 0, 2020 and -709 fall to the 601
            // values just as 601 does.
            const auto& want = space == 709 ? s.rgb709 : s.rgb601;
            EXPECT_EQ(rgb_at(r, g, b, 0, 0), want) << "Y " << int(s.y) << " space " << space;
            EXPECT_EQ(rgb_at(r, g, b, 0, 1), want);
        }
}

// Row by row an odd width leaves each row's last pixel in every plane; with
// packed strides the picture is one run and only its very last pixel stays.
TEST(UyvyUnpackKernels, OddWidthsAndPackedRunsAcrossRowEnds) {
    std::mt19937 gen(2);
    const int32_t w = 3, h = 2;
    plane src(2 * w, h);
    src.fill_random(gen);
    plane r(w, h, 1), g(w, h, 1), b(w, h, 1);  // padded: row by row
    uyvy_to_rgbp_601(src.top(), src.stride, r.top(), g.top(), b.top(), r.stride, w, h);
    // Width 3 holds one pair, so column 2 and the padding byte keep the fill.
    for (plane* p : {&r, &g, &b}) EXPECT_TRUE(p->untouched_from(2));
    // Packed: 6 pixels, 3 pairs, the second pair straddling rows 0 and 1.
    std::vector<uint8_t> rp(6, 0xEE), gp(6, 0xEE), bp(6, 0xEE);
    uyvy_to_rgbp_709(src.top(), 2 * w, rp.data(), gp.data(), bp.data(), w, w, h);
    // All six pixels are written only if the rows are joined, since row by row each third pixel
    // would stay. The fixed seed also has to give no result equal to 0xEE.
    for (auto* p : {&rp, &gp, &bp})
        for (uint8_t x : *p) EXPECT_NE(x, 0xEE);
    // Width 1 with packed strides and height 4 is one run of 4 pixels; with
    // wider strides nothing; height 0 nothing.
    plane one(2, 4), r1(1, 4), g1(1, 4), b1(1, 4);
    one.fill_random(gen);
    // Stride 2 for the source and 1 for the destinations equal one pixel's row bytes, so the 4
    // rows form 2 pairs.
    uyvy_to_rgbp_709(one.top(), 2, r1.top(), g1.top(), b1.top(), 1, 1, 4);
    EXPECT_FALSE(r1.all(0xEE));
    plane r2(1, 4, 3), g2(1, 4, 3), b2(1, 4, 3);
    // A destination stride of 4 keeps the rows apart, and a row of one pixel holds no pair. The
    // next call has packed strides again but no rows.
    uyvy_to_rgbp_709(one.top(), 2, r2.top(), g2.top(), b2.top(), r2.stride, 1, 4);
    uyvy_to_rgbp_709(one.top(), 2, r2.top(), g2.top(), b2.top(), 1, 1, 0);
    EXPECT_TRUE(r2.all(0xEE) && g2.all(0xEE) && b2.all(0xEE));
}

TEST(UyvyUnpackKernels, RepacksMoveEachByteOfAPair) {
    plane src = uyvy_of(2, 1, {0x10, 0x20, 0x30, 0x40});
    plane y(4, 1), c(4, 1);
    uyvy_to_p216(src.top(), src.stride, y.top(), y.stride, c.top(), c.stride, 2, 1);
    // An 8-bit sample becomes the high byte of a little-endian word with a zero low byte, so 0x20
    // is stored as 0, 0x20.
    EXPECT_EQ(y.mem, (std::vector<uint8_t>{0, 0x20, 0, 0x40}));
    EXPECT_EQ(c.mem, (std::vector<uint8_t>{0, 0x10, 0, 0x30}));
    plane ny(2, 1), nuv(2, 1);
    uyvy_to_nv16(src.top(), src.stride, ny.top(), ny.stride, nuv.top(), nuv.stride, 2, 1);
    EXPECT_EQ(ny.mem, (std::vector<uint8_t>{0x20, 0x40}));
    EXPECT_EQ(nuv.mem, (std::vector<uint8_t>{0x10, 0x30}));
    // The two kernels share a signature, and on a single row 4:2:0 and 4:2:2 take the same chroma,
    // so one set of expectations serves both.
    for (auto f : {uyvy_to_yuv422p, uyvy_to_i420}) {
        plane py(2, 1), pu(1, 1), pv(1, 1);
        f(src.top(), src.stride, py.top(), py.stride, pu.top(), pu.stride, pv.top(), pv.stride, 2, 1);
        EXPECT_EQ(py.mem, (std::vector<uint8_t>{0x20, 0x40}));
        EXPECT_EQ(pu.mem[0], 0x10);
        EXPECT_EQ(pv.mem[0], 0x30);
    }
    plane q(8, 1);
    uyvy_to_yuva(src.top(), src.stride, q.top(), q.stride, 2, 1);
    // The source has no alpha, so each pixel gets 0xFF, and both pixels repeat the pair's U and V.
    EXPECT_EQ(q.mem, (std::vector<uint8_t>{0x20, 0x10, 0x30, 0xFF, 0x40, 0x10, 0x30, 0xFF}));
}

// I420 takes the chroma of rows 0, 2, 4 ...: ceil(height / 2) chroma rows.
TEST(UyvyUnpackKernels, I420TakesTheEvenRowsChroma) {
    for (int32_t h : {2, 3}) {
        plane src(4, h);
        for (int32_t r = 0; r < h; ++r) {
            // Each byte carries its row number, so an output value names the row it came from.
            const uint8_t row[4] = {uint8_t(10 + r), uint8_t(20 + r), uint8_t(30 + r), uint8_t(40 + r)};
            std::memcpy(&src.at(r, 0), row, 4);
        }
        const int32_t ch = (h + 1) / 2;
        // The three destinations differ in padding, and u runs upward, so each plane has to be
        // walked by its own stride.
        plane y(2, h, 2), u(1, ch, 1, true), v(1, ch, 3);
        uyvy_to_i420(src.top(), src.stride, y.top(), y.stride, u.top(), u.stride, v.top(), v.stride, 2, h);
        for (int32_t r = 0; r < h; ++r) EXPECT_EQ(y.at(r, 1), 40 + r);
        for (int32_t k = 0; k < ch; ++k) {
            // Chroma row k comes from picture row 2k. At height 3, row 1 of u is 12, from picture
            // row 2, which has no row below it.
            EXPECT_EQ(u.at(k, 0), 10 + 2 * k) << "height " << h;
            EXPECT_EQ(v.at(k, 0), 30 + 2 * k);
        }
        EXPECT_TRUE(u.untouched_from(1) && v.untouched_from(1) && y.untouched_from(2));
    }
}

// Planar 4:2:2 with an odd width is never one run, even with packed strides:
// its half-width chroma rows (width / 2 bytes) could not hold a run's chroma.
TEST(UyvyUnpackKernels, OddWidthPlanar422StaysInsideItsChromaPlanes) {
    std::mt19937 gen(6);
    const int32_t w = 5, h = 3;
    plane src(2 * w, h);
    src.fill_random(gen);
    // One run of 15 pixels would write 7 chroma bytes, but each of these planes holds only 3 rows
    // of 2, or 6.
    plane y(w, h), u(w / 2, h), v(w / 2, h);  // packed, each allocated to its last byte
    uyvy_to_yuv422p(src.top(), src.stride, y.top(), y.stride, u.top(), u.stride, v.top(), v.stride, w, h);
    EXPECT_TRUE(y.untouched_from(4));
    for (int32_t r = 0; r < h; ++r) {
        // The second pair of every row is source bytes 4 to 7, so pairing has to restart at each
        // row's first pixel.
        EXPECT_EQ(u.at(r, 1), src.at(r, 4));
        EXPECT_EQ(v.at(r, 1), src.at(r, 6));
    }
    // NV16 with packed strides is one run: only the very last pixel stays.
    plane ny(w, h), nuv(w, h);
    // Interleaved chroma rows are w bytes wide, so the 15 bytes of nuv have room for the 14 that 7
    // pairs produce.
    uyvy_to_nv16(src.top(), 2 * w, ny.top(), w, nuv.top(), w, w, h);
    EXPECT_EQ(ny.at(0, 4), src.at(0, 9));
    EXPECT_EQ(ny.at(1, 0), src.at(1, 1));  // the pair that straddles rows 0 and 1
    EXPECT_EQ(ny.at(2, 4), 0xEE);
}

// Every kernel given a bottom-up source (its last row and a negated stride)
// writes the same planes as from the top-down source; bottom-up destinations
// get picture row 0 in their last row.
TEST(UyvyUnpackKernels, NegativeStridesWalkUpwards) {
    std::mt19937 gen(12);
    const int32_t w = 6, h = 3;
    plane down(2 * w, h), up(2 * w, h, 2, true);
    down.fill_random(gen);
    // Both sources hold the same picture rows, though up stores them in reverse order with 2 bytes
    // of padding between them.
    for (int32_t r = 0; r < h; ++r) std::memcpy(&up.at(r, 0), &down.at(r, 0), 2 * w);
    // Destination planes (row bytes) and the call, with the source given.
    struct kernel {
        const char* name;
        std::vector<int32_t> bytes;
        void (*run)(const plane& src, std::vector<plane>& d);
    };
    const kernel kernels[] = {
        {"uyvy_to_rgbp_601", {w, w, w}, [](const plane& s, std::vector<plane>& d) {
             // plane::top() is not const, so the start of picture row 0 is computed from
             // offset(0); for a negative stride that is the row highest in memory.
             uyvy_to_rgbp_601(s.mem.data() + s.offset(0), s.stride, d[0].top(), d[1].top(), d[2].top(), d[0].stride,
                              w, h);
         }},
        {"uyvy_to_p216", {2 * w, 2 * w}, [](const plane& s, std::vector<plane>& d) {
             uyvy_to_p216(s.mem.data() + s.offset(0), s.stride, d[0].top(), d[0].stride, d[1].top(), d[1].stride, w, h);
         }},
        {"uyvy_to_nv16", {w, w}, [](const plane& s, std::vector<plane>& d) {
             uyvy_to_nv16(s.mem.data() + s.offset(0), s.stride, d[0].top(), d[0].stride, d[1].top(), d[1].stride, w, h);
         }},
        {"uyvy_to_yuv422p", {w, w / 2, w / 2}, [](const plane& s, std::vector<plane>& d) {
             uyvy_to_yuv422p(s.mem.data() + s.offset(0), s.stride, d[0].top(), d[0].stride, d[1].top(), d[1].stride,
                             d[2].top(), d[2].stride, w, h);
         }},
        {"uyvy_to_yuva", {4 * w}, [](const plane& s, std::vector<plane>& d) {
             uyvy_to_yuva(s.mem.data() + s.offset(0), s.stride, d[0].top(), d[0].stride, w, h);
         }},
        {"uyvy_pair_to_ya_uv", {2 * w, w}, [](const plane& s, std::vector<plane>& d) {
             // One picture serves as both colour and alpha, so either source pointer walked the
             // wrong way changes the result.
             const uint8_t* p = s.mem.data() + s.offset(0);
             uyvy_pair_to_ya_uv(p, s.stride, p, s.stride, d[0].top(), d[0].stride, d[1].top(), d[1].stride, w, h, 1);
         }},
    };
    for (const kernel& k : kernels) {
        std::vector<plane> a, b;
        for (int32_t bytes : k.bytes) {
            // The two destinations differ in stride as well as direction, so they are compared row
            // by row through at() and not as whole allocations.
            a.emplace_back(bytes, h, 1);
            b.emplace_back(bytes, h, 3, true);
        }
        k.run(down, a);
        k.run(up, b);
        for (size_t i = 0; i < a.size(); ++i)
            for (int32_t r = 0; r < h; ++r)
                EXPECT_EQ(0, std::memcmp(&a[i].at(r, 0), &b[i].at(r, 0), size_t(k.bytes[i]))) << k.name << " " << r;
        // Confirms the layout the test rests on: picture row 0 of an upward plane is the last
        // k.bytes[0] bytes of its allocation.
        EXPECT_EQ(b[0].offset(0), b[0].mem.size() - size_t(k.bytes[0])) << k.name;
    }
}

TEST(UyvyUnpackKernels, PairToYaUvTakesTheAlphaPicturesLuma) {
    plane colour = uyvy_of(2, 1, {0x10, 0x20, 0x30, 0x40});
    struct case_ { std::array<uint8_t, 4> alpha; uint8_t expand; std::array<uint8_t, 4> ya; };
    // With expand 0 the alpha luma is copied; any other value shown, 1 or 7, stretches 16 to 0 and
    // 235 to 255. Values between follow the kernel's own rounding: 96 gives 92, where 80 * 255 /
    // 219 is about 93.2. The alpha picture's chroma bytes vary and must have no effect.
    const case_ cases[] = {
        {{0x99, 0x50, 0x77, 0x60}, 0, {0x20, 0x50, 0x40, 0x60}},
        {{0x00, 0x50, 0xFF, 0x60}, 1, {0x20, 74, 0x40, 92}},
        {{0x12, 16, 0x34, 235}, 7, {0x20, 0, 0x40, 255}},
        {{0x56, 233, 0x78, 128}, 1, {0x20, 253, 0x40, 130}},
    };
    for (const case_& c : cases) {
        plane alpha = uyvy_of(2, 1, c.alpha);
        plane ya(4, 1), uv(2, 1);
        uyvy_pair_to_ya_uv(colour.top(), colour.stride, alpha.top(), alpha.stride, ya.top(), ya.stride, uv.top(),
                           uv.stride, 2, 1, c.expand);
        EXPECT_EQ(ya.mem, std::vector<uint8_t>(c.ya.begin(), c.ya.end())) << int(c.expand);
        EXPECT_EQ(uv.mem, (std::vector<uint8_t>{0x10, 0x30}));
    }
    // Nothing for width or height 0.
    plane alpha = uyvy_of(2, 1, {0, 0, 0, 0});
    plane ya(4, 1), uv(2, 1);
    // Width 0 is tried with packed source strides and height 0 with wider ones, and neither may
    // write a byte.
    uyvy_pair_to_ya_uv(colour.top(), 4, alpha.top(), 4, ya.top(), 4, uv.top(), 2, 0, 1, 1);
    uyvy_pair_to_ya_uv(colour.top(), 8, alpha.top(), 8, ya.top(), 8, uv.top(), 4, 2, 0, 1);
    EXPECT_TRUE(ya.all(0xEE) && uv.all(0xEE));
}
