// Every test stream, truncated and bit-flipped at many offsets, decodes without
// leaving its buffers (ASan/UBSan builds check that) and writes every sample.
// With VYN_TQC_CORPUS_DIR set the streams are also written there as the fuzzer's seeds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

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
    bool new_framing, deep, fields, short_dc;
    int quality;
};

// Sizes such as 50 x 34 and 70 x 36 are no multiples of 16, so the damaged streams also reach the
// partial blocks at the edges. The position in this table becomes the seed's file name, so
// reordering it renames the seeds.
const stream_case streams[] = {
    {"new 4:2:2", 2, 72, 40, true, false, false, false, 95},
    {"new 4:2:2 short DC", 2, 64, 32, true, false, false, true, 80},
    {"new 4:2:0", 0, 50, 34, true, false, false, false, 90},
    {"new alpha", 7, 48, 48, true, false, false, false, 97},
    {"old 4:2:2 narrow column", 2, 70, 36, false, false, false, false, 92},
    {"old alpha", 7, 40, 32, false, false, false, false, 99},
    {"old 16-bit", 2, 48, 40, false, true, false, false, 95},
    {"old two fields", 2, 64, 64, false, false, true, false, 90},
};

std::vector<uint8_t> encode(const stream_case& c) {
    std::mt19937 rng(c.width * 7 + c.height);
    std::vector<uint8_t> src(size_t(c.width) * c.height * 6);
    // Byte values run from 96 to 96 + 63 + 15 = 174: a slow ramp with noise on top, so the streams
    // hold real coefficients and not just flat blocks. The seed depends on the size alone, which
    // makes a failure repeatable.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(96 + ((i / 7) % 64) + (rng() % 16));
    std::vector<uint8_t> out =
        tqc_test_encode({c.mode, c.width, c.height, c.new_framing, c.deep, c.fields, c.short_dc, c.quality}, src);
    // This records a failure but does not stop; the caller's own assertion keeps an empty stream
    // out of the damage loops.
    EXPECT_FALSE(out.empty()) << c.name;
    return out;
}

// Decodes into outputs filled two ways; returns false when a sample was left unwritten.
bool decode_writes_everything(tq::tqc_decoder& d, const stream_case& c, const std::vector<uint8_t>& bytes, uint32_t depth) {
    const size_t s0 = (c.width + 1) / 2 * 4;
    std::vector<uint8_t> out[2][3];
    // A byte the decoder writes is the same in both passes, while one it skips keeps 0 in the
    // first and 0xFF in the second. One pass could not tell a skipped byte from a decoded one of
    // the same value.
    for (int k = 0; k < 2; ++k) {
        out[k][0].assign(s0 * c.height, uint8_t(k ? 0xFF : 0));
        out[k][1].assign(s0 * c.height, uint8_t(k ? 0xFF : 0));
        // The third plane is handed over and checked for modes without alpha as well, so the
        // decoder has to fill it there too.
        out[k][2].assign(size_t(c.width) * (depth ? 2 : 1) * c.height, uint8_t(k ? 0xFF : 0));
        std::vector<uint8_t> exact(bytes);  // exactly sized: ASan sees any read past it
        const int r = tq::tqc_decode_picture(&d, exact.data(), exact.size(), out[k][0].data(), int32_t(s0),
                                             depth ? out[k][1].data() : nullptr, int32_t(s0), out[k][2].data(),
                                             int32_t(c.width * (depth ? 2 : 1)), depth);
        // Refusal is accepted for an empty input only. The callers never pass one, so a cut or
        // flipped stream that is refused makes them fail, even though no message is added here.
        if (r == tq::tqc_decode_refused) return bytes.empty();
    }
    for (int p = 0; p < 3; ++p) {
        // At depth 0 the decoder got a null pointer for this plane, so the two buffers still hold
        // their different fillers and would be reported wrongly.
        if (p == 1 && !depth) continue;
        for (size_t i = 0; i < out[0][p].size(); ++i)
            if (out[0][p][i] != out[1][p][i]) {
                ADD_FAILURE() << c.name << ": plane " << p << " byte " << i << " not written (depth " << depth << ")";
                return false;
            }
    }
    return true;
}

}  // namespace

TEST(TqcDecRobustness, TruncatedAndBitFlippedStreams) {
    const char* corpus = std::getenv("VYN_TQC_CORPUS_DIR");
    std::mt19937 rng(17);
    for (const stream_case& c : streams) {
        const std::vector<uint8_t> sound = encode(c);
        ASSERT_FALSE(sound.empty());
        if (corpus) {
            // The loop variable refers to the table's own element, so the pointer difference is
            // its index. A file that cannot be opened is passed over and the test goes on.
            const std::string path = std::string(corpus) + "/" + std::to_string(&c - streams) + ".tqc";
            if (FILE* f = std::fopen(path.c_str(), "wb")) {
                std::fwrite(sound.data(), 1, sound.size(), f);
                std::fclose(f);
            }
        }
        // One decoder takes all the damaged versions at both depths, so whatever a bad stream
        // leaves behind in it must not spoil the next decode.
        tq::tqc_decoder d;
        ASSERT_TRUE(tq::tqc_decoder_create(&d, c.mode, int32_t(c.width), int32_t(c.height), true));
        for (uint32_t depth : {0u, 16u}) {
            ASSERT_TRUE(decode_writes_everything(d, c, sound, depth)) << c.name;
            // Truncated at every offset of the first 64 bytes, then at 150 offsets through the rest.
            for (size_t n = 1; n < sound.size(); n += n < 64 ? 1 : std::max<size_t>(1, sound.size() / 150)) {
                // The cut is never empty because n starts at 1. Past 64 bytes the step grows with
                // the stream: 3000 bytes give steps of 20.
                const std::vector<uint8_t> cut(sound.begin(), sound.begin() + n);
                ASSERT_TRUE(decode_writes_everything(d, c, cut, depth)) << c.name << " cut to " << n;
            }
            // One, two or eight flipped bits at 200 places, header bytes included.
            for (int i = 0; i < 200; ++i) {
                std::vector<uint8_t> bad = sound;
                // Multiples of 3 get eight flips; for the others i = 1 gives two and i = 2 gives
                // one.
                const int flips = i % 3 == 0 ? 8 : 1 + i % 2;
                for (int f = 0; f < flips; ++f) {
                    // The first 40 rounds aim at the first 16 bytes, since hits spread over the
                    // whole stream would seldom reach the header. Two flips may meet on the same
                    // bit and cancel out.
                    const size_t at = i < 40 ? size_t(rng()) % std::min<size_t>(16, bad.size()) : size_t(rng()) % bad.size();
                    bad[at] ^= uint8_t(1u << (rng() % 8));
                }
                ASSERT_TRUE(decode_writes_everything(d, c, bad, depth)) << c.name << " flips " << i;
            }
            // Lengths and offsets overwritten with extremes.
            for (size_t at = 1; at + 3 <= std::min<size_t>(sound.size(), 48); ++at)
                for (uint32_t v : {0u, 1u, 2u, 3u, 0xFFFFFFu}) {
                    std::vector<uint8_t> bad = sound;
                    // The value is stored low byte first over three bytes, so 0xFFFFFF is the
                    // largest that fits. Starting at byte 1 leaves the first byte alone.
                    bad[at] = uint8_t(v), bad[at + 1] = uint8_t(v >> 8), bad[at + 2] = uint8_t(v >> 16);
                    ASSERT_TRUE(decode_writes_everything(d, c, bad, depth)) << c.name << " value " << v << " at " << at;
                }
        }
        tq::tqc_decoder_destroy(&d);
    }
}
