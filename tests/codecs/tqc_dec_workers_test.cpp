// Decodes on the caller and the four workers give what one thread gives, damaged streams included:
// every participant's rows are written and its damage reported.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codecs/tavicor/decoder/tqc_decoder.h"
#include "support/tqc_test_encode.h"

namespace tq = vyn::tavicor;

namespace {

constexpr uint32_t width = 1936, height = 1088;  // above 1920 x 1080: decoded with workers
constexpr uint32_t pairs_row = (width + 1) / 2 * 4;

std::vector<uint8_t> natural_picture() {
    std::vector<uint8_t> src(size_t(width) * height * 6);
    std::mt19937 rng(5);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < pairs_row; ++x) {
            const bool luma = x & 1;
            src[size_t(y) * pairs_row + x] =
                uint8_t(luma ? (x / 9 + y / 5) % 190 + 20 + rng() % 6 : 110 + (x / 40 + y / 60) % 40);
        }
    return src;
}

struct decoded {
    int result;
    std::vector<uint8_t> uyvy;
};

// Decodes into a picture filled with `fill` first, so a row left unwritten shows.
decoded decode(tq::tqc_decoder& d, const std::vector<uint8_t>& coded, uint8_t fill) {
    decoded out{0, std::vector<uint8_t>(size_t(pairs_row) * height, fill)};
    out.result = tq::tqc_decode_picture(&d, coded.data(), coded.size(), out.uyvy.data(), int32_t(pairs_row), nullptr, 0,
                                        nullptr, 0, 0);
    return out;
}

}  // namespace

TEST(TqcDecWorkers, DamagedStreamsDecodeAsOnOneThread) {
    const std::vector<uint8_t> src = natural_picture();
    tq::tqc_decoder threaded, single;
    ASSERT_TRUE(tq::tqc_decoder_create(&threaded, 2, int32_t(width), int32_t(height), true, nullptr, true));
    ASSERT_TRUE(tq::tqc_decoder_create(&single, 2, int32_t(width), int32_t(height), true, nullptr, false));
    ASSERT_NE(threaded.workers[3], nullptr);
    for (bool new_framing : {true, false}) {
        const std::vector<uint8_t> sound = tqc_test_encode({2, width, height, new_framing, false, false, false, 97}, src);
        ASSERT_GT(sound.size(), 10000u);
        // truncated at a few points, then bits flipped in the middle of rows and in length fields
        std::vector<std::vector<uint8_t>> streams{sound};
        for (size_t cut : {size_t(9), sound.size() / 10, sound.size() / 2, sound.size() - 5})
            streams.emplace_back(sound.begin(), sound.begin() + ptrdiff_t(cut));
        std::mt19937 rng(new_framing);
        for (int k = 0; k < 6; ++k) {
            std::vector<uint8_t> flipped = sound;
            for (int bit = 0; bit < 3; ++bit) {
                const size_t at = 8 + rng() % (flipped.size() - 8);
                flipped[at] ^= uint8_t(1u << (rng() % 8));
            }
            streams.push_back(std::move(flipped));
        }
        for (size_t i = 0; i < streams.size(); ++i) {
            SCOPED_TRACE(testing::Message() << (new_framing ? "new" : "old") << " framing, stream " << i);
            const decoded one = decode(single, streams[i], 0x33);
            const decoded four = decode(threaded, streams[i], 0xC4);
            EXPECT_EQ(i == 0 ? tq::tqc_decode_ok : one.result, one.result);
            EXPECT_EQ(one.result, four.result);
            EXPECT_TRUE(one.uyvy == four.uyvy);
        }
    }
    tq::tqc_decoder_destroy(&threaded);
    tq::tqc_decoder_destroy(&single);
}
