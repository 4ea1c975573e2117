/*
 * Checks the planar 8-bit YUV to 4-byte RGB conversions that use the BT.601 matrix, from I420 and
 * 4:2:2 input and in both byte orders. Several tests loop over one table of function pointers,
 * whose flags give the chroma layout and the byte order, so the same body builds planes of the
 * right size for each entry. Results are compared with fixed values, with a second run over other
 * strides, or with the 0xEE fill that shows a byte was not written. The random input comes from
 * fixed seeds, so a failing picture comes back on the next run.
 */
#include "convert/yuv_rgb_601_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "convert/decoded_rgb_kernels.h"
#include "convert/test_planes.h"
#include "convert/yuv_rgb_kernels.h"

using namespace vyn::convert;
using vyn::convert::test::plane;

namespace {

// The expected bytes are listed blue first, the reverse of the usual R, G, B reading: Y 81, Cb 90,
// Cr 240 is a red, with 253 in the last column.
struct sample { uint8_t y, cb, cr; uint8_t b, g, r; };
// BT.601 values, the clamps at both ends among them.
const sample bt601_samples[] = {
    {81, 90, 240, 0, 0, 253},  {145, 54, 34, 1, 254, 0},     {41, 240, 110, 252, 0, 0},
    {16, 128, 128, 0, 0, 0},   {17, 128, 128, 1, 1, 1},      {128, 128, 128, 129, 129, 129},
    {235, 128, 128, 253, 253, 253}, {236, 128, 128, 254, 254, 254}, {237, 128, 128, 255, 255, 255},
    {0, 128, 128, 0, 0, 0},
};

using picture_fn = void (*)(const uint8_t*, int32_t, const uint8_t*, int32_t, const uint8_t*, int32_t, uint8_t*,
                            int32_t, int32_t, int32_t);

// One pixel pair of uniform samples (2 x 2 for I420, 2 x 1 for 4:2:2); the
// first pixel's B, G, R, A as bytes 0-3 of BGRA order.
std::array<uint8_t, 4> convert_pair(picture_fn f, bool i420, const sample& s, bool rgba) {
    // An I420 chroma sample covers two rows, so a single row would hold no whole block; 4:2:2 has
    // a chroma row for each luma row and needs just one.
    const int32_t h = i420 ? 2 : 1;
    uint8_t y[4] = {s.y, s.y, s.y, s.y}, u[1] = {s.cb}, v[1] = {s.cr}, d[16];
    // The fill makes a kernel that writes nothing fail: alpha would read 0xEE where 255 is wanted.
    std::memset(d, 0xEE, sizeof d);
    f(y, 2, u, 1, v, 1, d, 8, 2, h);
    // Uniform input must give uniform output, so the other pixels (three for I420, one for 4:2:2)
    // are compared with the first, and checking that one against the table is then enough.
    for (int32_t p = 1; p < 2 * h; ++p) EXPECT_EQ(0, std::memcmp(d, d + 4 * p, 4));
    // RGBA output has bytes 0 and 2 swapped back here, which lets both byte orders share one table
    // of expected values.
    return rgba ? std::array<uint8_t, 4>{d[2], d[1], d[0], d[3]} : std::array<uint8_t, 4>{d[0], d[1], d[2], d[3]};
}

// The flags must match the function: i420 sets how many chroma rows a test allocates, and rgba
// tells where the red and blue bytes are.
struct member { const char* name; picture_fn f; bool i420, rgba; };
const member members[] = {
    {"i420_to_bgra_601", i420_to_bgra_601, true, false},
    {"i420_to_rgba_601", i420_to_rgba_601, true, true},
    {"yuv422p_to_bgra_601", yuv422p_to_bgra_601, false, false},
    {"yuv422p_to_rgba_601", yuv422p_to_rgba_601, false, true},
};

}  // namespace

TEST(YuvRgb601Kernels, SamplesGiveTheirBt601Values) {
    for (const member& m : members)
        for (const sample& s : bt601_samples) {
            const auto got = convert_pair(m.f, m.i420, s, m.rgba);
            const std::array<uint8_t, 4> want{s.b, s.g, s.r, 255};
            EXPECT_EQ(got, want) << m.name << " Y " << int(s.y) << " Cb " << int(s.cb) << " Cr " << int(s.cr);
        }
}

