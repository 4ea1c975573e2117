/*
 * Checks the kernels that repack 16-bit, 10-bit and 8-bit YUV pictures into UYVY, NV12, P216, YUVA
 * 4:4:4:4 or a plain 8-bit plane. Most tests fill source planes from literals or from a formula of
 * row and column, run one or more kernels through top() and stride, and compare the result with
 * the same formula after narrowing or widening. Because an expected value depends on its position,
 * a swapped, shifted or wrongly repeated sample changes the comparison. Many shapes also add row
 * padding or upward planes, and then the bytes past the converted width must be unchanged.
 */
#include "convert/delivery_repack_kernels.h"

#include <gtest/gtest.h>

#include <vector>

#include "convert/test_planes.h"

using namespace vyn::convert;
using vyn::convert::test::plane;

namespace {

// The plane is addressed in bytes and i counts words, so word 3 of a row lies in bytes 6 and 7.
// The low byte goes first by explicit shifts, which makes the stored layout independent of the
// host's byte order.
void set_word(plane& p, int32_t r, int32_t i, uint16_t v) {
    p.at(r, 2 * i) = uint8_t(v);
    p.at(r, 2 * i + 1) = uint8_t(v >> 8);
}
// The shift binds tighter than the or, so bytes 0xC0, 0xFF read back as 0xFFC0. It must stay the
// exact inverse of set_word, since both sources and expected words go through this pair.
uint16_t get_word(const plane& p, int32_t r, int32_t i) { return uint16_t(p.at(r, 2 * i) | p.at(r, 2 * i + 1) << 8); }

// Reads through at(), so r names the same picture row in padded and upward planes alike, and the
// result can be compared with a literal vector in one step. The caller keeps n within the row.
std::vector<uint8_t> row_bytes(const plane& p, int32_t r, int32_t n) {
    std::vector<uint8_t> b{};
    b.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) b[size_t(i)] = p.at(r, i);
    return b;
}
// Here n counts words, so 2 * n bytes of the row are read.
std::vector<uint16_t> row_words(const plane& p, int32_t r, int32_t n) {
    std::vector<uint16_t> b{};
    b.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) b[size_t(i)] = get_word(p, r, i);
    return b;
}

// A yuv420p10 source of w x h whose words are given by functions of position.
struct p10_picture {
    plane y, u, v;
    // Chroma sizes round down: a 5 x 5 picture gets 25 luma words but only 2 x 2 words in each
    // chroma plane. The luma function receives row and column; the chroma function receives chroma
    // row, chroma column and 0 for u or 1 for v. Both are called only for positions that exist in
    // their plane.
    template <class L, class C>
    p10_picture(int32_t w, int32_t h, L luma, C chroma, int32_t pad = 0, bool upward = false)
        : y(2 * w, h, pad, upward, 1), u(2 * (w / 2), h / 2, pad, upward, 3), v(2 * (w / 2), h / 2, pad, upward, 5) {
        for (int32_t r = 0; r < h; ++r)
            for (int32_t x = 0; x < w; ++x) set_word(y, r, x, luma(r, x));
        for (int32_t k = 0; k < h / 2; ++k)
            for (int32_t i = 0; i < w / 2; ++i) {
                set_word(u, k, i, chroma(k, i, 0));
                set_word(v, k, i, chroma(k, i, 1));
            }
    }
};

}  // namespace

