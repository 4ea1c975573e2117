#include "recv/sync/frame_sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/counting_allocator.h"

VYN_COUNTING_OPERATOR_NEW()

using vyn::reference::recv::frame_sync;

namespace {

// Hands out nothing (the tests push frames themselves) and records what comes back.
class fake_receiver final : public vyn::reference::recv::receiver_calls {
public:
    int capture_v2(VYNlib_video_frame_v2_t*, VYNlib_audio_frame_v2_t*, std::uint32_t) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    }
    int capture_v3(VYNlib_video_frame_v2_t*, VYNlib_audio_frame_v3_t*, std::uint32_t) override { return 0; }
    void free_video(const VYNlib_video_frame_v2_t* f) override {
        std::lock_guard<std::mutex> hold(lock);
        freed_video.push_back(f->data);
    }
    void free_audio_v2(const VYNlib_audio_frame_v2_t*) override { ++freed_audio; }
    void free_audio_v3(const VYNlib_audio_frame_v3_t*) override {}
    std::mutex lock;
    std::vector<const std::uint8_t*> freed_video;
    int freed_audio = 0;
};

// Frames told apart by their data pointer only: nothing reads the bytes.
std::uint8_t frame_bytes[64];
VYNlib_video_frame_v2_t video(int index, int field_format = VYNlib_field_format_progressive) {
    VYNlib_video_frame_v2_t f;
    f.width = 16;
    f.height = 16;
    f.data = frame_bytes + index;
    f.field_format = VYNlib_field_format_t(field_format);
    return f;
}

int index_of(const VYNlib_video_frame_v2_t& f) { return f.data == nullptr ? -1 : int(f.data - frame_bytes); }

// One planar block the test owns; the frame sync reads it and "frees" it.
struct audio_source {
    audio_source(int rate, int channels, int samples) : data(std::size_t(channels) * samples) {
        frame.sample_rate = rate;
        frame.channel_count = channels;
        frame.sample_count = samples;
        frame.data = data.data();
        frame.channel_stride = samples * 4;
        frame.timecode = 0;
    }
    void fill(int channel, float v) {
        for (int i = 0; i < frame.sample_count; ++i) data[std::size_t(channel) * frame.sample_count + i] = v;
    }
    VYNlib_audio_frame_v2_t& next() {
        frame.timecode += 10000000LL * frame.sample_count / frame.sample_rate;
        frame.timestamp = frame.timecode;
        return frame;
    }
    std::vector<float> data;
    VYNlib_audio_frame_v2_t frame;
};

TEST(frame_sync, interleaved_requests_alternate_fields) {
    fake_receiver r;
    frame_sync s(r, false);
    s.push_video(video(0, 2));
    const int order[] = {0, 0, 0, 0, 1, 0, 0};
    const int expected[] = {2, 3, 2, 3, 2, 2, 3};  // the progressive request hands the frame as it is
    for (int i = 0; i < 7; ++i) {
        VYNlib_video_frame_v2_t f;
        s.capture_video(f, order[i]);
        EXPECT_EQ(index_of(f), 0) << i;
        EXPECT_EQ(int(f.field_format), expected[i]) << i;
        s.free_video(f);
    }
}

TEST(frame_sync, current_frame_repeats_and_returns_after_every_owner) {
    fake_receiver r;
    {
        frame_sync s(r, false);
        s.push_video(video(1));
        VYNlib_video_frame_v2_t a, b;
        s.capture_video(a, 1);
        s.capture_video(b, 1);
        EXPECT_EQ(index_of(a), 1);
        EXPECT_EQ(index_of(b), 1);
        s.free_video(a);
        s.push_video(video(2));
        VYNlib_video_frame_v2_t c;
        s.capture_video(c, 1);
        EXPECT_EQ(index_of(c), 2);
        EXPECT_TRUE(r.freed_video.empty());  // b still holds frame 1
        s.free_video(b);
        ASSERT_EQ(r.freed_video.size(), 1u);
        EXPECT_EQ(r.freed_video[0], frame_bytes + 1);
        s.free_video(c);
        EXPECT_EQ(r.freed_video.size(), 1u);  // frame 2 is still current
    }
    EXPECT_EQ(r.freed_video.size(), 2u);  // destroy gives back the rest
}

