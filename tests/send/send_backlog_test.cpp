// A lagging receiver's send queue: video gives way before the receiver is
// cut off, audio never does, and only a queue that stays over its limit
// (or grows past a hard bound) cuts the receiver.
#include "send/server/send_backlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sender_test_messages.h"

namespace {

using vyn::reference::buffer_item;
using vyn::reference::send::send_backlog;
using vyn::test::message_ptr;
using clock_type = send_backlog::clock;
using namespace std::chrono_literals;

// One queue with its policy; entries are named by a letter each:
// 'T' a frame that decodes on its own, 'K' a long-GOP keyframe, 'P' a
// long-GOP frame that depends on earlier ones, 'a' audio.
class backlog : public ::testing::Test {
protected:
    send_backlog policy;
    send_backlog::queue_type queue{32};
    clock_type::time_point t0 = clock_type::now();
    std::vector<std::uint8_t> bytes = vyn::test::pattern(64, 1);
    int pushed_ = 0;
    std::vector<message_ptr> messages;

    ~backlog() override {
        queue.for_each([](buffer_item* e) {
            if (e) e->release();
        });
    }
    // A window already open, on a LAN.
    void SetUp() override { policy.opened(t0 - 10s, 0us); }

    buffer_item* entry(char kind) {
        message_ptr m = kind == 'a' ? vyn::test::audio_message(bytes) : vyn::test::video_over({&bytes});
        if (kind == 'K' || kind == 'P') *m->flag(vyn::reference::compressed) = 1;
        *m->flag(vyn::reference::keyframe) = kind != 'P';
        buffer_item* e = buffer_item::make(m.get());
        // The kind and the push number, to be read back (the policy never reads this field).
        e->quality_timestamp = std::int64_t(kind) << 32 | ++pushed_;
        messages.push_back(std::move(m));
        return e;
    }
    // Pushes each named entry at time `at`; what was dropped is released.
    send_backlog::verdict push(const std::string& kinds, clock_type::time_point at, int* dropped = nullptr) {
        send_backlog::verdict last;
        for (char k : kinds) {
            std::vector<buffer_item*> gone;
            const send_backlog::verdict v = policy.push(queue, entry(k), at, gone);
            last.cut |= v.cut;
            last.want_keyframe |= v.want_keyframe;
            if (dropped) *dropped += int(gone.size());
            for (buffer_item* e : gone) e->release();
        }
        return last;
    }
    send_backlog::verdict pop(clock_type::time_point at) {
        buffer_item* e = queue.front();
        queue.pop_front();
        std::vector<buffer_item*> gone;
        const send_backlog::verdict v = policy.popped(queue, *e, at, gone);
        e->release();
        for (buffer_item* g : gone) g->release();
        return v;
    }
    // What waits, as kind letters followed by push numbers: "T3 a4".
    std::string waiting() const {
        std::string out;
        queue.for_each([&](buffer_item* e) {
            const std::int64_t t = e->quality_timestamp;
            if (!out.empty()) out += ' ';
            out += char(t >> 32);
            out += std::to_string(std::int32_t(t));
        });
        return out;
    }
    std::string kinds() const {
        std::string out;
        queue.for_each([&](buffer_item* e) { out += char(e->quality_timestamp >> 32); });
        return out;
    }
};

TEST_F(backlog, OlderFramesGiveWayAndAudioStays) {
    // A receiver that reads nothing for a moment: past 8 frames waiting,
    // the oldest goes; every audio entry stays and nothing is cut.
    std::string kinds_pushed;
    for (int i = 0; i < 12; ++i) kinds_pushed += "Ta";
    const auto v = push(kinds_pushed, t0);
    EXPECT_FALSE(v.cut);
    EXPECT_FALSE(v.want_keyframe);
    EXPECT_EQ(policy.queued_video(), send_backlog::video_limit);
    EXPECT_EQ(waiting(), "a2 a4 a6 a8 T9 a10 T11 a12 T13 a14 T15 a16 T17 a18 T19 a20 T21 a22 T23 a24");
}

TEST_F(backlog, LongGopVideoGoesUpToTheNextKeyframe) {
    struct row {
        const char* pushed;
        const char* waits;  // kinds left, in order
        bool asks_keyframe;
    };
    const row rows[] = {
        // No later keyframe: all long-GOP video goes, and what follows
        // until a keyframe; then the keyframe and its followers are kept.
        {"KaPPPPPPPP", "a", true},
        {"KaPPPPPPPPPaPKP", "aaKP", true},
        // A later keyframe waits: only what comes before it goes.
        {"KPPPKPPPP", "KPPPP", false},
        {"KPPPPPPPK", "K", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.pushed);
        send_backlog fresh;
        fresh.opened(t0 - 10s, 0us);
        policy = fresh;
        queue.for_each([](buffer_item* e) { e->release(); });
        queue.clear();
        const auto v = push(r.pushed, t0);
        EXPECT_EQ(kinds(), r.waits);
        EXPECT_EQ(v.want_keyframe, r.asks_keyframe);
        EXPECT_FALSE(v.cut);
        int video = 0;
        for (char k : kinds()) video += k != 'a';
        EXPECT_EQ(policy.queued_video(), video);
    }
}

TEST_F(backlog, CutOnlyWhenTheQueueStaysOverTheLimit) {
    // 18 entries: over the limit from the 17th on, but not yet for long.
    EXPECT_FALSE(push(std::string(18, 'a'), t0).cut);
    // Under the limit for a moment: the time over starts again.
    pop(t0 + 1s);
    pop(t0 + 1s);
    EXPECT_FALSE(push("aa", t0 + 1s).cut);
    // Drained as fast as it fills, never under the limit: 2 s over (on a
    // LAN) cut the receiver, on a push or on a pop.
    for (auto t = 1100ms; t < 3s; t += 100ms) {
        EXPECT_FALSE(pop(t0 + t).cut) << t.count();
        EXPECT_FALSE(push("a", t0 + t).cut) << t.count();
    }
    EXPECT_TRUE(pop(t0 + 3s).cut);
    EXPECT_TRUE(push("a", t0 + 3s).cut);
}

TEST_F(backlog, ReceiverThatTakesNothingIsCutThoughItsQueueStaysShort) {
    // Video only: dropping older frames keeps the queue at 8 entries, but
    // nothing leaves it.
    for (auto t = 0ms; t < 2s; t += 16ms) EXPECT_FALSE(push("T", t0 + t).cut) << t.count();
    EXPECT_TRUE(push("T", t0 + 2s).cut);
    // One entry taken off is progress.
    pop(t0 + 2s);
    EXPECT_FALSE(push("T", t0 + 3s).cut);
}

TEST_F(backlog, HardBoundCutsAtOnce) {
    EXPECT_FALSE(push(std::string(send_backlog::hard_limit - 1, 'a'), t0).cut);
    EXPECT_TRUE(push("a", t0).cut);
}

TEST_F(backlog, StopEntryAlwaysGoesOn) {
    push(std::string(send_backlog::hard_limit, 'a'), t0);
    std::vector<buffer_item*> gone;
    const auto v = policy.push(queue, nullptr, t0 + 1h, gone);
    EXPECT_FALSE(v.cut);
    EXPECT_TRUE(gone.empty());
    EXPECT_EQ(queue.size(), send_backlog::hard_limit + 1);
    // Taken back off, so the fixture does not release it.
    send_backlog::queue_type rest{32};
    queue.for_each([&](buffer_item* e) {
        if (e) rest.push_back(e);
    });
    queue.clear();
    rest.for_each([&](buffer_item* e) { queue.push_back(e); });
}

TEST_F(backlog, WindowStillOpeningOverALongPath) {
    // Opened just now over 200 ms: the window opens over 1 s + 10 round
    // trips, and the queue may stay over its limit for 2 s + 5 round trips.
    policy = send_backlog{};
    policy.opened(t0, 200ms);
    int dropped = 0;
    std::string frames;
    for (int i = 0; i < 60; ++i) frames += "Ta";
    // A second of frames that the path cannot take yet: up to 48 frames
    // wait, and the queue is over its limit without being cut.
    EXPECT_FALSE(push(frames, t0, &dropped).cut);
    EXPECT_EQ(policy.queued_video(), send_backlog::opening_video_limit);
    EXPECT_EQ(dropped, 60 - send_backlog::opening_video_limit);
    EXPECT_FALSE(push("a", t0 + 3s - 1ms).cut);
    // Popped while the window opens: however much waits, nothing is dropped.
    for (int i = 0; i < 40; ++i) EXPECT_FALSE(pop(t0 + 1s).drop);
    EXPECT_FALSE(push("a", t0 + 2999ms).cut);
    EXPECT_TRUE(push("a", t0 + 3s).cut);
}

TEST_F(backlog, LagAfterTheWindowOpenedDropsVideoOnPop) {
    // Three frames always waiting behind the popped one: the 69th pop is
    // the first dropped, as the smoothed lag passes 1.5.
    push("TTTT", t0);
    for (int pop_number = 1; pop_number <= 69; ++pop_number) {
        const auto v = pop(t0);
        ASSERT_EQ(v.drop, pop_number == 69) << pop_number;
        push("T", t0);
    }
}

TEST_F(backlog, DroppedLongGopFrameTakesItsFollowersAlong) {
    // A receiver that stayed 8 frames behind for a second: the smoothed lag
    // is well over 1.5, so popped video is dropped for a while yet.
    push("TTTTTTTT", t0);
    for (int i = 0; i < 60; ++i) {
        pop(t0);
        push("T", t0);
    }
    while (!queue.empty()) pop(t0);
    ASSERT_GT(policy.average(), 3.0f);
    // Dropped on pop: what depends on it goes too, up to the next keyframe
    // waiting.
    push("PPaKP", t0);
    auto v = pop(t0);
    EXPECT_TRUE(v.drop);
    EXPECT_FALSE(v.want_keyframe);
    EXPECT_EQ(kinds(), "aKP");
    EXPECT_FALSE(pop(t0).drop);  // audio
    // The keyframe is dropped too; none waits, so one is asked for.
    v = pop(t0);
    EXPECT_TRUE(v.drop);
    EXPECT_TRUE(v.want_keyframe);
    EXPECT_EQ(kinds(), "");
    EXPECT_EQ(policy.queued_video(), 0);
    // Until a keyframe comes, dependent frames are not even queued.
    push("PPKP", t0);
    EXPECT_EQ(kinds(), "KP");
}

}  // namespace
