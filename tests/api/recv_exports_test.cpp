/*
 * Exercises the receiver's exported functions: which create records are accepted, what null
 * handles give, how long captures wait and what reaches the sender. Two tests cast the handle to
 * its receiver_wrapper and read the settings from the context; others connect to a raw_sender_peer
 * in the same process and check what crosses the connection. A new receiver queues events of its
 * own, so tests that expect a certain capture result over such a connection first empty the queue
 * with drain_events. Names and metadata handed out are given back before the receiver they came
 * from is destroyed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "api/recv_create.h"
#include "recv/receiver/receiver_context.h"
#include "recv/receiver/receiver_wrapper.h"
#include "support/raw_sender_peer.h"
#include "vyn.h"
#include "support/private_network.h"

// Senders announce themselves and receivers browse: this program stays off the real network.
[[maybe_unused]] static const bool in_private_network = vyn::test::use_private_network();

using clock_type = std::chrono::steady_clock;
using vyn::test::raw_sender_peer;

namespace {

// Checks each number twice: through translate_output_format, which shows the settings it stands
// for, and through the five create calls, which must accept or refuse it alike.
TEST(recv_exports, output_format_table) {
    struct row {
        int format;
        bool valid;
        std::uint32_t color, alpha;
        bool high, unrestricted;
        std::uint32_t level, audio_level;
    };
    // Refused numbers sit right beside accepted ones: 4 after 3, 99 and 102 around 100 and 101,
    // 299 before 300 and 316 after 315, with 306 as a gap inside the range. Their remaining
    // columns are fillers and are not compared, since the translation is empty.
    const row rows[] = {
        {0, true, 2, 1, false, false, 0, 0},   {1, true, 0, 1, false, false, 0, 0},
        {2, true, 4, 3, false, false, 0, 0},   {3, true, 0, 3, false, false, 0, 0},
        {100, true, 0, 0, false, true, 0, 0},  {101, true, 8, 8, true, true, 0, 0},
        {300, true, 0, 0, false, true, 1, 0},  {304, true, 0, 0, false, true, 3, 3},
        {305, true, 0, 0, false, true, 4, 4},  {308, true, 0, 0, false, true, 5, 5},
        {309, true, 8, 8, true, true, 2, 0},   {314, true, 8, 8, true, true, 6, 0},
        {315, true, 0, 0, false, true, 6, 6},  {-1, false, 0, 0, false, false, 0, 0},
        {4, false, 0, 0, false, false, 0, 0},  {99, false, 0, 0, false, false, 0, 0},
        {102, false, 0, 0, false, false, 0, 0}, {299, false, 0, 0, false, false, 0, 0},
        {306, false, 0, 0, false, false, 0, 0}, {316, false, 0, 0, false, false, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.format);
        const auto t = vyn::api::translate_output_format(r.format);
        // Fatal, so the fields are compared only when the table and the translation agree that
        // there are some.
        ASSERT_EQ(t.has_value(), r.valid);
        if (t) {
            EXPECT_EQ(t->color_format, r.color);
            EXPECT_EQ(t->color_format_alpha, r.alpha);
            EXPECT_EQ(t->high_bit_depth, r.high);
            EXPECT_EQ(t->output_unrestricted, r.unrestricted);
            EXPECT_EQ(t->passthrough_level, r.level);
            EXPECT_EQ(t->audio_passthrough_level, r.audio_level);
        }
        // Every create variant refuses what the table does not hold.
        // As a C application stores the number.
        VYNlib_recv_create_v3_t v3;
        // Numbers such as -1 or 316 need not be values the enum type can hold. Copying the four
        // bytes stores them without a cast to it; the field has to be four bytes wide for this.
        std::memcpy(&v3.output_format, &r.format, 4);
        VYNlib_recv_create_v2_t v2;
        std::memcpy(&v2.output_format, &r.format, 4);
        VYNlib_recv_create_t v1;
        std::memcpy(&v1.output_format, &r.format, 4);
        // For an accepted number all five receivers exist at the same time; for a refused one the
        // array holds five nulls.
        VYNlib_recv_instance_t made[] = {VYNlib_recv_create_v4(&v3, nullptr), VYNlib_recv_create_v3(&v3),
                                         VYNlib_recv_create_v2(&v2), VYNlib_recv_create2(&v2), VYNlib_recv_create(&v1)};
        for (auto* h : made) {
            EXPECT_EQ(h != nullptr, r.valid);
            // Also called for the nulls of refused numbers, which destroy accepts.
            VYNlib_recv_destroy(h);
        }
    }
}

TEST(recv_exports, oldest_record_is_read_only_to_its_size) {
    // The version-1 record followed by bytes that would be a bandwidth of
    // -10 and fields not allowed in a newer record.
    struct {
        // The members after v1 lie behind the record in memory, where a create call that took it
        // for a newer, longer record would read on.
        VYNlib_recv_create_t v1;
        // In a newer record -10 selects metadata only, so reading too far would show up as
        // metadata_only being true below.
        std::int32_t bandwidth = -10;
        bool allow_fields = false;
    } padded;
    padded.v1.output_format = VYNlib_recv_output_UYVY_BGRA;
    // The handle points to a receiver_wrapper, and the cast opens the context that the checks
    // read.
    auto* h = static_cast<vyn::reference::recv::receiver_wrapper*>(VYNlib_recv_create(&padded.v1));
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(h->context().metadata_only);
    EXPECT_FALSE(h->context().quality_message().empty());
    VYNlib_recv_destroy(h);
}

// Creates one receiver for each bandwidth and reads the choice from its context. Here -10 means
// metadata only, 0 low quality and 10 audio only. The numbers 50 and -5 are not refused at create:
// they end with the same three flags as 100.
TEST(recv_exports, bandwidths_select_streams_and_quality) {
    struct row {
        int bandwidth;
        bool metadata_only, audio_only, low;
    };
    for (const row& r : {row{-10, true, false, false}, row{0, false, false, true}, row{10, false, true, false},
                         row{100, false, false, false}, row{50, false, false, false}, row{-5, false, false, false}}) {
        VYNlib_recv_create_v3_t s;
        std::memcpy(&s.bandwidth, &r.bandwidth, 4);
        auto* h = static_cast<vyn::reference::recv::receiver_wrapper*>(VYNlib_recv_create_v3(&s));
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->context().metadata_only, r.metadata_only) << r.bandwidth;
        EXPECT_EQ(h->context().audio_only, r.audio_only) << r.bandwidth;
        EXPECT_EQ(h->context().low_quality(), r.low) << r.bandwidth;
        // On an existing receiver 50 is refused, although create took it without complaint.
        EXPECT_FALSE(VYNlib_recv_set_bandwidth(h, 50));
        VYNlib_recv_destroy(h);
    }
}

// Passes a null handle to the exports. Those with a result must give its neutral value; for the
// ones without, the check is that the test gets to its end.
TEST(recv_exports, null_handles_give_neutral_values) {
    VYNlib_video_frame_v2_t v;
    VYNlib_audio_frame_v3_t a;
    VYNlib_metadata_frame_t m;
    // A null handle is reported as an error, which differs from the none that a timeout gives.
    EXPECT_EQ(VYNlib_recv_capture_v3(nullptr, &v, &a, &m, 0), VYNlib_frame_kind_error);
    EXPECT_EQ(VYNlib_recv_capture_v2(nullptr, nullptr, nullptr, nullptr, 10), VYNlib_frame_kind_error);
    EXPECT_EQ(VYNlib_recv_capture(nullptr, nullptr, nullptr, nullptr, 10), VYNlib_frame_kind_error);
    VYNlib_recv_performance_t total, dropped;
    // Set to something other than zero first, so that the zeros below prove the call wrote to the
    // records.
    total.video_frames = dropped.audio_frames = 9;
    VYNlib_recv_get_performance(nullptr, &total, &dropped);
    EXPECT_EQ(total.video_frames, 0);
    EXPECT_EQ(dropped.audio_frames, 0);
    VYNlib_recv_queue_t q;
    q.video_frames = 3;
    VYNlib_recv_get_queue(nullptr, &q);
    EXPECT_EQ(q.video_frames, 0);
    // Starts as a real string for the same reason: null afterwards means the call cleared it.
    const char* name = "set";
    EXPECT_FALSE(VYNlib_recv_get_source_name(nullptr, &name, 0));
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(VYNlib_recv_get_no_connections(nullptr), 0);
    VYNlib_tally_t tally;
    EXPECT_FALSE(VYNlib_recv_set_tally(nullptr, &tally));
    EXPECT_FALSE(VYNlib_recv_send_metadata(nullptr, &m));
    EXPECT_FALSE(VYNlib_recv_set_enabled_streams(nullptr, true, true, true));
    EXPECT_FALSE(VYNlib_60923545_C08E_49F0_9B56_34CCC10153D1(nullptr, true, true, true));
    EXPECT_FALSE(VYNlib_recv_request_keyframe(nullptr));
    EXPECT_FALSE(VYNlib_recv_set_bandwidth(nullptr, 0));
    VYNlib_recv_connect(nullptr, nullptr);
    VYNlib_recv_free_video(nullptr, nullptr);
    VYNlib_recv_free_video_v2(nullptr, &v);
    VYNlib_recv_free_audio(nullptr, nullptr);
    VYNlib_recv_free_audio_v2(nullptr, nullptr);
    VYNlib_recv_free_audio_v3(nullptr, &a);
    VYNlib_recv_free_metadata(nullptr, nullptr);
    VYNlib_recv_free_string(nullptr, nullptr);
    VYNlib_recv_clear_connection_metadata(nullptr);
    VYNlib_recv_add_connection_metadata(nullptr, &m);
    VYNlib_recv_set_video_allocator(nullptr, nullptr, nullptr, nullptr);
    VYNlib_recv_set_audio_allocator(nullptr, nullptr, nullptr, nullptr);
    VYNlib_recv_destroy(nullptr);
}

// Follows one change of source through the two ways to learn of it, the name query and capture.
// Each reports it once, and asking one does not use up the report of the other.
TEST(recv_exports, source_name_changes_are_reported_once) {
    VYNlib_recv_instance_t h = VYNlib_recv_create_v3(nullptr);
    ASSERT_NE(h, nullptr);
    const char* name = nullptr;
    // Created without a source, so there is no change to report yet.
    EXPECT_FALSE(VYNlib_recv_get_source_name(h, &name, 0));
    VYNlib_source_t s;
    s.name = "HOST (nowhere)";
    VYNlib_recv_connect(h, &s);
    VYNlib_recv_connect(h, &s);  // the same name again posts nothing new
    EXPECT_TRUE(VYNlib_recv_get_source_name(h, &name, 0));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "HOST (nowhere)");
    VYNlib_recv_free_string(h, name);
    EXPECT_FALSE(VYNlib_recv_get_source_name(h, nullptr, 0));
    // The name query has already told of this change, yet capture still returns it once; the next
    // call finds nothing.
    EXPECT_EQ(VYNlib_recv_capture_v3(h, nullptr, nullptr, nullptr, 0), VYNlib_frame_kind_source_change);
    EXPECT_EQ(VYNlib_recv_capture_v3(h, nullptr, nullptr, nullptr, 0), VYNlib_frame_kind_none);
    VYNlib_recv_connect(h, nullptr);
    // Dropping the source is a change too. The call returns true with a null name, so the return
    // value and not the pointer tells whether something changed.
    EXPECT_TRUE(VYNlib_recv_get_source_name(h, &name, 0));
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(VYNlib_recv_capture_v3(h, nullptr, nullptr, nullptr, 0), VYNlib_frame_kind_source_change);
    // A waiting call returns at the change.
    std::thread later([h] {
        // The pause gives the main thread time to enter its wait. Should the change come first,
        // the query finds it pending and returns true as well.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        VYNlib_source_t other;
        other.name = "OTHER (x)";
        VYNlib_recv_connect(h, &other);
    });
    // With the largest timeout it is the change that ends the wait. No name is asked for, so there
    // is no string to free.
    EXPECT_TRUE(VYNlib_recv_get_source_name(h, nullptr, 0xFFFFFFFFu));
    // The thread uses the handle, so it must have ended before destroy.
    later.join();
    VYNlib_recv_destroy(h);
}

// Drops the events a new receiver reports first (source change, status).
void drain_events(VYNlib_recv_instance_t h) {
    // With a timeout of 0 the calls do not wait, and with null records there is no frame to free.
    // The loop ends at the first result of another kind and after four calls at the latest.
    for (int i = 0; i < 4; ++i) {
        const auto k = VYNlib_recv_capture_v3(h, nullptr, nullptr, nullptr, 0);
        if (k != VYNlib_frame_kind_source_change && k != VYNlib_frame_kind_status_change) break;
    }
}

// Measures capture with a live connection, with an address where nobody answers, and with a source
// name that has no URL.
TEST(recv_exports, capture_timeouts_hold_in_every_state) {
    raw_sender_peer peer;
    std::uint16_t down_port;
    {
        // The inner peer lends its port number and is gone at the end of the block, which leaves a
        // port without a listener.
        raw_sender_peer gone;
        down_port = gone.port();
    }
    const std::string up = peer.url(), down = "127.0.0.1:" + std::to_string(down_port);
    struct state {
        const char* what;
        const char* name;
        std::string url;
    };
    const state states[] = {{"connected", nullptr, up}, {"connecting", nullptr, down}, {"no receiver", "NONE (x)", ""}};
    for (const auto& st : states) {
        SCOPED_TRACE(st.what);
        VYNlib_recv_create_v3_t s;
        s.source.name = st.name;
        // An empty URL becomes null, so the receiver has just the name to go by.
        s.source.url = st.url.empty() ? nullptr : st.url.c_str();
        VYNlib_recv_instance_t h = VYNlib_recv_create_v3(&s);
        ASSERT_NE(h, nullptr);
        if (st.url == up) {
            ASSERT_TRUE(peer.accept());
        }
        // Gives the first events time to be queued. One arriving after the drain would end a timed
        // capture early with a result other than none.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        drain_events(h);
        for (std::uint32_t timeout : {0u, 10u, 100u, 1000u}) {
            VYNlib_video_frame_v2_t v;
            VYNlib_audio_frame_v3_t a;
            VYNlib_metadata_frame_t m;
            const auto start = clock_type::now();
            EXPECT_EQ(VYNlib_recv_capture_v3(h, &v, &a, &m, timeout), VYNlib_frame_kind_none) << timeout;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
            // The elapsed time is cut to whole milliseconds, so returning even slightly early
            // fails. For a timeout of 100 the accepted range is 100 to 249.
            EXPECT_GE(ms, std::int64_t(timeout)) << timeout;
            EXPECT_LT(ms, std::int64_t(timeout) + 150) << timeout;
        }
        if (st.url == up) {
            // A waiting capture returns as soon as something is queued.
            std::thread send([&peer] {
                // Sent 100 ms after the thread starts, when the capture is normally waiting
                // already; the limit of 600 ms below leaves about half a second for delivery.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                peer.send_metadata("<now/>");
            });
            VYNlib_metadata_frame_t m;
            const auto start = clock_type::now();
            EXPECT_EQ(VYNlib_recv_capture_v3(h, nullptr, nullptr, &m, 0xFFFFFFFFu), VYNlib_frame_kind_metadata);
            EXPECT_LT(clock_type::now() - start, std::chrono::milliseconds(600));
            send.join();
            EXPECT_STREQ(m.data, "<now/>");
            VYNlib_recv_free_metadata(h, &m);
        }
        VYNlib_recv_destroy(h);
    }
}

TEST(recv_exports, version_one_capture_fills_the_metadata_record_as_version_two) {
    raw_sender_peer peer;
    VYNlib_recv_create_t s;
    const std::string url = peer.url();
    s.source.url = url.c_str();
    VYNlib_recv_instance_t h = VYNlib_recv_create(&s);
    ASSERT_TRUE(peer.accept());
    // The tally text shows the connection is up, so the events it brings can be drained before the
    // metadata is sent.
    ASSERT_TRUE(peer.wait_for_text("<vyn_tally "));
    drain_events(h);
    ASSERT_TRUE(peer.send_metadata("<one/>", 42));
    VYNlib_metadata_frame_t m;
    EXPECT_EQ(VYNlib_recv_capture(h, nullptr, nullptr, &m, 3000), VYNlib_frame_kind_metadata);
    EXPECT_STREQ(m.data, "<one/>");
    // The length includes the terminating zero: six characters and one more make 7.
    EXPECT_EQ(m.length, 7);
    EXPECT_EQ(m.timecode, 42);
    VYNlib_recv_free_metadata(h, &m);
    VYNlib_recv_destroy(h);
}

// Makes each kind of call that talks to the sender and compares the resulting texts, in order,
// with a fixed list.
TEST(recv_exports, talks_back_to_the_sender) {
    raw_sender_peer peer;
    VYNlib_recv_create_v3_t s;
    const std::string url = peer.url();
    s.source.url = url.c_str();
    VYNlib_recv_instance_t h = VYNlib_recv_create_v3(&s);
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(peer.wait_for_text("<vyn_tally "));
    VYNlib_metadata_frame_t bad;
    bad.data = const_cast<char*>("<not closed");
    EXPECT_FALSE(VYNlib_recv_send_metadata(h, &bad));
    VYNlib_metadata_frame_t good;
    good.data = const_cast<char*>("<hello/>");
    EXPECT_TRUE(VYNlib_recv_send_metadata(h, &good));
    VYNlib_tally_t t;
    t.on_preview = true;
    EXPECT_TRUE(VYNlib_recv_set_tally(h, &t));
    EXPECT_TRUE(VYNlib_recv_request_keyframe(h));
    EXPECT_TRUE(VYNlib_recv_set_enabled_streams(h, false, true, true));
    // The same streams again change nothing, so the call returns false; a second text would show
    // up in the comparison below.
    EXPECT_FALSE(VYNlib_recv_set_enabled_streams(h, false, true, true));
    EXPECT_TRUE(VYNlib_recv_set_bandwidth(h, 0));
    EXPECT_FALSE(VYNlib_recv_set_bandwidth(h, 0));
    // The quality text belongs to the last accepted call, so once it is in, the texts of the
    // earlier calls are in the list too.
    ASSERT_TRUE(peer.wait_for_text("<vyn_video quality=\"low\""));
    std::vector<std::string> after;
    bool seen = false;
    for (const auto& text : peer.texts()) {
        // Collecting starts at the first text this test sent itself, which leaves out what the
        // receiver sent while connecting.
        if (text == "<hello/>") seen = true;
        if (seen) after.push_back(text);
    }
    // The tally set only on_preview, and the text still spells out on_program as false.
    const std::vector<std::string> expected = {
        "<hello/>",
        "<vyn_tally on_program=\"false\" on_preview=\"true\"/>",
        "<vyn_video request_keyframe=\"true\"/>",
        "<vyn_enabled_streams video=\"false\" audio=\"true\" text=\"true\" tqc_skip_block=\"true\" tqc_short_dc=\"true\"/>",
        "<vyn_video quality=\"low\" quality_timestamp=\"1\"/>",
    };
    EXPECT_EQ(after, expected);
    VYNlib_recv_destroy(h);
}

}  // namespace
