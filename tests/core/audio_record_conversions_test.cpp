// Interleaved records turned into planar ones in a reusable buffer, as the
// sender's interleaved helpers send them.
#include "core/audio/record_conversions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Zero samples count as success, and the output pointer must be non-null even though the vector
// starts empty and the input has no data.
TEST(AudioRecordConversions, ARecordWithNoSamplesKeepsItsValuesInAnEmptyBuffer) {
    std::vector<float> buffer;  // a thread that has converted nothing yet
    VYNlib_audio_frame_interleaved_16s_t s16;
    s16.sample_rate = 44100;
    s16.channel_count = 2;
    s16.sample_count = 0;
    s16.timecode = 123456789;
    s16.data = nullptr;
    VYNlib_audio_frame_v2_t out;
    ASSERT_TRUE(vyn::audio::to_planar_in(s16, buffer, out));
    EXPECT_EQ(out.sample_rate, 44100);
    EXPECT_EQ(out.channel_count, 2);
    EXPECT_EQ(out.sample_count, 0);
    EXPECT_EQ(out.timecode, 123456789);
    EXPECT_NE(out.data, nullptr);
}

TEST(AudioRecordConversions, SamplesArriveInPlanesAndTheBufferIsReused) {
    std::vector<float> buffer;
    std::vector<float> interleaved = {0.5f, -0.25f, 1.0f, 0.0f, -1.0f, 0.75f};
    VYNlib_audio_frame_interleaved_32f_t f;
    f.sample_rate = 48000;
    f.channel_count = 2;
    f.sample_count = 3;
    f.timecode = 7;
    f.data = interleaved.data();
    VYNlib_audio_frame_v2_t out;
    ASSERT_TRUE(vyn::audio::to_planar_in(f, buffer, out));
    // Three samples of 4 bytes give a stride of 12, so channel 1 starts at the fourth float of the
    // output.
    EXPECT_EQ(out.channel_stride, 12);
    const std::vector<float> planar(out.data, out.data + 6);
    EXPECT_EQ(planar, (std::vector<float>{0.5f, 1.0f, -1.0f, -0.25f, 0.0f, 0.75f}));
    // Remembers the storage to show that a smaller record, 4 floats after 6, is converted in
    // place. Whatever an earlier output frame pointed at there is therefore overwritten by the
    // next call with the same buffer.
    const float* first = buffer.data();
    f.sample_count = 2;
    ASSERT_TRUE(vyn::audio::to_planar_in(f, buffer, out));
    EXPECT_EQ(buffer.data(), first);

    // Counts that give no size are refused.
    for (auto [channels, samples] : {std::pair{-1, 4}, {2, -1}}) {
        // One count is negative in each pair, and the call must return false before using it as a
        // size.
        f.channel_count = channels;
        f.sample_count = samples;
        EXPECT_FALSE(vyn::audio::to_planar_in(f, buffer, out)) << channels << " " << samples;
    }
}

}  // namespace