// 601 picks the BT.601 member; 709, 0 and anything else the BT.709 one.
TEST(YuvRgb601Kernels, SelectorsPickTheMemberByColourSpace) {
    using selector = void (*)(const uint8_t*, int32_t, const uint8_t*, int32_t, const uint8_t*, int32_t, uint8_t*,
                              int32_t, int32_t, int32_t, int32_t);
    // Same flags as in the member table, but these functions take the colour space as an extra
    // last argument.
    struct pick { selector f; bool i420, rgba; };
    const pick picks[] = {{i420_to_bgra, true, false}, {i420_to_rgba, true, true},
                          {yuv422p_to_bgra, false, false}, {yuv422p_to_rgba, false, true}};
    for (const pick& p : picks)
        for (int32_t space : {601, 709, 0, 2020, -1}) {
            // This colour tells the matrices apart: BT.601 gives R 253, G 0, while BT.709 gives R
            // 255, G 23. A grey would come out the same from both and prove nothing.
            uint8_t y[4] = {81, 81, 81, 81}, u[1] = {90}, v[1] = {240}, d[16] = {};
            p.f(y, 2, u, 1, v, 1, d, 8, 2, p.i420 ? 2 : 1, space);
            const uint8_t b = p.rgba ? d[2] : d[0], r = p.rgba ? d[0] : d[2];
            if (space == 601)
                EXPECT_EQ((std::array<int, 3>{b, d[1], r}), (std::array<int, 3>{0, 0, 253}));
            else
                EXPECT_EQ((std::array<int, 3>{b, d[1], r}), (std::array<int, 3>{0, 23, 255})) << space;
        }
}

// Width 5: pixels 0-3 of every row, pixel 4 and the row padding untouched;
// nothing at all for a height of 0, a luma stride of 0 or a width below 2.
TEST(YuvRgb601Kernels, WriteWholePairsOnlyAndNothingForEmptyPictures) {
    for (const member& m : members) {
        // Width 5 holds two whole pairs, so the chroma planes are 2 samples wide; they have 2 rows
        // for I420 and 4 for 4:2:2.
        const int32_t w = 5, h = 4, ch = m.i420 ? h / 2 : h;
        std::mt19937 g(3);
        plane y(w, h, 3), u(w / 2, ch, 1), v(w / 2, ch, 2);
        y.fill_random(g);
        u.fill_random(g);
        v.fill_random(g);
        plane d(4 * w, h, 8);
        m.f(y.top(), y.stride, u.top(), u.stride, v.top(), v.stride, d.top(), d.stride, w, h);
        // Two pairs are 4 pixels of 4 bytes, so writing must stop at byte 16 of the 20 in a row.
        EXPECT_TRUE(d.untouched_from(16)) << m.name;
        for (int32_t r = 0; r < h; ++r) EXPECT_EQ(d.at(r, 15), 255) << m.name;  // alpha of pixel 3
        // A picture with packed planes but an odd width: still rows of 2 pairs.
        plane yp(w, h), up(w / 2, ch), vp(w / 2, ch), dp(4 * w, h);
        for (int32_t r = 0; r < h; ++r) {
            std::memcpy(&yp.at(r, 0), &y.at(r, 0), w);
            // I420 has only 2 chroma rows here, so for rows 2 and 3 the index falls back to 0 and
            // row 0 is copied again, which keeps the loop inside the plane.
            std::memcpy(&up.at(r < ch ? r : 0, 0), &u.at(r < ch ? r : 0, 0), w / 2);
            std::memcpy(&vp.at(r < ch ? r : 0, 0), &v.at(r < ch ? r : 0, 0), w / 2);
        }
        // Strides equal to the row widths must not lead to one long run here: each row has 5 luma
        // but only 2 chroma samples, so from row 1 on luma and chroma would no longer line up. The
        // padded result serves as the reference.
        m.f(yp.top(), yp.stride, up.top(), up.stride, vp.top(), vp.stride, dp.top(), dp.stride, w, h);
        for (int32_t r = 0; r < h; ++r) {
            EXPECT_EQ(0, std::memcmp(&dp.at(r, 0), &d.at(r, 0), 16)) << m.name << " packed row " << r;
            EXPECT_EQ(dp.at(r, 16), 0xEE);
        }

        // Each case gets a fresh destination, so a stray write is reported for the size that
        // caused it. The source planes stay valid throughout; only the width, height or luma
        // stride passed in changes.
        for (auto [ww, hh, ys] : {std::tuple{0, h, y.stride}, {1, h, y.stride}, {w, 0, y.stride}, {w, h, 0}}) {
            plane e(4 * w, h, 8);
            m.f(y.top(), ys, u.top(), u.stride, v.top(), v.stride, e.top(), e.stride, ww, hh);
            EXPECT_TRUE(e.all(0xEE)) << m.name << " " << ww << "x" << hh << " luma stride " << ys;
        }
    }
}