// The two words of every sample differ in their low bits only, so a kernel
// that read the low byte (or rounded) would show.
TEST(DeliveryRepack, P216ToUyvyKeepsHighBytesOfEveryPixel) {
    // P216 has a chroma row for every picture row, and here each column has one chroma word, so 1
    // x 1 is already a full case. Odd widths are converted to the last column, unlike in the
    // kernels that work on pairs.
    struct shape { int32_t w, h, pad; bool upward; };
    for (const shape s : {shape{1, 1, 0, false}, {5, 3, 0, false}, {5, 3, 6, false}, {40, 2, 0, false},
                          {37, 4, 10, true}, {3, 1, 4, true}}) {
        plane y(2 * s.w, s.h, s.pad, s.upward, 1), c(2 * s.w, s.h, s.pad, s.upward, 2);
        for (int32_t r = 0; r < s.h; ++r)
            for (int32_t x = 0; x < s.w; ++x) {
                // Row 1, column 2 holds luma 0x12FF and chroma 0x8AFF, so the output pixel must be
                // 0x8A, 0x12. Rounding would give 0x8B, 0x13.
                set_word(y, r, x, uint16_t((16 * r + x) << 8 | 0xFF));
                set_word(c, r, x, uint16_t((0x80 + 8 * r + x) << 8 | (x & 1 ? 0x7F : 0xFF)));
            }
        plane d(2 * s.w, s.h, s.pad, s.upward, 3);
        p216_to_uyvy(y.top(), y.stride, c.top(), c.stride, d.top(), d.stride, s.w, s.h);
        for (int32_t r = 0; r < s.h; ++r)
            for (int32_t x = 0; x < s.w; ++x) {
                ASSERT_EQ(d.at(r, 2 * x), uint8_t(0x80 + 8 * r + x)) << s.w << "x" << s.h << " r" << r << " x" << x;
                ASSERT_EQ(d.at(r, 2 * x + 1), uint8_t(16 * r + x));
            }
        EXPECT_TRUE(d.untouched_from(2 * s.w)) << s.w << "x" << s.h;
    }
}

TEST(DeliveryRepack, PlaneU16ToU8KeepsHighByteWithoutRounding) {
    plane s(2 * 9, 3, 4, false, 1), d(9, 3, 7, false, 2);
    // Several of these words would change under rounding: 0x12FF would become 0x13 and 0x7F80
    // would become 0x80, while 0xFFFF would not fit in a byte at all. 0x00FF and 0x0001 must both
    // give 0.
    const uint16_t row0[9] = {0x12FF, 0xFFFF, 0x00FF, 0xEB00, 0xEBFF, 0x0100, 0x7F80, 0x8000, 0x0001};
    // Each row raises the high byte by its row number, so a kernel that reused row 0 would fail on
    // row 2. The cast wraps: 0xFFFF plus 0x0200 is stored as 0x01FF, which is why row 2 expects
    // 0x01 in the second place.
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t x = 0; x < 9; ++x) set_word(s, r, x, uint16_t(row0[x] + (r << 8)));
    plane_u16_to_u8(s.top(), s.stride, d.top(), d.stride, 9, 3);
    EXPECT_EQ(row_bytes(d, 0, 9), (std::vector<uint8_t>{0x12, 0xFF, 0x00, 0xEB, 0xEB, 0x01, 0x7F, 0x80, 0x00}));
    EXPECT_EQ(row_bytes(d, 2, 9), (std::vector<uint8_t>{0x14, 0x01, 0x02, 0xED, 0xED, 0x03, 0x81, 0x82, 0x02}));
    EXPECT_TRUE(d.untouched_from(9));
}

// The sender narrows in its own buffer: the 8-bit plane may start where the
// 16-bit one does. In increasing order every byte is still the right one.
TEST(DeliveryRepack, OverlappingPlanesConvertInOrder) {
    // The buffers hold 2 * w words, so the converted rows are 14, 128 and 602 samples long.
    for (int32_t w : {7, 64, 301}) {
        std::vector<uint8_t> words(size_t(4 * w)), expect(size_t(2 * w));
        for (int32_t i = 0; i < 2 * w; ++i) {
            words[size_t(2 * i)] = uint8_t(i * 7);
            // The high byte of word i is exactly the byte expected at output position i. The low
            // byte follows another sequence, so picking the wrong half shows.
            words[size_t(2 * i + 1)] = expect[size_t(i)] = uint8_t(i * 13 + 1);
        }
        std::vector<uint8_t> in_place = words;
        // Output byte i lands in word i / 2, which has already been read when samples are taken in
        // increasing order. Byte 10, for example, overwrites word 5, and word 10 in bytes 20 and
        // 21 is still intact. Going backwards, or storing a block before loading all of its words,
        // would destroy input not yet read.
        plane_u16_to_u8(in_place.data(), 4 * w, in_place.data(), 2 * w, 2 * w, 1);
        // Only the first 2 * w bytes are output; the second half of the buffer lies past the
        // narrowed row and is not compared.
        EXPECT_TRUE(std::equal(expect.begin(), expect.end(), in_place.begin())) << w;

        // P216 whose destination is its own luma plane.
        std::vector<uint8_t> luma = words, chroma(words.rbegin(), words.rend());
        std::vector<uint8_t> want(size_t(4 * w));
        // The reference goes to a separate buffer first. A stride of 0 has to be accepted for a
        // single row: if the call wrote nothing, want would stay all zero and could not match the
        // luma buffer below.
        p216_to_uyvy(words.data(), 0, chroma.data(), 0, want.data(), 0, 2 * w, 1);
        // A UYVY pixel takes two bytes, the same as a luma word, so each pixel overwrites exactly
        // its own word. The luma high byte is already in its final place and only the low byte is
        // replaced, by the chroma byte.
        p216_to_uyvy(luma.data(), 0, chroma.data(), 0, luma.data(), 0, 2 * w, 1);
        EXPECT_EQ(luma, want) << w;
    }
}