TEST(frame_sync, queue_cuts_keep_the_newest) {
    fake_receiver r;
    frame_sync s(r, false);
    for (int i = 0; i < 34; ++i) s.push_video(video(i));
    EXPECT_EQ(s.queued_video(), 17u);  // cut from 33 to 16 before the 34th
    VYNlib_video_frame_v2_t f;
    s.capture_video(f, 1);
    EXPECT_EQ(index_of(f), 32);  // the older of the two newest
    s.free_video(f);
    EXPECT_EQ(s.queued_video(), 1u);
    // Reset leaves the newest and lets go of the current frame.
    s.reset();
    s.capture_video(f, 1);
    EXPECT_EQ(index_of(f), 33);
    s.free_video(f);
    // Nothing queued and nothing current: a zeroed record.
    frame_sync empty(r, false);
    empty.capture_video(f, 1);
    EXPECT_EQ(f.data, nullptr);
    EXPECT_EQ(f.width, 0);
}

bool silent(const VYNlib_audio_frame_v2_t& f) {
    for (int i = 0; i < f.sample_count * f.channel_count; ++i)
        if (f.data[i] != 0) return false;
    return true;
}

TEST(frame_sync, first_capture_primes_the_queue_with_silence) {
    fake_receiver r;
    frame_sync s(r, false);
    audio_source src(48000, 2, 1600);
    src.fill(0, 0.5f);
    src.fill(1, 0.5f);
    s.push_audio(src.next());  // nobody takes audio yet: counted while idle
    s.push_audio(src.next());
    EXPECT_EQ(s.audio_queue_depth(), 3200);
    EXPECT_EQ(s.audio_state(), 0u);
    VYNlib_audio_frame_v2_t out;
    s.capture_audio(out, 48000, 2, 1024);
    EXPECT_EQ(out.sample_count, 1024);
    EXPECT_TRUE(silent(out));
    s.free_audio(out);
    EXPECT_EQ(s.audio_queue_depth(), 0);
    s.push_audio(src.next());
    // max(1600 / 48000 x 0.75 x 48000, 2.1 x 1024) = 2150.4 silent samples, then the frame.
    const int depth = s.audio_queue_depth();
    EXPECT_GE(depth, 2150 + 1590);
    EXPECT_LE(depth, 2150 + 1602);
    s.capture_audio(out, 48000, 2, 1024);
    EXPECT_TRUE(silent(out));  // the primed block comes first
    EXPECT_EQ(s.audio_queue_depth(), depth - 1024);
    s.free_audio(out);
    // A capture at another rate flushes and restarts.
    s.capture_audio(out, 44100, 2, 1024);
    EXPECT_EQ(out.sample_rate, 44100);
    EXPECT_TRUE(silent(out));
    EXPECT_EQ(s.audio_queue_depth(), 0);
    s.free_audio(out);
    EXPECT_EQ(r.freed_audio, 3);
}

TEST(frame_sync, channels_are_mapped_to_the_request) {
    struct row {
        int in_channels, out_channels;
        float left, right;
        std::vector<float> expected;  // steady value per output channel
    };
    const row rows[] = {
        {1, 2, 0.5f, 0, {0.5f, 0.5f}},
        {2, 4, 0.25f, -0.5f, {0.25f, -0.5f, 0, 0}},
        {2, 1, 0.25f, 0.5f, {0.75f * 0.707f}},
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.in_channels * 10 + w.out_channels);
        fake_receiver r;
        frame_sync s(r, false);
        audio_source src(48000, w.in_channels, 1600);
        VYNlib_audio_frame_v2_t out;
        s.capture_audio(out, 48000, w.out_channels, 1600);
        s.free_audio(out);
        int checked = 0;
        for (int i = 0; i < 40; ++i) {
            src.fill(0, w.left);
            if (w.in_channels > 1) src.fill(1, w.right);
            s.push_audio(src.next());
            s.capture_audio(out, 48000, w.out_channels, 1600);
            ASSERT_EQ(out.sample_count, 1600);
            if (i >= 20) {  // past the primed silence and the filter's start
                for (int c = 0; c < w.out_channels; ++c)
                    for (int k = 0; k < out.sample_count; k += 97) {
                        EXPECT_NEAR(out.data[c * (out.channel_stride / 4) + k], w.expected[c], 2e-3f) << c;
                        ++checked;
                    }
                if (w.in_channels == 1) {
                    EXPECT_EQ(std::memcmp(out.data, out.data + out.channel_stride / 4, std::size_t(out.sample_count) * 4), 0);
                }
            }
            s.free_audio(out);
        }
        EXPECT_GT(checked, 0);
    }
}