// A bottom-up destination given by its last row and a negated stride gets
// picture row 0 in that last row; a bottom-up source likewise.
TEST(YuvRgb601Kernels, NegativeStridesWalkUpwards) {
    for (const member& m : members) {
        const int32_t w = 6, h = 4, ch = m.i420 ? h / 2 : h;
        std::mt19937 g(9);
        // The second set of planes is stored bottom-up. Rows are addressed through at(), which
        // takes picture rows in either layout, so the copies below give both sets the same
        // picture.
        plane y(w, h), u(w / 2, ch), v(w / 2, ch), yu(w, h, 0, true), uu(w / 2, ch, 0, true), vu(w / 2, ch, 0, true);
        y.fill_random(g);
        u.fill_random(g);
        v.fill_random(g);
        for (int32_t r = 0; r < h; ++r) std::memcpy(&yu.at(r, 0), &y.at(r, 0), w);
        for (int32_t r = 0; r < ch; ++r) {
            std::memcpy(&uu.at(r, 0), &u.at(r, 0), w / 2);
            std::memcpy(&vu.at(r, 0), &v.at(r, 0), w / 2);
        }
        plane down(4 * w, h), up(4 * w, h, 4, true);
        m.f(y.top(), y.stride, u.top(), u.stride, v.top(), v.stride, down.top(), down.stride, w, h);
        m.f(yu.top(), yu.stride, uu.top(), uu.stride, vu.top(), vu.stride, up.top(), up.stride, w, h);
        for (int32_t r = 0; r < h; ++r)
            EXPECT_EQ(0, std::memcmp(&up.at(r, 0), &down.at(r, 0), 4 * w)) << m.name << " row " << r;
        // Confirms that the layout really is reversed: the buffer ends with the 24 pixel bytes of
        // row 0. Without this, a plane that ignored the flag would let the comparison above pass
        // without testing negative strides.
        EXPECT_EQ(up.mem.size() - 4 * w, up.offset(0));  // row 0 is the last in memory
    }
}

// I420 with an odd height: the last row takes the last chroma row of the
// height / 2 the plane holds (ASan: nothing read beyond it); 4:2:2 converts
// every row with its own chroma row.
TEST(YuvRgb601Kernels, OddHeightsReadOnlyThePlanesRows) {
    const int32_t w = 4, h = 3;
    uint8_t y[12], u[2] = {90, 54}, v[2] = {240, 34};
    std::memset(y, 81, sizeof y);
    // Height 3 gives 3 / 2 = 1 chroma row, so luma row 2 has to reuse chroma row 0; an index of 2
    // / 2 = 1 would lie past these planes.
    plane ui(2, 1), vi(2, 1), d(4 * w, h);
    ui.at(0, 0) = ui.at(0, 1) = 90;
    vi.at(0, 0) = vi.at(0, 1) = 240;
    i420_to_bgra_601(y, w, ui.top(), ui.stride, vi.top(), vi.stride, d.top(), d.stride, w, h);
    for (int32_t r = 0; r < h; ++r) EXPECT_EQ(d.at(r, 2), 253) << r;
    plane u3(2, 3), v3(2, 3), e(4 * w, h);
    for (int32_t r = 0; r < 3; ++r) {
        // The chroma rows alternate, 90/240 in rows 0 and 2 and 54/34 in row 1, so taking a
        // neighbour's chroma row changes the colour: row 1 must be green (G 180) between two rows
        // with R 253.
        u3.at(r, 0) = u3.at(r, 1) = u[r % 2];
        v3.at(r, 0) = v3.at(r, 1) = v[r % 2];
    }
    yuv422p_to_bgra_601(y, w, u3.top(), u3.stride, v3.top(), v3.stride, e.top(), e.stride, w, h);
    EXPECT_EQ(e.at(0, 2), 253);
    EXPECT_EQ((std::array<int, 3>{e.at(1, 0), e.at(1, 1), e.at(1, 2)}), (std::array<int, 3>{0, 180, 0}));
    EXPECT_EQ(e.at(2, 2), 253);
}