// The worked 2 x 2 picture: luma (1023, 4) / (512, 3), Cb 1023, Cr 514.
TEST(DeliveryRepack, TenBitWorkedExampleToEveryLayout) {
    const uint16_t luma[2][2] = {{1023, 4}, {512, 3}};
    p10_picture in(2, 2, [&](int32_t r, int32_t x) { return luma[r][x]; },
                   [](int32_t, int32_t, int c) { return uint16_t(c == 0 ? 1023 : 514); });
    plane uyvy(4, 2), ny(2, 2), nuv(2, 1), py(4, 2), pc(4, 2);
    yuv420p10_to_uyvy(in.y.top(), in.y.stride, in.u.top(), in.u.stride, in.v.top(), in.v.stride, uyvy.top(),
                      uyvy.stride, 2, 2);
    // Narrowing drops the two low bits: 1023 gives 0xFF, 4 gives 1, 512 gives 0x80, 3 gives 0 and
    // Cr 514 gives 0x80. The byte order is Cb, Y0, Cr, Y1.
    EXPECT_EQ(row_bytes(uyvy, 0, 4), (std::vector<uint8_t>{0xFF, 0xFF, 0x80, 0x01}));
    EXPECT_EQ(row_bytes(uyvy, 1, 4), (std::vector<uint8_t>{0xFF, 0x80, 0x80, 0x00}));

    // NV12 planes in one buffer with one stride, as the converter lays them.
    std::vector<uint8_t> nv12(6, 0xEE);
    yuv420p10_to_nv12(in.y.top(), in.y.stride, in.u.top(), in.u.stride, in.v.top(), in.v.stride, nv12.data(),
                      nv12.data() + 4, 2, 2, 2);
    // The first four bytes are the two luma rows and the last two are the single Cb, Cr pair that
    // serves the whole 2 x 2 block.
    EXPECT_EQ(nv12, (std::vector<uint8_t>{0xFF, 0x01, 0x80, 0x00, 0xFF, 0x80}));

    yuv420p10_to_p216(in.y.top(), in.y.stride, in.u.top(), in.u.stride, in.v.top(), in.v.stride, py.top(), py.stride,
                      pc.top(), pc.stride, 2, 2);
    // Widening shifts left by six, so no bits are lost: 1023 becomes 0xFFC0, 4 becomes 0x0100 and
    // 3 becomes 0x00C0.
    EXPECT_EQ(row_words(py, 0, 2), (std::vector<uint16_t>{0xFFC0, 0x0100}));
    EXPECT_EQ(row_words(py, 1, 2), (std::vector<uint16_t>{0x8000, 0x00C0}));
    // P216 has full-height chroma, so both picture rows must carry the same pair: 1023 << 6 is
    // 0xFFC0 and 514 << 6 is 0x8080.
    EXPECT_EQ(row_words(pc, 0, 2), (std::vector<uint16_t>{0xFFC0, 0x8080}));
    EXPECT_EQ(row_words(pc, 1, 2), (std::vector<uint16_t>{0xFFC0, 0x8080}));
}

