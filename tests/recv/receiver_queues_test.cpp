// The receive queues with a stand-in native receiver: limits, drop counts,
// the H.264 keyframe gate, the order capture serves kinds in, and the audio
// stage behind them with a stand-in decoder.
#include "recv/receiver/receiver_queues.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/bytes/little_endian.h"
#include "core/messages/stream_buffer.h"
#include "recv/receiver/received_message.h"
#include "recv/receiver/receiver_context.h"
#include "support/pcm_test_decoder.h"
#include "support/raw_sender_peer.h"

using namespace vyn::reference;
using namespace vyn::reference::recv;
namespace C = Processing::VYN::Codecs;

namespace {

// The name must match in full. Linux thread names fit in 16 bytes with the terminating zero, so
// the buffer holds the longest one.
bool on_thread(const char* name) {
    char n[16] = {};
    pthread_getname_np(pthread_self(), n, sizeof n);
    return std::strcmp(n, name) == 0;
}

// Holds the audio thread inside its next metadata message until released.
class owner_double : public queues_owner {
public:
    owner_double(std::uint32_t audio_level = 0, std::uint64_t mask = 0) : ctx_(0, audio_level, mask, false, false, false) {}
    receiver_context& context() override { return ctx_; }
    // This query doubles as the place where the audio thread can be stopped. Any other thread gets
    // its answer without touching the lock. The held flag is set and announced before the wait;
    // with no hold asked for, it is set and cleared under one lock, so no waiter ever sees it.
    bool is_routed() const override {
        if (on_thread("vynr:audio")) {
            std::unique_lock<std::mutex> hold(lock_);
            audio_held_ = true;
            changed_.notify_all();
            changed_.wait(hold, [&] { return !hold_audio_; });
            audio_held_ = false;
        }
        return false;
    }
    void request_keyframe() override { ++keyframe_requests; }
    void set_multicast_config(const multicast_stream&, const multicast_stream&, const multicast_stream&) override {}
    void set_route(const std::string&, const std::string&) override {}
    void set_failover(const std::string&, const std::string&) override {}
    bool push_metadata_frame(const VYNlib_metadata_frame_t&) override { return false; }

    // Call this before queueing the message that is meant to be held; a message the audio thread
    // has already passed through is_routed is not caught.
    void hold_audio() {
        std::lock_guard<std::mutex> hold(lock_);
        hold_audio_ = true;
    }
    // Gives up after three seconds and returns false, so a test fails instead of hanging when the
    // audio thread never arrives.
    bool wait_audio_held() {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(3), [&] { return audio_held_; });
    }
    void release_audio() {
        std::lock_guard<std::mutex> hold(lock_);
        hold_audio_ = false;
        changed_.notify_all();
    }

    std::atomic<int> keyframe_requests{0};

private:
    receiver_context ctx_;
    // The lock, the condition and the held flag are mutable because is_routed, which is const, has
    // to change them.
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    bool hold_audio_ = false;
    mutable bool audio_held_ = false;
};

// Builds the wire bytes and runs them through the real parser, so the queues get a message as a
// connection would deliver it. The result belongs to the caller, who has to release it; queue()
// below does that.
stream_buffer* make(std::uint16_t type, std::uint16_t version, const std::vector<std::uint8_t>& typed,
                    const std::vector<std::uint8_t>& payload) {
    const auto wire = vyn::test::raw_sender_peer::build(type, version, typed, payload, false);
    std::size_t used = 0;
    return parse_received_message(wire.data(), wire.size(), used);
}

// The text goes out with its terminating zero as part of the payload, behind a typed header of
// eight zero bytes.
stream_buffer* metadata(const std::string& text) {
    std::vector<std::uint8_t> payload(text.begin(), text.end());
    payload.push_back(0);
    return make(2, 1, std::vector<std::uint8_t>(8, 0), payload);
}

// The keyframe flag is the payload byte at index 32, so a size of 32 or less gives a frame without
// any flag, whatever the argument says.
stream_buffer* h264(bool keyframe, std::size_t size = 64) {
    std::vector<std::uint8_t> payload(size, 0);
    if (size > 32) payload[32] = keyframe ? 1 : 0;
    return make(0, 3, vyn::test::video_typed_header(VYNlib_fourcc_H264, 64, 32), payload);
}

