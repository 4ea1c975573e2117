/*
 * Runs 16-bit luma, chroma and alpha planes through kernels that premultiply by alpha, pack to
 * 10-bit words and back, or convert to floats. Each test fills a pa16, hands its plane tops and
 * strides to a kernel and compares the output with worked numbers or the masked source. Planes
 * start filled with 0xEE, so bytes that must stay unwritten are checked by looking for that value.
 */
#include "convert/pa16_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "convert/test_planes.h"
#include "convert/test_words.h"

using namespace vyn::convert;
using vyn::convert::test::plane;
using vyn::convert::test::set_word;
using vyn::convert::test::word;

namespace {

// Index i counts floats, not pixels or bytes. The memcpy avoids reading a float through a byte
// pointer, which may be misaligned and breaks the aliasing rules.
float float_at(plane& p, int32_t r, int32_t i) {
    float f;
    std::memcpy(&f, &p.at(r, 4 * i), 4);
    return f;
}

struct pa16 {
    plane y, c, a;
    // Each plane takes 2 * w bytes a row, as chroma holds one 16-bit sample per pixel. Chroma gets
    // two more padding bytes than the others, so its stride differs from theirs and can't stand in
    // for it.
    pa16(int32_t w, int32_t h, int32_t pad = 0, bool up = false)
        : y(2 * w, h, pad, up, 1), c(2 * w, h, pad + 2, up, 2), a(2 * w, h, pad, up, 3) {}
    // Pixel x of row r: luma, its chroma sample (Cb on even x, Cr on odd) and alpha.
    void set(int32_t r, int32_t x, uint32_t yv, uint32_t cv, uint32_t av) {
        set_word(y, r, x, yv), set_word(c, r, x, cv), set_word(a, r, x, av);
    }
};

struct p216_out {
    plane y, c;
    p216_out(int32_t w, int32_t h) : y(2 * w, h, 4), c(2 * w, h, 6) {}
};

p216_out premultiplied(pa16& in, int32_t w, int32_t h) {
    p216_out o(w, h);
    pa16_to_p216(in.y.top(), in.y.stride, in.c.top(), in.c.stride, in.a.top(), in.a.stride, o.y.top(), o.y.stride,
                 o.c.top(), o.c.stride, w, h);
    return o;
}

}  // namespace

TEST(Pa16, PremultiplicationValues) {
    struct pair {
        uint32_t y0, cb, y1, cr, a0, a1;
        uint32_t out_y0, out_cb, out_y1, out_cr;
    };
    // Luma is scaled about 4096 and chroma about 32768. With alpha 32767, luma 60000 gives 4096 +
    // 55904 * 32767 / 65535 = 32047.6, expected as 32048, and Cb 16384 gives 32768 - 8191.9,
    // expected as 24576.
    const pair table[] = {
        {60000, 16384, 1234, 49152, 65535, 65535, 60000, 16384, 1234, 49152},  // opaque: unchanged
        {100, 100, 60000, 40000, 0, 0, 4095, 32767, 4096, 32768},   // transparent: black, below offset one less
        {60000, 16384, 60000, 49152, 32767, 32767, 32048, 24576, 32048, 40960},
        {60000, 16384, 60000, 49152, 65535, 0, 60000, 16384, 4096, 49152},  // chroma by the left alpha
    };
    for (const pair& t : table) {
        pa16 in(2, 1);
        in.set(0, 0, t.y0, t.cb, t.a0);
        in.set(0, 1, t.y1, t.cr, t.a1);
        p216_out o = premultiplied(in, 2, 1);
        EXPECT_EQ(word(o.y, 0, 0), t.out_y0) << t.y0 << " " << t.a0;
        EXPECT_EQ(word(o.c, 0, 0), t.out_cb) << t.cb << " " << t.a0;
        EXPECT_EQ(word(o.y, 0, 1), t.out_y1) << t.y1 << " " << t.a1;
        EXPECT_EQ(word(o.c, 0, 1), t.out_cr) << t.cr << " " << t.a0;
    }
}

