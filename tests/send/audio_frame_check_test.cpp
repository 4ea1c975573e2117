/*
 * Checks which audio frames the sender accepts and how audio FourCCs are classified. The check
 * returns null for an accepted frame and the text of the refusal otherwise. The helpers write an
 * AAC frame byte by byte and wrap it in an audio_frame that borrows those bytes. A table pairs
 * frames with the expected verdict; the later tests give header sizes larger than the buffer and
 * look up plain and protected codes.
 */
#include "send/intake/audio_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace vyn::reference::send;

namespace {

// A _p code is the plain code with the top bit of each byte set: 0x7375704F | 0x80808080 is
// 0xF3F5F0CF.
constexpr uint32_t fltp = 0x70544C46u, opus = 0x7375704Fu, opus_p = 0xF3F5F0CFu;
constexpr uint32_t aac = 0xFFu, aac_p = 0x808080FFu;

// An AAC frame: header, `payload` bytes, then the two configuration bytes
// (and `extra_claimed` as the header's configuration size).
std::vector<uint8_t> aac_frame(uint32_t payload, uint8_t c0, uint8_t c1, uint32_t extra_claimed = 2,
                               bool key = true, uint32_t coded = aac) {
    // With a payload of 10 the frame is 44 + 10 + 2 = 56 bytes, and the configuration sits at
    // offsets 54 and 55. Two configuration bytes are stored whatever extra_claimed says, so the
    // header can be made to disagree with the buffer.
    std::vector<uint8_t> f(44 + payload + 2, 0);
    std::memcpy(f.data() + 4, &coded, 4);
    f[32] = key;
    std::memcpy(f.data() + 36, &payload, 4);
    std::memcpy(f.data() + 40, &extra_claimed, 4);
    f[44 + payload] = c0;
    f[45 + payload] = c1;
    return f;
}

// AudioSpecificConfig bytes for object type 2, a rate index and a channel configuration.
std::pair<uint8_t, uint8_t> asc(unsigned rate_index, unsigned channels) {
    // Five bits of object type, four of rate index, four of channels, three left zero: asc(3, 2)
    // gives 0x1190, so the bytes 0x11 and 0x90.
    const unsigned word = 2u << 11 | rate_index << 7 | channels << 3;
    return {uint8_t(word >> 8), uint8_t(word)};
}

// The result points into d, so the vector must outlive it; a temporary would leave data dangling.
audio_frame frame(const std::vector<uint8_t>& d, int samples, int channels, int rate) {
    audio_frame f;
    f.data = d.data();
    f.data_size = uint32_t(d.size());
    f.sample_count = samples;
    f.channel_count = channels;
    f.sample_rate = rate;
    return f;
}

}  // namespace

