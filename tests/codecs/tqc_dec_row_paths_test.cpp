// The macroblock-row decoders of every kernel table decode the same samples as
// the portable one, from sound pictures of several shapes and qualities and from
// damaged copies of them (flipped bits, cut short, random bytes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codecs/tavicor/common/tqc_bit_writer.h"
#include "codecs/tavicor/common/tqc_bitstream.h"
#include "codecs/tavicor/common/tqc_code_tables.h"
#include "codecs/tavicor/decoder/tqc_block_decoder.h"
#include "codecs/tavicor/decoder/tqc_decoder.h"
#include "codecs/tavicor/encoder/tqc_encoder.h"
#include "core/cpu/cpu_features.h"
#include "support/tqc_test_encode.h"

namespace tq = vyn::tavicor;

namespace {

struct stream_case {
    const char* name;
    uint32_t mode;
    uint32_t width, height;
    bool new_framing, deep, short_dc;
    int quality;
};

// Dense high-quality codings (escapes, long codes, full blocks) and sparse ones.
const stream_case streams[] = {
    {"4:2:2 q97", 2, 160, 64, true, false, false, 97},
    {"4:2:2 q99 old framing", 2, 96, 48, false, false, false, 99},
    {"4:2:2 q60 short DC", 2, 80, 48, true, false, true, 60},
    {"4:2:0 q95", 0, 72, 40, true, false, false, 95},
    {"alpha q98", 7, 64, 48, true, false, false, 98},
    {"16-bit q99", 2, 64, 32, false, true, false, 99},
};

// Gradients, edges and noise: levels of every size, a few escapes.
std::vector<uint8_t> natural_picture(const stream_case& c, uint32_t seed) {
    std::mt19937 rng(seed);
    const size_t n = size_t(c.width) * c.height * 6;
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        const double x = double(i % 512), y = double(i / 512);
        const double smooth = 128 + 60 * std::sin(x / 23.0) * std::cos(y / 17.0);
        const int edge = ((i / 37) % 5 == 0) ? 70 : 0;
        v[i] = uint8_t(std::clamp(int(smooth) + edge + int(rng() % 24) - 12, 0, 255));
    }
    return v;
}

std::vector<uint8_t> encode(const stream_case& c) {
    const std::vector<uint8_t> src = natural_picture(c, c.width * 3 + c.height);
    std::vector<uint8_t> out =
        tqc_test_encode({c.mode, c.width, c.height, c.new_framing, c.deep, false, c.short_dc, c.quality}, src);
    EXPECT_FALSE(out.empty()) << c.name;
    return out;
}

struct decoded {
    int result;
    std::vector<uint8_t> plane[3];
};

decoded decode(const tq::tqc_decode_kernels& k, const stream_case& c, const std::vector<uint8_t>& bytes,
               uint32_t depth) {
    tq::tqc_decoder d;
    EXPECT_TRUE(tq::tqc_decoder_create(&d, c.mode, int32_t(c.width), int32_t(c.height), true, &k, false));
    const size_t s0 = (c.width + 1) / 2 * 4, luma = depth ? size_t(2) * c.width : s0;
    const size_t alpha = size_t(c.width) * (depth ? 2 : 1);
    decoded out;
    out.plane[0].assign(luma * c.height, 0x55);
    out.plane[1].assign(s0 * c.height, 0x55);
    out.plane[2].assign(alpha * c.height, 0x55);
    const std::vector<uint8_t> exact(bytes);
    out.result = tq::tqc_decode_picture(&d, exact.data(), exact.size(), out.plane[0].data(), int32_t(luma),
                                        depth ? out.plane[1].data() : nullptr, int32_t(s0), out.plane[2].data(),
                                        int32_t(alpha), depth);
    tq::tqc_decoder_destroy(&d);
    return out;
}

struct path {
    std::string name;
    tq::tqc_decode_kernels kernels;
};

// Every vector table, and the portable table with each other row decoder in it
// (which tells a row decoder's fault from a transform's).
std::vector<path> paths() {
    std::vector<path> v;
    const uint32_t have = vyn::cpu::detect();
    tq::tqc_decode_kernels portable;
    tq::tqc_fill_decode_kernels(portable, 0);
    for (uint32_t flags : {vyn::cpu::sse41 | vyn::cpu::vector_unit, have & ~vyn::cpu::avx512, have}) {
        if ((flags & have) != flags || !(flags & have)) continue;
        path p{"flags " + std::to_string(flags), {}};
        tq::tqc_fill_decode_kernels(p.kernels, flags);
        if (p.kernels.decode_row != portable.decode_row) {
            path mixed{p.name + " row decoder only", portable};
            mixed.kernels.decode_row = p.kernels.decode_row;
            v.push_back(mixed);
        }
        v.push_back(p);
    }
    return v;
}

}  // namespace