// The extremes of every input, where a 32-bit luma product would wrap.
TEST(Pa16, PremultiplicationExtremesDoNotWrap) {
    // (65535 - 4096) * 65535 is 4026404865, past the signed 32-bit limit of 2147483647. The first
    // pair is opaque and must come back unchanged; the second is transparent and collapses to 4096
    // or 32768, one less where the sample lay below that offset.
    pa16 in(4, 1);
    in.set(0, 0, 65535, 65535, 65535);
    in.set(0, 1, 0, 0, 65535);
    in.set(0, 2, 65535, 0, 0);
    in.set(0, 3, 0, 65535, 0);
    p216_out o = premultiplied(in, 4, 1);
    const uint32_t luma[] = {65535, 0, 4096, 4095}, chroma[] = {65535, 0, 32767, 32768};
    for (int32_t x = 0; x < 4; ++x) {
        EXPECT_EQ(word(o.y, 0, x), luma[x]) << x;
        EXPECT_EQ(word(o.c, 0, x), chroma[x]) << x;
    }
}

TEST(Pa16, OddWidthAndZeroSizes) {
    std::mt19937 g(2);
    pa16 in(5, 2, 2, true);
    for (plane* p : {&in.y, &in.c, &in.a}) p->fill_random(g);
    p216_out o = premultiplied(in, 5, 2);
    // Eight bytes are four 16-bit samples: at width 5 the fifth pixel has no Cr partner and is
    // left out of both planes.
    EXPECT_TRUE(o.y.untouched_from(8));
    EXPECT_TRUE(o.c.untouched_from(8));
    plane yca(20, 2, 4);
    pa16_to_yca10(in.y.top(), in.y.stride, in.c.top(), in.c.stride, in.a.top(), in.a.stride, yca.top(), yca.stride, 5, 2);
    EXPECT_TRUE(yca.untouched_from(16));
    // Width 1 holds no whole pair, so it must write as little as width 0 or height 0.
    for (auto [w, h] : {std::pair{0, 2}, {1, 2}, {4, 0}}) {
        p216_out none = premultiplied(in, w, h);
        plane words(20, 2), floats(80, 2);
        pa16_to_yca10(in.y.top(), in.y.stride, in.c.top(), in.c.stride, in.a.top(), in.a.stride, words.top(),
                      words.stride, w, h);
        pa16_to_vuyaf32(in.y.top(), in.y.stride, in.c.top(), in.c.stride, in.a.top(), in.a.stride, floats.top(),
                        floats.stride, w, h);
        EXPECT_TRUE(none.y.all(0xEE) && none.c.all(0xEE) && words.all(0xEE)) << w << "x" << h;
        EXPECT_TRUE(floats.all(0xEE)) << w << "x" << h;
    }
}

TEST(Pa16, Yca10Words) {
    pa16 in(2, 1);
    in.set(0, 0, 0xEB00, 0x8000, 0xFFFF);
    in.set(0, 1, 0x1000, 0x4000, 0);
    plane d(8, 1);
    pa16_to_yca10(in.y.top(), in.y.stride, in.c.top(), in.c.stride, in.a.top(), in.a.stride, d.top(), d.stride, 2, 1);
    // Each pixel is a little-endian word with luma in bits 0-9, chroma in 10-19 and alpha in
    // 20-29, taken from the top ten bits of each sample. The first pixel gives 0x3AC, 0x200 and
    // 0x3FF, so 0x3FF803AC, stored as AC 03 F8 3F.
    const uint8_t want[] = {0xAC, 0x03, 0xF8, 0x3F, 0x40, 0x00, 0x04, 0x00};
    for (int b = 0; b < 8; ++b) EXPECT_EQ(d.at(0, b), want[b]) << b;

    pa16 back(2, 1);
    yca10_to_pa16(d.top(), d.stride, back.y.top(), back.y.stride, back.c.top(), back.c.stride, back.a.top(),
                  back.a.stride, 2, 1);
    EXPECT_EQ(word(back.y, 0, 0), 0xEB00u);
    EXPECT_EQ(word(back.y, 0, 1), 0x1000u);
    EXPECT_EQ(word(back.c, 0, 0), 0x8000u);
    EXPECT_EQ(word(back.c, 0, 1), 0x4000u);
    // The six low bits come back as zero, not as a copy of the high bits, so opaque 0xFFFF returns
    // as 0xFFC0.
    EXPECT_EQ(word(back.a, 0, 0), 0xFFC0u);
    EXPECT_EQ(word(back.a, 0, 1), 0u);

    std::memset(d.top(), 0xFF, 8);  // bits 30-31 ignored
    yca10_to_pa16(d.top(), d.stride, back.y.top(), back.y.stride, back.c.top(), back.c.stride, back.a.top(),
                  back.a.stride, 2, 1);
    for (const plane* p : {&back.y, &back.c, &back.a}) EXPECT_EQ(word(*p, 0, 1), 0xFFC0u);
}

