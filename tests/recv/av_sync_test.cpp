/*
 * Feeds av_sync by hand and checks which audio synchronize gives back for a video frame or, with a
 * null frame, from what is queued. Every sample's value is its position in the stream, so the
 * returned data itself shows where a piece starts and whether samples were lost. The receiver
 * behind av_sync delivers nothing, which leaves push_audio as the one source of audio. Audio
 * obtained with a good result goes back through av_sync::free_audio before the request is used
 * again.
 */
#include "recv/sync/av_sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using vyn::reference::recv::av_sync;

namespace {

// Captures report nothing and the free calls are empty, because the pushed blocks point into the
// vector of an audio_feed, which releases it itself.
class no_receiver final : public vyn::reference::recv::receiver_calls {
public:
    int capture_v2(VYNlib_video_frame_v2_t*, VYNlib_audio_frame_v2_t*, std::uint32_t) override { return 0; }
    int capture_v3(VYNlib_video_frame_v2_t*, VYNlib_audio_frame_v3_t*, std::uint32_t) override { return 0; }
    void free_video(const VYNlib_video_frame_v2_t*) override {}
    void free_audio_v2(const VYNlib_audio_frame_v2_t*) override {}
    void free_audio_v3(const VYNlib_audio_frame_v3_t*) override {}
};

constexpr std::int64_t t0 = 1000000000;  // 100 s in 100-ns units

// Stereo blocks of 480 samples (10 ms); sample i of the stream holds i.
struct audio_feed {
    // One buffer serves all blocks of a feed: block() overwrites the samples of the one before, so
    // the value checks hold only if push_audio has taken the samples by the time it returns.
    explicit audio_feed(int rate = 48000) : rate(rate), data(2 * 480) {}
    VYNlib_audio_frame_v3_t block(std::int64_t timestamp) {
        for (int i = 0; i < 480; ++i) data[i] = data[480 + i] = float(next_sample + i);
        next_sample += 480;
        VYNlib_audio_frame_v3_t f;
        f.sample_rate = rate;
        f.channel_count = 2;
        f.sample_count = 480;
        f.data = reinterpret_cast<std::uint8_t*>(data.data());
        // The stride is in bytes: channel 1 starts 1920 bytes, or 480 floats, after channel 0.
        f.channel_stride = 480 * 4;
        f.timestamp = timestamp;
        f.timecode = timestamp;
        return f;
    }
    int rate;
    int next_sample = 0;
    std::vector<float> data;
};

// The default rate gives a frame of 10000000 * 1001 / 30000 = 333667 units, rounded, which is
// 1601.6 samples at 48 kHz.
VYNlib_video_frame_v2_t video_at(std::int64_t timestamp, int n = 30000, int d = 1001) {
    VYNlib_video_frame_v2_t v;
    v.rate_numerator = n;
    v.rate_denominator = d;
    v.timestamp = timestamp;
    return v;
}

// Zero leaves the choice to av_sync: the count then follows from the video interval or the queue,
// and the rate from the stream.
VYNlib_audio_frame_v3_t request(int samples = 0, int rate = 0) {
    VYNlib_audio_frame_v3_t a;
    a.sample_count = samples;
    a.sample_rate = rate;
    return a;
}

TEST(av_sync, formats_before_and_after_audio) {
    no_receiver r;
    av_sync s(r, system_ticks(), false);
    auto a = request();
    const auto v = video_at(t0);
    EXPECT_EQ(s.synchronize(&v, a), av_sync::no_format);
    EXPECT_EQ(s.synchronize(nullptr, a), av_sync::no_format);
    audio_feed feed;
    s.push_audio(feed.block(t0));
    a = request(0, 44100);
    EXPECT_EQ(s.synchronize(&v, a), av_sync::other_rate);
    EXPECT_EQ(a.data, nullptr);
    // Stopping forgets the format as well as the samples, so the answer is again the one given
    // before the first block.
    s.audio_stopped();
    a = request();
    EXPECT_EQ(s.synchronize(nullptr, a), av_sync::no_format);
}

TEST(av_sync, a_video_frame_gets_the_audio_of_its_interval) {
    struct row {
        int asked;
        int result;
        int min_count, max_count;
    };
    // An interval of 1601.6 samples yields 1601 or 1602. Asking for 1600 is close enough to be met
    // exactly; 1000 is too far off, so the interval's own count comes back with result 2.
    const row rows[] = {{0, 1, 1601, 1602}, {1600, 1, 1600, 1600}, {1000, 2, 1601, 1602}};
    for (const auto& w : rows) {
        SCOPED_TRACE(w.asked);
        no_receiver r;
        av_sync s(r, system_ticks(), false);
        audio_feed feed;
        // Ten blocks make 4800 samples, more than the 3204 two frames can take, so both requests
        // find their audio already queued.
        for (int i = 0; i < 10; ++i) s.push_audio(feed.block(t0 + i * 100000));
        auto a = request(w.asked);
        const auto v = video_at(t0);
        EXPECT_EQ(s.synchronize(&v, a), w.result);
        EXPECT_GE(a.sample_count, w.min_count);
        EXPECT_LE(a.sample_count, w.max_count);
        EXPECT_EQ(a.channel_count, 2);
        EXPECT_EQ(a.sample_rate, 48000);
        EXPECT_EQ(a.timestamp, t0);
        const float* p = reinterpret_cast<const float*>(a.data);
        EXPECT_EQ(p[0], 0.0f);
        EXPECT_EQ(p[a.sample_count - 1], float(a.sample_count - 1));
        EXPECT_EQ(p[a.channel_stride / 4], 0.0f);  // channel 1 starts at the same sample
        av_sync::free_audio(a);
        // The next frame continues where this one ended.
        a = request();
        const auto next = video_at(t0 + 333667);
        EXPECT_EQ(s.synchronize(&next, a), av_sync::ok);
        // After a grant of 1600 the next piece starts at sample 1600, not at the frame's own
        // 1601.6: the remainder is handed on, not skipped.
        EXPECT_NEAR(reinterpret_cast<const float*>(a.data)[0], float(w.max_count == 1600 ? 1600 : 1601), 1.0f);
        av_sync::free_audio(a);
    }
}

TEST(av_sync, video_before_the_audio_gets_none_at_once) {
    no_receiver r;
    av_sync s(r, system_ticks(), false);
    audio_feed feed;
    s.push_audio(feed.block(t0));
    auto a = request();
    const auto v = video_at(t0 - 50000);  // 5 ms early
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(s.synchronize(&v, a), av_sync::no_audio);
    // Audio from before the first block cannot arrive any more, so waiting is pointless; 50 ms is
    // well below the 133 ms a full wait would take.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(50));
}

TEST(av_sync, waits_up_to_four_frames_for_audio_on_its_way) {
    no_receiver r;
    av_sync s(r, system_ticks(), false);
    audio_feed feed;
    s.push_audio(feed.block(t0));
    // The first block holds 480 of the roughly 1602 samples needed. Three more bring 1920, so the
    // request below can finish only while this thread is pushing.
    std::thread late([&] {
        for (int i = 1; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            s.push_audio(feed.block(t0 + i * 100000));
        }
    });
    auto a = request();
    const auto v = video_at(t0);
    EXPECT_EQ(s.synchronize(&v, a), av_sync::ok);
    late.join();
    av_sync::free_audio(a);
    // Nothing more comes: the wait ends after 4 frame durations (133 ms).
    a = request();
    // About 800 of the 2400 pushed samples are left, too few for a second frame, so this call runs
    // into the time limit.
    const auto next = video_at(t0 + 333667);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(s.synchronize(&next, a), av_sync::no_audio);
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(waited, std::chrono::milliseconds(130));
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
}

TEST(av_sync, block_times_are_smoothed_and_jumps_taken_over) {
    no_receiver r;
    av_sync s(r, system_ticks(), false);
    audio_feed feed;
    s.push_audio(feed.block(t0));
    s.push_audio(feed.block(t0 + 100000 + 5000));  // 0.5 ms late: jitter
    s.push_audio(feed.block(t0 + 400000));        // 10 ms further than expected: a jump
    std::int64_t starts[3];
    for (auto& start : starts) {
        // Asking for exactly one block's length makes each returned timestamp the start time kept
        // for that block.
        auto a = request(480);
        ASSERT_EQ(s.synchronize(nullptr, a), av_sync::ok);
        start = a.timestamp;
        av_sync::free_audio(a);
    }
    EXPECT_EQ(starts[0], t0);
    // Only 1/1024 of the deviation is taken over, rounded: (5000 + 512) / 1024 = 5 units, so the
    // block starts at t0 + 100005.
    EXPECT_EQ(starts[1], t0 + 100000 + (5000 + 512) / 1024);
    EXPECT_EQ(starts[2], t0 + 400000);
}

TEST(av_sync, about_a_second_is_kept) {
    no_receiver r;
    av_sync s(r, system_ticks(), false);
    audio_feed feed;
    // Three seconds go in, 144000 samples. The last value checked below, 143999, shows that the
    // oldest ones were dropped.
    for (int i = 0; i < 300; ++i) s.push_audio(feed.block(t0 + i * 100000));
    auto a = request();
    ASSERT_EQ(s.synchronize(nullptr, a), av_sync::ok);
    EXPECT_LE(a.sample_count, 48000 + 480);
    EXPECT_GE(a.sample_count, 48000);
    EXPECT_EQ(reinterpret_cast<const float*>(a.data)[a.sample_count - 1], float(300 * 480 - 1));
    av_sync::free_audio(a);
}

TEST(av_sync, absurd_rates_are_refused) {
    no_receiver r;
    av_sync s(r, system_ticks(), false);
    const int rates[] = {0, -48000, 768001};
    for (int rate : rates) {
        audio_feed feed(rate);
        s.push_audio(feed.block(t0));
    }
    auto a = request();
    EXPECT_EQ(s.synchronize(nullptr, a), av_sync::no_format);
    // With valid audio queued, the refusals below can come only from the frame rates: zero,
    // negative, a zero denominator, and 61 seconds a frame.
    audio_feed feed;
    s.push_audio(feed.block(t0));
    const VYNlib_video_frame_v2_t frames[] = {video_at(t0, 0, 1001), video_at(t0, -1, 1), video_at(t0, 30000, 0),
                                              video_at(t0, 1, 61)};
    for (const auto& v : frames) {
        a = request();
        EXPECT_EQ(s.synchronize(&v, a), av_sync::no_audio) << v.rate_numerator << "/" << v.rate_denominator;
    }
}

}  // namespace