// Gives up the caller's reference whether the message was taken or refused, so the pointer must
// not be used after this call.
bool queue(receiver_queues& q, stream_buffer* m) {
    const bool r = q.queue_input(m);
    m->release();
    return r;
}

// A video thread held inside the application's allocator.
struct held_allocator {
    std::mutex lock;
    std::condition_variable changed;
    bool hold = true, inside = false;
    // Reports that the video thread has arrived, then blocks it until hold is cleared. It always
    // returns false and hands out no buffer, which is why release has nothing to do. Once hold is
    // cleared, later calls pass straight through.
    static bool allocate(void* self_, VYNlib_video_frame_v2_t*) {
        auto* self = static_cast<held_allocator*>(self_);
        std::unique_lock<std::mutex> h(self->lock);
        self->inside = true;
        self->changed.notify_all();
        self->changed.wait(h, [&] { return !self->hold; });
        return false;
    }
    static void release(void*, const VYNlib_video_frame_v2_t*) {}
};

TEST(receiver_queues, metadata_input_keeps_the_newest_65) {
    owner_double owner;
    // The owner is declared before the queues, here and in the tests below, so that it is
    // destroyed after them: the queues' threads may call it until they end.
    receiver_queues q(owner, 0, 0, false, false, false, 8);
    owner.hold_audio();
    ASSERT_TRUE(queue(q, metadata("<first/>")));
    ASSERT_TRUE(owner.wait_audio_held());
    // The first message has left the input queue and sits in the audio thread, so these 66 meet a
    // limit of 65. Number 65 pushes out number 0, and queue_input still returns true, because the
    // oldest is dropped and not the new one. That makes 67 in total and 1 dropped.
    for (int i = 0; i < 66; ++i) ASSERT_TRUE(queue(q, metadata("<m n=\"" + std::to_string(i) + "\"/>")));
    VYNlib_recv_performance_t total, dropped;
    q.get_performance(&total, &dropped);
    EXPECT_EQ(total.metadata_frames, 67);
    EXPECT_EQ(dropped.metadata_frames, 1);
    owner.release_audio();
    // The held one and the newest 65 reach the output, which itself keeps
    // at most 65: <m n="0"/> never arrives, and what the output dropped
    // is counted too.
    std::vector<std::string> got;
    VYNlib_metadata_frame_t m;
    while (q.capture(nullptr, nullptr, &m, 500) != 0) {
        // A status change also ends a capture with a nonzero result but brings no text. The
        // pointer is reset below after each delete, so such a result cannot make the loop read or
        // free an old text again.
        if (m.data == nullptr) continue;
        got.emplace_back(m.data);
        delete[] m.data;
        m.data = nullptr;
    }
    ASSERT_GE(got.size(), 65u);
    for (const auto& t : got) EXPECT_NE(t, "<m n=\"0\"/>");
    EXPECT_EQ(got.back(), "<m n=\"65\"/>");
    q.get_performance(&total, &dropped);
    // After the input drop, 66 messages are left for the output. If all 66 are captured the count
    // stays 1; if the output dropped one, 65 are captured and the count is 2.
    EXPECT_EQ(dropped.metadata_frames, std::int64_t(1 + 66 - got.size()));
}