// Packing then unpacking keeps every sample's top 10 bits, on padded and
// bottom-up planes.
TEST(Pa16, Yca10RoundTripKeepsTenBits) {
    std::mt19937 g(4);
    const int32_t w = 34, h = 3;
    pa16 in(w, h, 6);
    for (plane* p : {&in.y, &in.c, &in.a}) p->fill_random(g);
    plane words(4 * w, h, 8, true);
    pa16_to_yca10(in.y.top(), in.y.stride, in.c.top(), in.c.stride, in.a.top(), in.a.stride, words.top(),
                  words.stride, w, h);
    for (int32_t r = 0; r < h; ++r)
        for (int32_t x = 0; x < w; ++x) ASSERT_EQ(words.at(r, 4 * x + 3) >> 6, 0) << "bits 30-31 written 0";
    pa16 back(w, h, 2);
    yca10_to_pa16(words.top(), words.stride, back.y.top(), back.y.stride, back.c.top(), back.c.stride, back.a.top(),
                  back.a.stride, w, h);
    for (int32_t r = 0; r < h; ++r)
        for (int32_t x = 0; x < w; ++x) {
            ASSERT_EQ(word(back.y, r, x), word(in.y, r, x) & 0xFFC0);
            ASSERT_EQ(word(back.c, r, x), word(in.c, r, x) & 0xFFC0);
            ASSERT_EQ(word(back.a, r, x), word(in.a, r, x) & 0xFFC0);
        }
}

TEST(Pa16, FloatLevels) {
    struct level {
        uint32_t luma, chroma, alpha;
        float y, c, a;
    };
    // Luma maps 4096..60160 to 0..1 and chroma 4096..61440 to -0.5..0.5, both clamped outside. For
    // luma 32768 that is 28672 / 56064 = 0.5114155.
    const level table[] = {{0, 0, 0, 0.0f, -0.5f, 0.0f},          {4096, 4096, 65535, 0.0f, -0.5f, 1.0f},
                           {60160, 32768, 0, 1.0f, 0.0f, 0.0f},    {65535, 61440, 0, 1.0f, 0.5f, 0.0f},
                           {32768, 65535, 0, 0.5114155f, 0.5f, 0.0f}};
    for (const level& t : table) {
        pa16 in(2, 1);
        in.set(0, 0, t.luma, t.chroma, t.alpha);
        in.set(0, 1, t.luma, 32768, t.alpha);
        plane d(32, 1);
        pa16_to_vuyaf32(in.y.top(), in.y.stride, in.c.top(), in.c.stride, in.a.top(), in.a.stride, d.top(), d.stride,
                        2, 1);
        for (int32_t x = 0; x < 2; ++x) {
            // A pixel is four floats in the order Cr, Cb, Y, alpha, and both pixels of the pair
            // get the same Cb and Cr.
            EXPECT_EQ(float_at(d, 0, 4 * x), 0.0f);       // Cr 32768
            EXPECT_EQ(float_at(d, 0, 4 * x + 1), t.c) << t.chroma;  // Cb
            EXPECT_FLOAT_EQ(float_at(d, 0, 4 * x + 2), t.y) << t.luma;
            EXPECT_EQ(float_at(d, 0, 4 * x + 3), t.a);
        }
    }
}