TEST(TqcDecRowPaths, SoundAndDamagedStreamsDecodeAlike) {
    const std::vector<path> vector_paths = paths();
    if (vector_paths.empty()) GTEST_SKIP() << "no vector paths on this processor";
    tq::tqc_decode_kernels portable;
    tq::tqc_fill_decode_kernels(portable, 0);
    std::mt19937 rng(23);
    for (const stream_case& c : streams) {
        const std::vector<uint8_t> sound = encode(c);
        ASSERT_FALSE(sound.empty());
        std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs = {{"sound", sound}};
        for (int i = 0; i < 24; ++i) {
            std::vector<uint8_t> bad = sound;
            for (int f = 0; f < 1 + i % 4; ++f) bad[8 + rng() % (bad.size() - 8)] ^= uint8_t(1u << (rng() % 8));
            inputs.push_back({"flips " + std::to_string(i), bad});
        }
        for (size_t n : {sound.size() / 3, sound.size() / 2, sound.size() - 1})
            inputs.push_back({"cut to " + std::to_string(n), {sound.begin(), sound.begin() + n}});
        {
            std::vector<uint8_t> noise = sound;  // header kept, every coded byte random
            for (size_t i = 16; i < noise.size(); ++i) noise[i] = uint8_t(rng());
            inputs.push_back({"random data", noise});
        }
        for (uint32_t depth : {0u, 16u})
            for (const auto& [what, bytes] : inputs) {
                const decoded want = decode(portable, c, bytes, depth);
                if (what == "sound") {
                    ASSERT_EQ(tq::tqc_decode_ok, want.result) << c.name;
                }
                for (const path& p : vector_paths) {
                    const decoded got = decode(p.kernels, c, bytes, depth);
                    ASSERT_EQ(want.result, got.result) << c.name << ", " << what << ", " << p.name;
                    for (int k = 0; k < 3; ++k)
                        ASSERT_EQ(want.plane[k], got.plane[k])
                            << c.name << ", " << what << ", " << p.name << ", depth " << depth << ", plane " << k;
                }
            }
    }
}

TEST(TqcDecRowPaths, EscapesOfLevelZeroKeepTheirRow) {
    // One macroblock whose blocks take DCs beyond the sample range (differentials
    // of -2047 raise the predictor each time), each with an escape of level 0 in
    // row 0. The row counts as coded, so its DC is weighted instead of scaled by
    // 8: outside the range the two differ, and a row decoder that found its rows
    // from the levels alone would give other samples.
    std::vector<uint8_t> bytes = {190, 16, 0, 16, 0, 2 << 4, 0, 0};
    std::vector<uint8_t> unit(256, 0);
    tqc_bit_writer w;
    tqc_bit_writer_init(&w, unit.data());
    auto code = [&](tqc_codeword c) { tqc_bit_writer_put(&w, tqc_reverse_bits(c.bits, c.length), c.length); };
    tqc_bit_writer_put(&w, 0, 24);  // the unit's length, filled in below
    const tqc_codeword none = tqc_skip_run_code(0);
    tqc_bit_writer_put(&w, none.bits, none.length);
    tqc_bit_writer_put(&w, 1, 1);  // blocks coded in full
    for (int b = 0; b < 8; ++b) {
        code((b < 4 ? tqc_dc_luma_size_codes : tqc_dc_chroma_size_codes)[11]);
        tqc_bit_writer_put(&w, 0, 11);
        code(tqc_escape_code);
        tqc_bit_writer_put(&w, static_cast<uint32_t>(b % 3), 6);  // positions 1..3, all in row 0 or 1
        tqc_bit_writer_put(&w, 2048, 12);
        code(tqc_end_of_block_code);
    }
    tqc_bit_writer_align(&w);
    const uint32_t n = tqc_bit_writer_byte_count(&w);
    unit[0] = uint8_t(n), unit[1] = uint8_t(n >> 8), unit[2] = 0;
    bytes.insert(bytes.end(), unit.begin(), unit.begin() + n);

    const stream_case c{"level 0 escapes", 2, 16, 16, true, false, false, 90};
    tq::tqc_decode_kernels portable;
    tq::tqc_fill_decode_kernels(portable, 0);
    const decoded want = decode(portable, c, bytes, 0);
    ASSERT_EQ(tq::tqc_decode_ok, want.result);
    for (const path& p : paths()) {
        const decoded got = decode(p.kernels, c, bytes, 0);
        ASSERT_EQ(want.result, got.result) << p.name;
        ASSERT_EQ(want.plane[0], got.plane[0]) << p.name;
    }
}