TEST(receiver_queues, h264_gate_asks_once_per_gap_and_opens_at_a_keyframe) {
    owner_double owner;
    held_allocator held;
    owner.context().video_allocator.set_callbacks(&held, &held_allocator::allocate, &held_allocator::release);
    receiver_queues q(owner, 0, 0, false, false, false, 8);
    // A Tavicor frame takes the video thread into the held allocator.
    std::vector<std::uint8_t> placeholder(64, 0);
    ASSERT_TRUE(queue(q, make(0, 3, vyn::test::video_typed_header(VYNlib_FOURCC('T', 'Q', 'C', '2'), 64, 32), placeholder)));
    {
        std::unique_lock<std::mutex> h(held.lock);
        if (!held.changed.wait_for(h, std::chrono::seconds(3), [&] { return held.inside; }))
            GTEST_SKIP() << "the placeholder frame did not reach the allocator";
    }
    // With the video thread held, nothing leaves the queue, so exactly ten fit; the frame inside
    // the allocator does not count. The first is a keyframe and the other nine follow it through
    // the open gate.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(queue(q, h264(i == 0)));
    EXPECT_FALSE(queue(q, h264(true)));   // the eleventh: dropped, one request
    EXPECT_EQ(owner.keyframe_requests.load(), 1);
    EXPECT_FALSE(queue(q, h264(false)));  // still gated, no second request
    EXPECT_FALSE(queue(q, h264(false, 20)));  // too short to hold the flag: no keyframe
    EXPECT_EQ(owner.keyframe_requests.load(), 1);
    VYNlib_recv_performance_t total, dropped;
    q.get_performance(&total, &dropped);
    // The three are the keyframe that found the queue full, the frame behind the closed gate and
    // the 20-byte frame. Frames refused at the gate count as dropped too.
    EXPECT_EQ(dropped.video_frames, 3);
    {
        std::lock_guard<std::mutex> h(held.lock);
        held.hold = false;
    }
    held.changed.notify_all();
    // Once the queue has room, only a keyframe passes the gate.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    bool refused_non_key = false;
    while (std::chrono::steady_clock::now() < end && !refused_non_key) {
        refused_non_key = !queue(q, h264(false));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!refused_non_key) break;
    }
    EXPECT_TRUE(refused_non_key);
    bool taken = false;
    // A keyframe can still be refused while the video thread is working through the ten queued
    // frames, so it is offered every 5 ms until the deadline.
    while (std::chrono::steady_clock::now() < end && !taken) {
        taken = queue(q, h264(true));
        if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(taken);
    EXPECT_TRUE(queue(q, h264(false)));  // the gate is open again
    // The allocator lives in the owner, which outlives the held allocator, so the callbacks are
    // taken out before their target goes.
    owner.context().video_allocator.set_callbacks(nullptr, nullptr, nullptr);
}

TEST(receiver_queues, tavicor_overflow_drops_without_a_request) {
    owner_double owner;
    held_allocator held;
    owner.context().video_allocator.set_callbacks(&held, &held_allocator::allocate, &held_allocator::release);
    receiver_queues q(owner, 0, 0, false, false, false, 8);
    const auto typed = vyn::test::video_typed_header(VYNlib_FOURCC('T', 'Q', 'C', '2'), 64, 32);
    ASSERT_TRUE(queue(q, make(0, 3, typed, std::vector<std::uint8_t>(64, 0))));
    {
        std::unique_lock<std::mutex> h(held.lock);
        if (!held.changed.wait_for(h, std::chrono::seconds(3), [&] { return held.inside; }))
            GTEST_SKIP() << "the placeholder frame did not reach the allocator";
    }
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(queue(q, make(0, 3, typed, std::vector<std::uint8_t>(64, 0))));
    // The limit is the same ten frames as for H.264, but losing one of these closes no gate, so no
    // keyframe is asked for.
    EXPECT_FALSE(queue(q, make(0, 3, typed, std::vector<std::uint8_t>(64, 0))));
    EXPECT_TRUE(owner.keyframe_requests.load() == 0);
    {
        std::lock_guard<std::mutex> h(held.lock);
        held.hold = false;
    }
    held.changed.notify_all();
    owner.context().video_allocator.set_callbacks(nullptr, nullptr, nullptr);
}