// Truncation and wrapping of words outside ten bits, in all three outputs.
TEST(DeliveryRepack, TenBitWordsAreTruncatedAndWrapAbove1023) {
    // The wide value is the low 16 bits of in << 6, and narrow is the high byte of wide. For 1025
    // the shift gives 0x10040, which is kept as 0x0040 and narrows to 0; 0xFFFF behaves like 1023.
    // Words above 1023 therefore wrap and are not clamped.
    struct value { uint16_t in; uint8_t narrow; uint16_t wide; };
    const value table[] = {{0, 0, 0},          {3, 0, 0x00C0},       {4, 1, 0x0100},     {1020, 0xFF, 0xFF00},
                           {1023, 0xFF, 0xFFC0}, {1024, 0x00, 0x0000}, {1025, 0x00, 0x0040}, {0xFFFF, 0xFF, 0xFFC0},
                           {940, 235, 940 << 6}, {64, 16, 64 << 6}};
    const int32_t n = int32_t(std::size(table));
    // Entry i supplies luma columns 2 * i and 2 * i + 1 and chroma column i, so one table entry
    // fills one whole UYVY group and one pair in the other layouts.
    p10_picture in(2 * n, 2, [&](int32_t, int32_t x) { return table[x / 2].in; },
                   [&](int32_t, int32_t i, int) { return table[i].in; });
    plane uyvy(4 * n, 2), ny(2 * n, 2), nuv(2 * n, 1), py(4 * n, 2), pc(4 * n, 2);
    yuv420p10_to_uyvy(in.y.top(), in.y.stride, in.u.top(), in.u.stride, in.v.top(), in.v.stride, uyvy.top(),
                      uyvy.stride, 2 * n, 2);
    yuv420p10_to_p216(in.y.top(), in.y.stride, in.u.top(), in.u.stride, in.v.top(), in.v.stride, py.top(), py.stride,
                      pc.top(), pc.stride, 2 * n, 2);
    // Two luma rows of 2 * n bytes plus one chroma row of 2 * n bytes make 6 * n, with chroma
    // starting at 4 * n.
    std::vector<uint8_t> nv12(size_t(6 * n));
    yuv420p10_to_nv12(in.y.top(), in.y.stride, in.u.top(), in.u.stride, in.v.top(), in.v.stride, nv12.data(),
                      nv12.data() + 4 * n, 2 * n, 2 * n, 2);
    for (int32_t i = 0; i < n; ++i) {
        SCOPED_TRACE(table[i].in);
        // Row 1 is read rather than row 0, so the second row of the pair, which shares its chroma
        // with the first, is covered. All four bytes come from the same entry and must be equal.
        for (int32_t b = 0; b < 4; ++b) EXPECT_EQ(uyvy.at(1, 4 * i + b), table[i].narrow);
        EXPECT_EQ(nv12[size_t(2 * i)], table[i].narrow);
        // The + 1 selects the Cr byte of pair i in the chroma row.
        EXPECT_EQ(nv12[size_t(4 * n + 2 * i + 1)], table[i].narrow);
        EXPECT_EQ(get_word(py, 1, 2 * i + 1), table[i].wide);
        EXPECT_EQ(get_word(pc, 1, 2 * i), table[i].wide);
    }
}

