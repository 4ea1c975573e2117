#include "send/timing/send_clock.h"
#include "send/timing/send_pacing.h"

#include <gtest/gtest.h>

#include "support/fake_ticks.h"

using namespace vyn::reference::send;

namespace {

int64_t wall_base() { return 17000000000000000; }

}  // namespace

TEST(SendClock, DurationsAndConversion) {
    EXPECT_EQ(frame_duration_100ns(1001, 30000), 333667);
    EXPECT_EQ(frame_duration_100ns(1600, 48000), 333333);
    EXPECT_EQ(frame_duration_100ns(1001, 60000), 166833);
    EXPECT_EQ(frame_duration_100ns(1, 0), 0);
    EXPECT_EQ(ticks_to_100ns(149), 1);
    EXPECT_EQ(ticks_to_100ns(150), 2);
    // Large readings keep full precision.
    EXPECT_EQ(ticks_to_100ns(int64_t(9000000000000000049)), 90000000000000000);
    EXPECT_EQ(ticks_to_100ns(int64_t(9000000000000000050)), 90000000000000001);
}

TEST(SendClock, VideoGridSnapsOnTimeAndAdvancesEarlyFrames) {
    fake_ticks t;
    send_clock c(t, wall_base);
    const int64_t d = 333667;
    const int64_t first = c.next_video_timecode(d);
    EXPECT_EQ(first % d, 0);  // a multiple of the duration counted from 1970
    EXPECT_GE(first, wall_base());
    EXPECT_LT(first - wall_base(), d);
    // At the same moment: fifteen sixteenths of a frame later.
    const int64_t second = c.next_video_timecode(d);
    EXPECT_EQ(second, first + 15 * d / 16);
    // Later: the first step of the grid from the last timecode at or after now.
    t.advance(int64_t(d) * 100 * 2);
    const int64_t third = c.next_video_timecode(d);
    EXPECT_EQ(third, second + 2 * d);
    t.advance(int64_t(d) * 100);
    EXPECT_EQ(c.next_video_timecode(d), third + d);
    // Audio keeps its own grid on the same clock.
    EXPECT_EQ(c.next_audio_timecode(0), 0);
}

TEST(SendClock, RebaseContinuesGridFromLastTimecode) {
    fake_ticks t;
    send_clock c(t, wall_base);
    const int64_t d = 400000;
    c.rebase(d * 10);
    EXPECT_EQ(c.current_timecode(), d * 10);
    const int64_t a = c.next_video_timecode(d);
    EXPECT_EQ(a, d * 10);
    t.advance(d * 100);
    EXPECT_EQ(c.next_video_timecode(d), d * 11);
}

TEST(SendClock, NearestTimecodeForMetadata) {
    fake_ticks t;
    send_clock c(t, wall_base);
    EXPECT_EQ(c.nearest_timecode(), 0);  // nothing handed out yet
    const int64_t v = c.next_video_timecode(333667);
    t.advance_ms(100);
    EXPECT_EQ(c.nearest_timecode(), v);
    t.advance_ms(200);
    EXPECT_EQ(c.nearest_timecode(), c.current_timecode());
    const int64_t a = c.next_audio_timecode(1);
    EXPECT_EQ(c.nearest_timecode(), a);
    EXPECT_EQ(metadata_timecode(1234, c), 1234);
}

TEST(SendPacing, FieldsPaceAtFieldRateWithHalfDurations) {
    fake_ticks t;
    send_clock c(t, wall_base);
    locked_pacer p(t);
    video_frame f;
    f.rate_n = 30000;
    f.rate_d = 1001;
    f.frame_format = wire_field_1;
    f.timecode = INT64_MAX;
    f.timestamp = 0;
    apply_video_timing(f, true, p, c);
    EXPECT_EQ(f.timestamp, wall_base());
    const int64_t first = f.timecode;
    EXPECT_EQ(first % 166833, 0);
    f.timecode = INT64_MAX;
    apply_video_timing(f, true, p, c);  // at once: the pacer waits one field period
    ASSERT_EQ(t.sleeps.size(), 1u);
    EXPECT_EQ(t.sleeps[0], 16);  // 16.68 ms truncated
    EXPECT_EQ(p.pacer.next_due() - t.now(), 16683333 * 2 - 16000000);
}

TEST(SendPacing, PacerScheduleAtTwentyFiveFrames) {
    fake_ticks t;
    locked_pacer p(t);
    p.tick(1, 25);  // first: passes, due in 40 ms
    t.advance_ms(25);
    p.tick(1, 25);  // 15 ms early
    ASSERT_EQ(t.sleeps.size(), 1u);
    EXPECT_EQ(t.sleeps[0], 15);
    t.advance_ms(40 + 10);  // 10 ms late: passes and keeps the schedule
    p.tick(1, 25);
    EXPECT_EQ(t.sleeps.size(), 1u);
    EXPECT_EQ(p.pacer.next_due() - t.now(), 30000000);
    t.advance_ms(30 + 20);  // 20 ms late: restarts from now
    p.tick(1, 25);
    EXPECT_EQ(p.pacer.next_due() - t.now(), 40000000);
    // 0.5 fps is paced once a second.
    locked_pacer slow(t);
    slow.tick(2, 1);
    EXPECT_EQ(slow.pacer.next_due() - t.now(), 1000000000);
}

TEST(SendPacing, AudioTimecodeOrRebase) {
    fake_ticks t;
    send_clock c(t, wall_base);
    locked_pacer p(t);
    int64_t tc = INT64_MAX, ts = 5;
    apply_audio_timing(tc, ts, 1600, 48000, false, p, c);
    EXPECT_EQ(ts, 5);
    EXPECT_EQ(tc % 333333, 0);
    tc = 42;
    apply_audio_timing(tc, ts, 1600, 48000, false, p, c);
    EXPECT_EQ(c.current_timecode(), 42);  // audio re-bases the shared clock
    EXPECT_TRUE(t.sleeps.empty());
}