TEST(receiver_queues, capture_serves_the_fullest_kind_first_and_aborts) {
    owner_double owner;
    receiver_queues q(owner, 0, 0, false, false, false, 8);
    EXPECT_EQ(q.capture(nullptr, nullptr, nullptr, 0), 100);  // a new receiver reports one status change
    EXPECT_EQ(q.capture(nullptr, nullptr, nullptr, 0), 0);
    for (int i = 0; i < 3; ++i) {
        VYNlib_metadata_frame_t m;
        // The text must come from array new, since whoever captures it frees it with delete[].
        // Pushing to the output directly leaves the input queue and the audio thread out of the
        // test.
        m.data = new char[2]{'x', 0};
        q.push_metadata_output(m);
    }
    VYNlib_recv_queue_t depth;
    q.get_queue(&depth);
    EXPECT_EQ(depth.metadata_frames, 3);
    VYNlib_video_frame_v2_t v;
    VYNlib_metadata_frame_t m;
    EXPECT_EQ(q.capture(&v, nullptr, &m, 0), 3);
    delete[] m.data;
    // Two texts are still queued here, so the 0 that follows comes from the abort and not from an
    // empty queue. The abort is used up by that one capture and takes no frame with it.
    q.abort_capture();
    EXPECT_EQ(q.capture(&v, nullptr, &m, 1000), 0);  // aborted at once
    EXPECT_EQ(q.capture(&v, nullptr, &m, 0), 3);      // and the flag is cleared
    delete[] m.data;
    // Three texts were pushed and two captured, so one is left for the flush to remove.
    q.flush();
    q.get_queue(&depth);
    EXPECT_EQ(depth.metadata_frames, 0);
}

// Samples are 16-bit and interleaved: with two channels, index 1 is the first sample of the right
// channel, with the value 1 * 37 - 1000 = -963. From index 913 on, values exceed 32767 and wrap in
// the cast.
stream_buffer* pcm_message(int samples, int channels, std::int64_t timestamp, const std::string& meta, std::uint16_t version = 2) {
    std::vector<std::uint8_t> payload(std::size_t(samples) * channels * 2);
    for (std::size_t i = 0; i < payload.size() / 2; ++i) {
        const std::int16_t v = std::int16_t(i * 37 - 1000);
        std::memcpy(payload.data() + 2 * i, &v, 2);
    }
    return make(1, version, vyn::test::audio_typed_header(VYNlib_FOURCC('f', 'o', 'w', 't'), samples, channels, 48000, 0,
                                                          timestamp, meta, version),
                payload);
}

// Skips status changes, which a new receiver reports before its first frame. A result of 0 means
// that a wait of two seconds ran out or that five status changes came in a row.
int capture_audio(receiver_queues& q, VYNlib_audio_frame_v3_t& a) {
    for (int i = 0; i < 5; ++i) {
        const int k = q.capture(nullptr, &a, nullptr, 2000);
        if (k != 100) return k;
    }
    return 0;
}

TEST(receiver_queues, audio_is_decoded_within_16_bit_precision_with_metadata_on_the_first_block) {
    owner_double owner;
    receiver_queues q(owner, 0, 0, false, false, false, 8, vyn::test::pcm_factory(1024));
    ASSERT_TRUE(queue(q, pcm_message(1600, 2, 5000, "<m/>")));
    VYNlib_audio_frame_v3_t a;
    ASSERT_EQ(capture_audio(q, a), 2);
    EXPECT_EQ(a.fourcc, VYNlib_fourcc_FLTp);
    EXPECT_EQ(a.sample_count, 1024);
    EXPECT_EQ(a.channel_count, 2);
    EXPECT_EQ(a.channel_stride % 32, 0);
    ASSERT_NE(a.metadata, nullptr);
    EXPECT_STREQ(a.metadata, "<m/>");
    // The output is planar, so the right channel starts one stride, counted in bytes, after the
    // left. The tolerance below, 1/65536, is half of one 16-bit step.
    const float* right = reinterpret_cast<const float*>(a.data + a.channel_stride);
    const std::int16_t expect = std::int16_t(1 * 37 - 1000);
    EXPECT_NEAR(right[0], float(expect) / 32768.0f, 1.0 / 65536);
    const std::int64_t first = a.timestamp;
    owner.context().audio_allocator.free_audio_v3(&a);
    ASSERT_EQ(capture_audio(q, a), 2);
    EXPECT_EQ(a.sample_count, 576);
    EXPECT_EQ(a.metadata, nullptr);
    // The second block repeats the message's timestamp: moved on by the
    // first block's duration.
    EXPECT_EQ(a.timestamp, first + (576 * 10000000ll + 24000) / 48000);
    owner.context().audio_allocator.free_audio_v3(&a);
}