TEST(frame_sync, drift_between_the_clocks_is_absorbed) {
    // The source runs 0.5 % fast against the application's clock: its
    // frames of 1600 samples arrive every 1600 / 48240 s while the
    // application takes 1024 samples every 1024 / 48000 s.
    fake_receiver r;
    frame_sync s(r, false);
    audio_source src(48000, 2, 1600);
    src.fill(0, 0.1f);
    src.fill(1, 0.1f);
    double next_push = 0, next_capture = 0;
    int silent_after_warmup = 0, captures = 0, min_depth = 1 << 30, max_depth = 0;
    VYNlib_audio_frame_v2_t out;
    while (captures < 1500) {
        if (next_push <= next_capture) {
            s.push_audio(src.next());
            next_push += 1600.0 / 48240.0;
        } else {
            s.capture_audio(out, 48000, 2, 1024);
            ++captures;
            if (captures > 100) {
                silent_after_warmup += silent(out) ? 1 : 0;
                min_depth = std::min(min_depth, s.audio_queue_depth());
                max_depth = std::max(max_depth, s.audio_queue_depth());
            }
            s.free_audio(out);
            next_capture += 1024.0 / 48000.0;
        }
    }
    EXPECT_EQ(silent_after_warmup, 0);
    EXPECT_NE(s.audio_state(), 0u);  // never flushed
    EXPECT_GT(min_depth, 0);
    EXPECT_LT(max_depth, 2 * 2150 + 1700);
}

TEST(frame_sync, steady_audio_allocates_nothing) {
    ASSERT_TRUE(vyn::test::counting_installed());
    fake_receiver r;
    frame_sync s(r, false);
    audio_source src(48000, 2, 1600);
    VYNlib_audio_frame_v2_t out;
    auto cycle = [&] {
        s.push_audio(src.next());
        s.capture_audio(out, 48000, 2, 1600);
        s.free_audio(out);
    };
    for (int i = 0; i < 50; ++i) cycle();
    vyn::test::counting_scope count;
    for (int i = 0; i < 100; ++i) cycle();
    // The pool renews one block in every 256 it takes back, by design: that
    // is one allocation here, not one a frame.
    EXPECT_LE(count.allocations(), 1);
}

TEST(frame_sync, absurd_rates_and_counts_are_refused) {
    struct row {
        int rate, channels, samples;
    };
    const row rows[] = {{0, 2, 1600},      {-48000, 2, 1600}, {768001, 2, 1600}, {48000, 0, 1600},
                        {48000, -1, 1600}, {48000, 65, 1600}, {48000, 2, 0},     {48000, 2, -5},
                        {48000, 2, 48000 * 61}};
    for (const auto& w : rows) {
        SCOPED_TRACE(std::to_string(w.rate) + " " + std::to_string(w.channels) + " " + std::to_string(w.samples));
        fake_receiver r;
        frame_sync s(r, false);
        s.reset();  // before any audio: nothing to divide by
        EXPECT_EQ(s.audio_queue_depth(), 0);
        // From the application: no data.
        VYNlib_audio_frame_v2_t out;
        s.capture_audio(out, w.rate, w.channels, w.samples);
        EXPECT_EQ(out.data, nullptr);
        EXPECT_EQ(out.sample_count, 0);
        // From the receiver: dropped (and given back) without a trace.
        std::vector<float> data(16);
        VYNlib_audio_frame_v2_t in;
        in.sample_rate = w.rate;
        in.channel_count = w.channels;
        in.sample_count = w.samples;
        in.data = data.data();
        in.channel_stride = 64;
        s.capture_audio(out, 48000, 2, 1024);
        s.free_audio(out);
        s.push_audio(in);
        EXPECT_EQ(r.freed_audio, 1);
        EXPECT_EQ(s.audio_queue_depth(), 0);
        s.reset();
        EXPECT_EQ(s.audio_state(), 1u);
    }
}

TEST(frame_sync, thread_stops_while_its_capture_waits) {
    fake_receiver r;
    auto s = std::make_unique<frame_sync>(r);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s.reset();  // the destructor joins the thread while its capture waits
}

}  // namespace
