// The decoder's two-plane 8-bit output: the luma and chroma that the UYVY
// output of the same picture holds, every byte of the planes written, on every
// path, threaded and in fields; refused for 4:2:0 streams and for a slice
// whose must-be-zero word is set.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codecs/tavicor/decoder/tqc_block_decoder.h"
#include "codecs/tavicor/decoder/tqc_decoder.h"
#include "support/tqc_test_encode.h"

namespace tq = vyn::tavicor;

namespace {

// Builds encoder input: h packed rows of (w + 1) / 2 * 4 bytes, then an alpha plane of w * h bytes
// directly behind them. For 37 x 21 a row is 76 bytes, so alpha starts at 1596 and ends well
// inside the 4662 bytes allocated. The same seed gives the same picture.
std::vector<uint8_t> picture(uint32_t w, uint32_t h, uint32_t seed) {
    std::vector<uint8_t> src(size_t(w) * h * 6);
    std::mt19937 rng(seed);
    const uint32_t row = (w + 1) / 2 * 4;
    // Odd bytes are luma, a pattern plus noise within 20 to 227; even bytes are chroma within 60
    // to 179. Neither reaches the wrap of uint8_t.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < row; ++x)
            src[size_t(y) * row + x] = uint8_t(x & 1 ? (x / 3 + y * 7) % 200 + 20 + rng() % 9 : 60 + (x + y * 3) % 120);
    // Alpha is plain noise over the whole byte range.
    for (size_t i = size_t(row) * h; i < size_t(row) * h + size_t(w) * h; ++i) src[i] = uint8_t(rng());
    return src;
}

struct two_plane {
    int result;
    std::vector<uint8_t> luma, chroma, alpha;
};

// Planes exactly as large as the layout, filled with `fill` first.
two_plane decode_two_plane(tq::tqc_decoder& d, const std::vector<uint8_t>& coded, int w, int h, uint8_t fill) {
    // An odd width rounds up to whole chroma pairs: 37 pixels make 19 pairs and a chroma row of 38
    // bytes.
    const int pairs = (w + 1) / 2;
    // Chroma has h / 2 rows, rounded down, so 21 lines give 10. With no slack behind a plane, a
    // write past its end leaves the allocation.
    two_plane p{0, std::vector<uint8_t>(size_t(w) * h, fill), std::vector<uint8_t>(size_t(2 * pairs) * (h / 2), fill),
                std::vector<uint8_t>(size_t(w) * h, fill)};
    // The final 8 asks for separate planes; the UYVY call in the first test passes 0 there, with
    // no chroma plane.
    p.result = tq::tqc_decode_picture(&d, coded.data(), coded.size(), p.luma.data(), w, p.chroma.data(), 2 * pairs,
                                      p.alpha.data(), w, 8);
    return p;
}

// One flag set for each code path this processor can run, starting with 0 for the portable one.
// The SSE4.1 entry is built from two named bits and not from the detected set, so that wider paths
// stay off in it.
std::vector<uint32_t> flag_sets() {
    std::vector<uint32_t> sets{0};
    const uint32_t have = vyn::cpu::detect();
    if (have & vyn::cpu::sse41) sets.push_back(vyn::cpu::sse41 | vyn::cpu::vector_unit);
    if (have & vyn::cpu::avx2) sets.push_back(have & ~vyn::cpu::avx512);
    if (have & vyn::cpu::avx512) sets.push_back(have);
    return sets;
}

// Each shape is coded once and then, for each flag set, decoded three times by one decoder: to
// UYVY as the reference, and twice to planes with different fills.
TEST(TqcDecTwoPlane, EqualsTheUyvyPictureSplitIntoPlanes) {
    struct shape {
        tqc_test_shape s;
        const char* name;
    };
    const shape shapes[] = {
        {{2, 37, 21, true, false, false, false, 93}, "odd sizes, new framing"},
        {{2, 64, 34, false, false, false, false, 90}, "old framing slices"},
        {{7, 50, 18, true, false, false, false, 96}, "with alpha"},
        {{2, 48, 32, false, false, true, false, 92}, "both fields"},
        {{2, 1936, 1088, true, false, false, false, 90}, "threaded"},
    };
    for (const shape& c : shapes) {
        const int w = int(c.s.width), h = int(c.s.height), pairs = (w + 1) / 2;
        // The width doubles as the seed, which keeps every shape's picture repeatable.
        const std::vector<uint8_t> coded = tqc_test_encode(c.s, picture(c.s.width, c.s.height, w));
        ASSERT_FALSE(coded.empty()) << c.name;
        for (uint32_t flags : flag_sets()) {
            tq::tqc_decode_kernels kernels;
            tq::tqc_fill_decode_kernels(kernels, flags);
            tq::tqc_decoder d{};
            // The kernels are chosen from the flags under test and handed in, so the decoder runs
            // that path and not the one it would select for itself.
            ASSERT_TRUE(tq::tqc_decoder_create(&d, c.s.mode, w, h, !c.s.fields, &kernels));
            std::vector<uint8_t> uyvy(size_t(4 * pairs) * h), alpha(size_t(w) * h);
            ASSERT_NE(tq::tqc_decode_picture(&d, coded.data(), coded.size(), uyvy.data(), 4 * pairs, nullptr, 0,
                                             alpha.data(), w, 0),
                      tq::tqc_decode_refused);
            // A byte the decoder skips stays 0x00 in one result and 0xFF in the other, so
            // comparing the two finds it without knowing the right value.
            const two_plane a = decode_two_plane(d, coded, w, h, 0x00), b = decode_two_plane(d, coded, w, h, 0xFF);
            ASSERT_NE(a.result, tq::tqc_decode_refused) << c.name;
            EXPECT_EQ(a.luma, b.luma) << c.name << ": luma not fully written";
            EXPECT_EQ(a.chroma, b.chroma) << c.name << ": chroma not fully written";
            // Compared with the 0x00 fill because the reference alpha also starts at zero: the
            // check holds for shapes whose decode leaves alpha alone as well.
            EXPECT_EQ(a.alpha, alpha) << c.name;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(a.luma[size_t(y) * w + x], uyvy[size_t(y) * 4 * pairs + 2 * x + 1])
                        << c.name << " flags " << flags << " luma " << x << "," << y;
            // Chroma line j comes from the upper line of its pair; in fields,
            // from the upper line of the pair within its own field.
            for (int j = 0; j < h / 2; ++j) {
                const int line = c.s.fields && (j & 1) ? 2 * j - 1 : 2 * j;
                // Chroma sits on the even bytes of UYVY, so byte i of the interleaved plane is
                // byte 2 * i of the packed row.
                for (int i = 0; i < 2 * pairs; ++i)
                    ASSERT_EQ(a.chroma[size_t(j) * 2 * pairs + i], uyvy[size_t(line) * 4 * pairs + 2 * i])
                        << c.name << " flags " << flags << " chroma line " << j << " byte " << i;
            }
            tq::tqc_decoder_destroy(&d);
        }
    }
}

TEST(TqcDecTwoPlane, RefusedForFourTwoZeroAndASetMustBeZeroWord) {
    const tqc_test_shape s{0, 32, 32, true, false, false, false, 90};
    const std::vector<uint8_t> coded = tqc_test_encode(s, picture(32, 32, 1));
    ASSERT_FALSE(coded.empty());
    tq::tqc_decoder d{};
    ASSERT_TRUE(tq::tqc_decoder_create(&d, 0, 32, 32, true));
    // The fill is a recognisable value: after a refusal the luma plane must still hold it
    // throughout.
    const two_plane p = decode_two_plane(d, coded, 32, 32, 0x5A);
    EXPECT_EQ(p.result, tq::tqc_decode_refused);
    EXPECT_EQ(p.luma, std::vector<uint8_t>(p.luma.size(), 0x5A));
    tq::tqc_decoder_destroy(&d);

    tq::tqc_block_decoder bd;
    tq::tqc_slice_state st{};
    // Each digit is tried twice with only must_be_zero changed, which pins the refusal on that
    // word and not on the digit or depth.
    for (uint32_t digit : {2u, 4u, 7u, 9u}) {
        st.digit = digit;
        st.depth = 8;
        st.must_be_zero = 0;
        EXPECT_TRUE(tq::tqc_select_output_routines(bd, st, tq::tqc_active_decode_kernels())) << digit;
        st.must_be_zero = 1;
        EXPECT_FALSE(tq::tqc_select_output_routines(bd, st, tq::tqc_active_decode_kernels())) << digit;
    }
    // Clears the must_be_zero left at 1 by the loop, which would otherwise cause the refusal
    // expected next.
    st = {};
    st.digit = 0;
    st.depth = 8;
    EXPECT_FALSE(tq::tqc_select_output_routines(bd, st, tq::tqc_active_decode_kernels()));
    // The same digit 0 is accepted at depth 0, so it is the pairing with depth 8 that is refused.
    st.depth = 0;
    EXPECT_TRUE(tq::tqc_select_output_routines(bd, st, tq::tqc_active_decode_kernels()));
}

}  // namespace