// The packed one-run path writes the bytes of the row walk.
TEST(YuvRgb601Kernels, PackedPlanesGiveTheRowWalksBytes) {
    for (bool rgba : {false, true}) {
        const int32_t w = 38, h = 5;
        std::mt19937 g(4);
        // The first three planes have no padding and the other three have different amounts, so
        // the same picture is converted once with packed strides and once row by row. The even
        // width matters: 38 pixels use exactly 19 chroma samples, which keeps luma and chroma in
        // step when 5 rows run on as 95 pairs.
        plane y(w, h), u(w / 2, h), v(w / 2, h), yp(w, h, 7), up(w / 2, h, 3), vp(w / 2, h, 5);
        for (plane* p : {&y, &u, &v}) p->fill_random(g);
        for (int32_t r = 0; r < h; ++r) {
            std::memcpy(&yp.at(r, 0), &y.at(r, 0), w);
            std::memcpy(&up.at(r, 0), &u.at(r, 0), w / 2);
            std::memcpy(&vp.at(r, 0), &v.at(r, 0), w / 2);
        }
        const auto f = rgba ? yuv422p_to_rgba_601 : yuv422p_to_bgra_601;
        plane d(4 * w, h), e(4 * w, h, 12);
        f(y.top(), y.stride, u.top(), u.stride, v.top(), v.stride, d.top(), d.stride, w, h);
        f(yp.top(), yp.stride, up.top(), up.stride, vp.top(), vp.stride, e.top(), e.stride, w, h);
        for (int32_t r = 0; r < h; ++r) EXPECT_EQ(0, std::memcmp(&d.at(r, 0), &e.at(r, 0), 4 * w)) << r;
    }
}

TEST(YuvRgb601Kernels, RowSecondEntryAndAlignmentTest) {
    std::mt19937 g(8);
    uint8_t y[34], u[17], v[17], a[136], b[136];
    // Fills the first 17 bytes of each array, which is all of u and v but only half of y; the next
    // loop fills the rest.
    for (auto* p : {y, u, v}) for (int i = 0; i < 17; ++i) p[i] = uint8_t(g());
    for (int i = 17; i < 34; ++i) y[i] = uint8_t(g());
    std::memset(a, 0xEE, sizeof a);
    std::memset(b, 0xEE, sizeof b);
    yuv422p_row_to_rgb(y, u, v, a, 33);
    yuv422p_to_bgra_601_row(y, u, v, b, 33);
    // Both row functions must agree on the whole buffer, including the 8 bytes after the 32
    // converted pixels.
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
    EXPECT_EQ(a[128], 0xEE);  // 16 pairs of the 33 samples

    EXPECT_EQ(is_aligned16_6(0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(is_aligned16_6(16, 32, 4096, 0x7ff0, 48, 1u << 20), 1);
    // One bad value is moved through the six positions, so an argument left out of the check would
    // be noticed. 8 is a multiple of 8 but not of 16, and 17 is above 16 yet still off by one.
    for (int i = 0; i < 6; ++i)
        for (uint64_t bad : {8u, 1u, 17u}) {
            uint64_t v6[6] = {16, 16, 16, 16, 16, 16};
            v6[i] = bad;
            EXPECT_EQ(is_aligned16_6(v6[0], v6[1], v6[2], v6[3], v6[4], v6[5]), 0) << i << " " << bad;
        }
}