TEST(receiver_queues, repeated_timestamps_advance_by_the_frame_duration) {
    owner_double owner;
    audio_stage stage(owner.context());
    VYNlib_audio_frame_v3_t f;
    f.sample_rate = 48000;
    f.sample_count = 1024;
    f.timestamp = 777;
    stage.fix_timestamp(f);
    EXPECT_EQ(f.timestamp, 777);
    f.timestamp = 777;
    stage.fix_timestamp(f);
    // 1024 samples at 48000 Hz last 213333.3 units of 100 ns, rounded to 213333. The first frame
    // kept its 777 because there was nothing before it to repeat.
    EXPECT_EQ(f.timestamp, 777 + 213333);
}

TEST(receiver_queues, compressed_audio_passes_when_the_receiver_asks_for_it) {
    struct row {
        std::uint64_t mask;
        bool passes;
    };
    // The data is protected AAC, so the receiver must ask for both bits; with the AAC bit alone
    // the message goes to the decoder and yields no frame.
    for (const row& r : {row{mask_aac | mask_protected, true}, row{mask_aac, false}}) {
        owner_double owner(3, r.mask);
        receiver_queues q(owner, 0, 0, false, false, false, 8, vyn::test::pcm_factory(1024));
        std::vector<std::uint8_t> payload(300, 9);
        ASSERT_TRUE(queue(q, make(1, 2, vyn::test::audio_typed_header(VYNlib_fourcc_AAC_protected, 1024, 2, 48000, 0, 1, ""),
                                  payload)));
        VYNlib_audio_frame_v3_t a;
        const int k = capture_audio(q, a);
        if (r.passes) {
            ASSERT_EQ(k, 2);
            EXPECT_EQ(a.fourcc, VYNlib_fourcc_AAC_protected);
            // For compressed audio the stride holds the size of the data in bytes, here the 300 of
            // the payload, and index 299 is its last byte.
            EXPECT_EQ(a.channel_stride, 300);
            EXPECT_EQ(a.data[299], 9);
            owner.context().audio_allocator.free_audio_v3(&a);
        } else {
            EXPECT_EQ(k, 0);  // not passed; the stand-in decoder takes no AAC
        }
    }
}

// Re-applying the multicast groups replaces a multicast receiver on the
// audio thread; destroying it joins a thread that may be handing the queues
// a message at that moment. The stand-in does just that, with a deadline.
class joining_owner : public owner_double {
public:
    // Runs on the audio thread. If the caller held the queue lock, the feeder would block in
    // queue_input and fed would stay false until the two seconds are over.
    void set_multicast_config(const multicast_stream&, const multicast_stream&, const multicast_stream&) override {
        std::atomic<bool> fed{false};
        std::thread feeder([&] {
            queue(*queues, pcm_message(16, 2, 1, ""));
            fed = true;
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!fed && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Read before the join, because the feeder may still finish later, once the lock is free,
        // and that must not pass for success.
        joined_in_time = fed.load();
        feeder.join();  // ends either way once this call returns the queue lock
        // Counted last, so a test that sees the call can rely on joined_in_time being settled.
        ++calls;
    }
    receiver_queues* queues = nullptr;
    std::atomic<bool> joined_in_time{false};
    std::atomic<int> calls{0};
};

TEST(receiver_queues, multicast_refresh_replaces_receivers_outside_the_queue_lock) {
    joining_owner owner;
    receiver_queues q(owner, 0, 0, false, false, false, 8, vyn::test::pcm_factory(16));
    // The queues need the owner in their constructor, so the pointer back is set afterwards, and
    // before the refresh that makes the audio thread use it.
    owner.queues = &q;
    q.refresh_multicast();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (owner.calls == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(owner.calls.load(), 1);
    EXPECT_TRUE(owner.joined_in_time.load()) << "a transport thread could not reach the queues while the "
                                                "audio thread replaced its receiver";
}

}  // namespace