TEST(AudioFrameCheck, FormatRules) {
    const auto [r48a, r48b] = asc(3, 2);
    const auto good_aac = aac_frame(10, r48a, r48b);
    // 0xFF 0xF1 is how an ADTS header starts. The table expects it to be refused in the plain form
    // and accepted in the protected one.
    const auto adts = aac_frame(10, 0xFF, 0xF1);
    const auto [r44a, r44b] = asc(4, 2);
    const auto rate_44k = aac_frame(10, r44a, r44b);
    const auto no_key = aac_frame(10, r48a, r48b, 2, false);
    const auto short_extra = aac_frame(10, r48a, r48b, 1);
    const auto wrong_coded = aac_frame(10, r48a, r48b, 2, true, 0x1234);
    // 43 bytes is one short of the AAC header. The float rows below replace data_size with the
    // bytes of one channel: 1600 samples need 6400, so 6396 is one float too few.
    const std::vector<uint8_t> tiny(43, 0), opus_data(100, 1), floats(4 * 1600 * 2, 0);
    const auto [c8a, c8b] = asc(3, 8);
    const auto config_8 = aac_frame(10, c8a, c8b);

    struct row {
        std::string what;
        uint32_t fourcc;
        audio_frame f;
        bool ok;
    } rows[] = {
        {"float", fltp, [&] { auto f = frame(floats, 1600, 2, 48000); f.data_size = 6400; return f; }(), true},
        {"float stride 0", fltp, [&] { auto f = frame(floats, 1600, 2, 48000); f.data_size = 0; return f; }(), false},
        {"float stride below samples", fltp, [&] { auto f = frame(floats, 1600, 2, 48000); f.data_size = 6396; return f; }(), false},
        {"float negative samples", fltp, [&] { auto f = frame(floats, -1, 2, 48000); f.data_size = 6400; return f; }(), false},
        {"float negative channels", fltp, [&] { auto f = frame(floats, 16, -2, 48000); f.data_size = 64; return f; }(), false},
        {"null data", fltp, audio_frame{}, false},
        {"unknown fourcc", 0x12345678u, frame(opus_data, 960, 2, 48000), false},
        {"opus 20 ms", opus, frame(opus_data, 960, 2, 48000), true},
        {"opus 60 ms", opus, frame(opus_data, 2880, 2, 48000), true},
        {"opus 2.5 ms at 8 kHz, protected", opus_p, frame(opus_data, 20, 1, 8000), true},
        {"opus 1000 samples", opus, frame(opus_data, 1000, 2, 48000), false},
        {"opus 44.1 kHz", opus, frame(opus_data, 441, 2, 44100), false},
        {"aac", aac, frame(good_aac, 1024, 2, 48000), true},
        {"aac 960 samples", aac, frame(good_aac, 960, 2, 48000), false},
        {"aac short", aac, frame(tiny, 1024, 2, 48000), false},
        {"aac adts", aac, frame(adts, 1024, 2, 48000), false},
        {"aac adts protected", aac_p, frame(adts, 1024, 2, 48000), true},
        {"aac rate mismatch", aac, frame(rate_44k, 1024, 2, 48000), false},
        {"aac channels mismatch", aac, frame(good_aac, 1024, 1, 48000), false},
        {"aac configuration 8 never matches", aac, frame(config_8, 1024, 8, 48000), false},
        {"aac no keyframe", aac, frame(no_key, 1024, 2, 48000), false},
        {"aac configuration below 2", aac, frame(short_extra, 1024, 2, 48000), false},
        {"aac wrong coded fourcc", aac, frame(wrong_coded, 1024, 2, 48000), false},
    };
    // The row's name and the refusal text are printed on a mismatch, since the comparison alone
    // shows just two booleans.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const char* why = audio_frame_check(r.f, r.fourcc);
        EXPECT_EQ(why == nullptr, r.ok) << (why ? why : "");
    }
}

// Sizes in the header that run past the frame: the configuration is never
// read (the buffers end where the frame ends).
TEST(AudioFrameCheck, HeaderSizesPastTheFrameAreRefused) {
    const auto [a, b] = asc(3, 2);
    // The frame has 56 bytes. A claim of 11 needs 44 + 11 + 2 = 57, one too many; 0xFFFFFFF0 + 46
    // wraps to 30 in 32 bits, which would seem to fit if the sum were not made wider.
    for (uint32_t claimed_payload : {11u, 1000u, 0xFFFFFFF0u}) {
        auto f = aac_frame(10, a, b);
        std::memcpy(f.data() + 36, &claimed_payload, 4);
        for (uint32_t form : {aac, aac_p})
            EXPECT_STREQ(audio_frame_check(frame(f, 1024, 2, 48000), form),
                         "The size of the data is not large enough to be correct.");
    }
    auto f = aac_frame(10, a, b, 3);  // configuration size one byte too long
    EXPECT_NE(audio_frame_check(frame(f, 1024, 2, 48000), aac), nullptr);
}

TEST(AudioFrameCheck, FourccTable) {
    EXPECT_STREQ(classify_audio_fourcc(fltp).codec_name, "pcm");
    EXPECT_FALSE(classify_audio_fourcc(fltp).compressed);
    EXPECT_STREQ(classify_audio_fourcc(opus_p).codec_name, "opus");
    EXPECT_EQ(classify_audio_fourcc(opus_p).plain, opus);
    EXPECT_TRUE(classify_audio_fourcc(aac_p).protected_form);
    EXPECT_EQ(classify_audio_fourcc(aac_p).plain, aac);
    // Float audio has no protected form, so its code with the top bits set must stay unknown.
    EXPECT_FALSE(classify_audio_fourcc(0x80808080u | fltp).known);
}