// Odd widths leave the last column, odd heights take the last chroma row, and
// the outputs that repeat chroma rows do so for both rows of a pair.
TEST(DeliveryRepack, TenBitPicturesFollowTheFourTwoZeroRule) {
    struct shape { int32_t w, h, pad; bool upward; };
    // A width of 5 leaves a column without a chroma pair, and heights of 5 and 3 leave a last row
    // without a chroma row of its own.
    for (const shape s : {shape{5, 2, 0, false}, {5, 5, 3, false}, {34, 3, 0, true}, {66, 6, 9, true}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        // Divided by four, the luma word is 16 * r + x, the byte expected in the 8-bit outputs.
        // The low bits x & 3 must vanish there but survive in P216. Chroma does the same with low
        // bits of 3, and the two chroma planes lie 0x20 apart so that swapping them is visible.
        auto luma = [](int32_t r, int32_t x) { return uint16_t(4 * (16 * r + x) + (x & 3)); };
        auto chroma = [](int32_t k, int32_t i, int c) { return uint16_t(4 * (0x80 + 0x20 * c + 8 * k + i) + 3); };
        p10_picture in(s.w, s.h, luma, chroma, s.pad, s.upward);
        const int32_t pairs = s.w / 2;
        // The P216 planes are given 4 * w bytes a row, twice what w words need, so writes beyond
        // the picture width stay inside the buffer and are caught by the checks at the end.
        plane uyvy(4 * pairs, s.h, s.pad, s.upward, 1), py(4 * s.w, s.h, s.pad, s.upward, 2),
            pc(4 * s.w, s.h, s.pad, s.upward, 3);
        yuv420p10_to_uyvy(in.y.top(), in.y.stride, in.u.top(), in.u.stride, in.v.top(), in.v.stride, uyvy.top(),
                          uyvy.stride, s.w, s.h);
        yuv420p10_to_p216(in.y.top(), in.y.stride, in.u.top(), in.u.stride, in.v.top(), in.v.stride, py.top(),
                          py.stride, pc.top(), pc.stride, s.w, s.h);
        // NV12 in one buffer, luma then h / 2 chroma rows, one stride.
        const int32_t ds = s.w + s.pad;
        std::vector<uint8_t> nv12(size_t(ds * (s.h + s.h / 2)), 0xEE);
        yuv420p10_to_nv12(in.y.top(), in.y.stride, in.u.top(), in.u.stride, in.v.top(), in.v.stride, nv12.data(),
                          nv12.data() + ds * s.h, ds, s.w, s.h);
        for (int32_t r = 0; r < s.h; ++r) {
            // Two picture rows share a chroma row, and the index is held at the last one that
            // exists. With h = 5, row 4 would ask for chroma row 2, but only rows 0 and 1 exist,
            // so it repeats row 1.
            const int32_t k = std::min(r / 2, s.h / 2 - 1);
            for (int32_t i = 0; i < pairs; ++i) {
                // Cr starts at 0xA0 because the chroma function adds 0x20 for the second plane.
                const uint8_t cb = uint8_t(0x80 + 8 * k + i), cr = uint8_t(0xA0 + 8 * k + i);
                ASSERT_EQ(uyvy.at(r, 4 * i), cb) << r;
                ASSERT_EQ(uyvy.at(r, 4 * i + 1), uint8_t(16 * r + 2 * i));
                ASSERT_EQ(uyvy.at(r, 4 * i + 2), cr);
                ASSERT_EQ(uyvy.at(r, 4 * i + 3), uint8_t(16 * r + 2 * i + 1));
                ASSERT_EQ(get_word(pc, r, 2 * i), uint16_t(chroma(k, i, 0) << 6));
                ASSERT_EQ(get_word(pc, r, 2 * i + 1), uint16_t(chroma(k, i, 1) << 6));
                ASSERT_EQ(get_word(py, r, 2 * i + 1), uint16_t(luma(r, 2 * i + 1) << 6));
                ASSERT_EQ(nv12[size_t(r * ds + 2 * i)], uint8_t(16 * r + 2 * i));
                // The luma loop also walks the chroma rows while r is below h / 2. These start
                // after h luma rows, and here r is the chroma row itself, not the halved index k.
                if (r < s.h / 2) {
                    ASSERT_EQ(nv12[size_t((s.h + r) * ds + 2 * i)], uint8_t(0x80 + 8 * r + i));
                    ASSERT_EQ(nv12[size_t((s.h + r) * ds + 2 * i + 1)], uint8_t(0xA0 + 8 * r + i));
                }
            }
            // The odd column and the padding keep their bytes.
            for (int32_t b = 2 * pairs; b < ds; ++b) ASSERT_EQ(nv12[size_t(r * ds + b)], 0xEE) << r << " " << b;
        }
        EXPECT_TRUE(uyvy.untouched_from(4 * pairs));
        // 4 * pairs bytes are 2 * pairs words. At width 5 that is 8 bytes, so the fifth luma word
        // is left alone just as the fifth chroma word is.
        EXPECT_TRUE(py.untouched_from(4 * pairs));
        EXPECT_TRUE(pc.untouched_from(4 * pairs));
    }
}

TEST(DeliveryRepack, P010ToEveryLayout) {
    struct shape { int32_t w, h, pad; bool upward; };
    // Width 1 has no complete pair, so UYVY gets nothing, yet NV12 and P216 must still receive
    // that single column.
    for (const shape s : {shape{1, 2, 0, false}, {5, 2, 0, false}, {5, 5, 2, true}, {40, 4, 0, false},
                          {33, 3, 6, false}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        const int32_t pairs = s.w / 2;
        // The chroma rows of an odd width end in a pair of their own.
        plane y(2 * s.w, s.h, s.pad, s.upward, 1), uv(4 * ((s.w + 1) / 2), s.h / 2, s.pad, s.upward, 2);
        // The low bytes differ by column, 0x3F on even and 0xC0 on odd ones. P216 output must
        // carry them through unchanged, while the 8-bit outputs must drop them without rounding
        // 0xC0 up.
        auto luma = [](int32_t r, int32_t x) { return uint16_t((16 * r + x) << 8 | (x & 1 ? 0xC0 : 0x3F)); };
        auto chroma = [](int32_t k, int32_t j) { return uint16_t((0x80 + 8 * k + j) << 8 | 0xFF); };
        for (int32_t r = 0; r < s.h; ++r)
            for (int32_t x = 0; x < s.w; ++x) set_word(y, r, x, luma(r, x));
        for (int32_t k = 0; k < s.h / 2; ++k)
            for (int32_t j = 0; j < 2 * ((s.w + 1) / 2); ++j) set_word(uv, k, j, chroma(k, j));

        // The UYVY and chroma rows have spare bytes past the last full pair, so a kernel that went
        // on into the odd column of UYVY would be noticed.
        plane uyvy(4 * pairs + 2, s.h, s.pad, s.upward, 3), py(2 * s.w, s.h, s.pad, s.upward, 4),
            pc(4 * pairs + 4, s.h, s.pad, s.upward, 5);
        p010_to_uyvy(y.top(), y.stride, uv.top(), uv.stride, uyvy.top(), uyvy.stride, s.w, s.h);
        p010_to_p216(y.top(), y.stride, uv.top(), uv.stride, py.top(), py.stride, pc.top(), pc.stride, s.w, s.h);
        const int32_t ds = s.w + s.pad;
        std::vector<uint8_t> nv12(size_t(ds * (s.h + s.h / 2)), 0xEE);
        p010_to_nv12(y.top(), y.stride, uv.top(), uv.stride, nv12.data(), nv12.data() + ds * s.h, ds, s.w, s.h);
        for (int32_t r = 0; r < s.h; ++r) {
            const int32_t k = std::min(r / 2, s.h / 2 - 1);
            for (int32_t i = 0; i < pairs; ++i) {
                ASSERT_EQ(uyvy.at(r, 4 * i), uint8_t(0x80 + 8 * k + 2 * i));
                ASSERT_EQ(uyvy.at(r, 4 * i + 1), uint8_t(16 * r + 2 * i));
                ASSERT_EQ(uyvy.at(r, 4 * i + 2), uint8_t(0x80 + 8 * k + 2 * i + 1));
                ASSERT_EQ(uyvy.at(r, 4 * i + 3), uint8_t(16 * r + 2 * i + 1));
            }
            // A P216 chroma row holds w words, not a whole number of pairs. At width 5 the fifth
            // word is the Cb of the third source pair, and its Cr is not written.
            for (int32_t j = 0; j < s.w; ++j) ASSERT_EQ(get_word(pc, r, j), chroma(k, j));
            for (int32_t x = 0; x < s.w; ++x) {
                ASSERT_EQ(get_word(py, r, x), luma(r, x));
                ASSERT_EQ(nv12[size_t(r * ds + x)], uint8_t(16 * r + x));
            }
            for (int32_t b = s.w; b < ds; ++b) ASSERT_EQ(nv12[size_t(r * ds + b)], 0xEE);
        }
        for (int32_t k = 0; k < s.h / 2; ++k) {
            // The interleaved NV12 chroma row also stops at w bytes, so an odd width ends with a
            // Cb alone.
            for (int32_t j = 0; j < s.w; ++j) ASSERT_EQ(nv12[size_t((s.h + k) * ds + j)], uint8_t(0x80 + 8 * k + j));
            for (int32_t b = s.w; b < ds; ++b) ASSERT_EQ(nv12[size_t((s.h + k) * ds + b)], 0xEE);
        }
        EXPECT_TRUE(uyvy.untouched_from(4 * pairs));
        EXPECT_TRUE(py.untouched_from(2 * s.w));
        EXPECT_TRUE(pc.untouched_from(2 * s.w));
    }
}

TEST(DeliveryRepack, P010ValuesFromTheirHighBytes) {
    // Only the high byte counts: 0xFFC0, the ten-bit maximum 1023 << 6, gives 0xFF, and 0x00FF
    // gives 0 although its low byte is full.
    const uint16_t words[4] = {0xEB00, 0xFFC0, 0x00FF, 0x8000};
    plane y(8, 2), uv(8, 1), d(8, 2);
    for (int32_t r = 0; r < 2; ++r)
        for (int32_t x = 0; x < 4; ++x) set_word(y, r, x, words[x]);
    for (int32_t j = 0; j < 4; ++j) set_word(uv, 0, j, 0x8000);
    p010_to_uyvy(y.top(), y.stride, uv.top(), uv.stride, d.top(), d.stride, 4, 2);
    EXPECT_EQ(row_bytes(d, 1, 8), (std::vector<uint8_t>{0x80, 0xEB, 0x80, 0xFF, 0x80, 0x00, 0x80, 0x80}));
}

TEST(DeliveryRepack, NothingWrittenWithoutPairsOrRows) {
    plane y16(16, 2), c16(16, 2), y8(8, 2), c8(4, 2), d(64, 2), dy(16, 2), dc(16, 2);
    struct call { int32_t w, h, y_stride; };
    // One row leaves h / 2 = 0 chroma rows, so the clamped row index used elsewhere in these tests
    // would be -1. One column leaves no pair. The last call has a usable size but a luma stride of
    // 0.
    for (const call c : {call{8, 0, 16}, {8, 1, 16}, {1, 2, 16}, {0, 2, 16}, {8, 2, 0}}) {
        yuv420p10_to_uyvy(y16.top(), c.y_stride, c8.top(), 8, c8.top(), 8, d.top(), 32, c.w, c.h);
        yuv420p10_to_nv12(y16.top(), c.y_stride, c8.top(), 8, c8.top(), 8, dy.top(), dc.top(), 8, c.w, c.h);
        yuv420p10_to_p216(y16.top(), c.y_stride, c8.top(), 8, c8.top(), 8, dy.top(), 16, dc.top(), 16, c.w, c.h);
        p010_to_uyvy(y16.top(), c.y_stride, c16.top(), 16, d.top(), 32, c.w, c.h);
        i420_to_yuva444(y8.top(), c.y_stride / 2, c8.top(), 4, c8.top(), 4, d.top(), 32, c.w, c.h);
        yuv422p_to_uyvy(y8.top(), c.y_stride / 2, c8.top(), 4, c8.top(), 4, d.top(), 16, c.w, c.h);
        if (c.w != 1) {  // a single column still has luma here
            p010_to_nv12(y16.top(), c.y_stride, c16.top(), 16, dy.top(), dc.top(), 8, c.w, c.h);
            p010_to_p216(y16.top(), c.y_stride, c16.top(), 16, dy.top(), 16, dc.top(), 16, c.w, c.h);
        }
    }
    // P216 and the plain plane convert single rows and single columns, so those sizes are missing
    // here; zero width, zero height and a negative height remain.
    for (const call c : {call{0, 2, 16}, {8, 0, 16}, {8, -1, 16}}) {
        p216_to_uyvy(y16.top(), c.y_stride, c16.top(), 16, d.top(), 32, c.w, c.h);
        plane_u16_to_u8(y16.top(), c.y_stride, dy.top(), 8, c.w, c.h);
    }
    EXPECT_TRUE(d.all(0xEE));
    EXPECT_TRUE(dy.all(0xEE));
    EXPECT_TRUE(dc.all(0xEE));
}

// Each row takes its own chroma row; a packed picture is one run with the same
// bytes; an odd width's last pixel is left (also with packed-looking strides).
TEST(DeliveryRepack, Yuv422pToUyvyRowByRowAndAsOneRun) {
    struct shape { int32_t w, h, pad; bool upward; };
    for (const shape s : {shape{2, 1, 0, false}, {4, 2, 0, false}, {56, 3, 0, false}, {56, 3, 8, true},
                          {7, 3, 2, false}, {5, 2, 0, false}, {46, 2, 1, true}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        // Halving the pad rounds down. In the 46-wide case a pad of 1 becomes 0 for chroma, so the
        // chroma rows are back to back while the luma rows are not, and packed chroma alone must
        // not select the single run.
        plane y(s.w, s.h, s.pad, s.upward), u(s.w / 2, s.h, s.pad / 2, s.upward), v(s.w / 2, s.h, s.pad / 2, s.upward);
        for (int32_t r = 0; r < s.h; ++r) {
            for (int32_t x = 0; x < s.w; ++x) y.at(r, x) = uint8_t(16 * r + x);
            for (int32_t i = 0; i < s.w / 2; ++i) {
                u.at(r, i) = uint8_t(0x80 + 16 * r + i);
                v.at(r, i) = uint8_t(0xC0 + 16 * r + i);
            }
        }
        // Destination stride 2 x Y stride with the width 5 case: the strides look
        // packed, but an odd width goes row by row.
        plane d(2 * s.w, s.h, s.pad * 2, s.upward);
        yuv422p_to_uyvy(y.top(), y.stride, u.top(), u.stride, v.top(), v.stride, d.top(), d.stride, s.w, s.h);
        for (int32_t r = 0; r < s.h; ++r)
            for (int32_t i = 0; i < s.w / 2; ++i) {
                ASSERT_EQ(d.at(r, 4 * i), uint8_t(0x80 + 16 * r + i)) << r;
                ASSERT_EQ(d.at(r, 4 * i + 1), uint8_t(16 * r + 2 * i));
                ASSERT_EQ(d.at(r, 4 * i + 2), uint8_t(0xC0 + 16 * r + i));
                ASSERT_EQ(d.at(r, 4 * i + 3), uint8_t(16 * r + 2 * i + 1));
            }
        // Each pair makes four bytes: width 7 has three pairs, so bytes from 12 on must be
        // unchanged.
        EXPECT_TRUE(d.untouched_from(4 * (s.w / 2)));
    }
}

TEST(DeliveryRepack, I420ToYuva444RepeatsChromaOverItsBlock) {
    {  // the 2 x 2 example
        plane y(2, 2), u(1, 1), v(1, 1), d(8, 2);
        y.at(0, 0) = 10, y.at(0, 1) = 20, y.at(1, 0) = 30, y.at(1, 1) = 40;
        u.at(0, 0) = 100, v.at(0, 0) = 200;
        i420_to_yuva444(y.top(), y.stride, u.top(), u.stride, v.top(), v.stride, d.top(), d.stride, 2, 2);
        // Every pixel becomes Y, Cb, Cr and a constant alpha of 255. All four pixels repeat the
        // one chroma sample of each plane.
        EXPECT_EQ(row_bytes(d, 0, 8), (std::vector<uint8_t>{10, 100, 200, 255, 20, 100, 200, 255}));
        EXPECT_EQ(row_bytes(d, 1, 8), (std::vector<uint8_t>{30, 100, 200, 255, 40, 100, 200, 255}));
    }
    struct shape { int32_t w, h, pad; bool upward; };
    for (const shape s : {shape{5, 2, 0, false}, {5, 3, 3, true}, {34, 5, 1, false}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        plane y(s.w, s.h, s.pad, s.upward, 1), u(s.w / 2, s.h / 2, s.pad, s.upward, 2),
            v(s.w / 2, s.h / 2, s.pad, s.upward, 3), d(4 * s.w, s.h, s.pad, s.upward, 4);
        // Row 0 alternates 0 and 255, so the extremes must pass through without any range change;
        // later rows use the position formula.
        for (int32_t r = 0; r < s.h; ++r)
            for (int32_t x = 0; x < s.w; ++x) y.at(r, x) = uint8_t(r == 0 ? 255 * (x & 1) : 16 * r + x);
        for (int32_t k = 0; k < s.h / 2; ++k)
            for (int32_t i = 0; i < s.w / 2; ++i) u.at(k, i) = uint8_t(k == 0 && i == 0 ? 0 : 0x80 + 8 * k + i),
                                                 v.at(k, i) = uint8_t(k == 0 && i == 0 ? 255 : 0xC0 + 8 * k + i);
        i420_to_yuva444(y.top(), y.stride, u.top(), u.stride, v.top(), v.stride, d.top(), d.stride, s.w, s.h);
        for (int32_t r = 0; r < s.h; ++r) {
            // With h = 3, row 2 would ask for chroma row 1, but only row 0 exists, so the index is
            // held there.
            const int32_t k = std::min(r / 2, s.h / 2 - 1);
            for (int32_t x = 0; x < 2 * (s.w / 2); ++x) {
                ASSERT_EQ(d.at(r, 4 * x), y.at(r, x)) << r << " " << x;
                ASSERT_EQ(d.at(r, 4 * x + 1), u.at(k, x / 2));
                ASSERT_EQ(d.at(r, 4 * x + 2), v.at(k, x / 2));
                ASSERT_EQ(d.at(r, 4 * x + 3), 255);
            }
        }
        // Four bytes a pixel and two pixels a pair make 8 * (w / 2): width 5 writes 16 bytes and
        // leaves the fifth pixel.
        EXPECT_TRUE(d.untouched_from(8 * (s.w / 2)));
    }
}
