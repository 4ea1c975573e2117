/*
 * Drives a whole send context through its public calls and checks what reaches a recording server
 * that stands in for the network side. Tests build a sender_under_test, hand in frames or call the
 * on_ callbacks as receivers would, then read the recorded packs, the logged server calls and the
 * status values. Time is split: pacing and keyframe lateness run on fake ticks that tests advance
 * by hand, while blocking waits use real time. Recorded messages stay held until release_all,
 * which also empties the record, so later counts start from zero only after that call. Buffers and
 * completion targets declared after the sender die before it, so tests flush, release or destroy
 * before leaving their scope.
 */
#include "send/context/send_context.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/bytes/little_endian.h"
#include "send/frame_records.h"
#include "send/recording_server.h"
#include "support/fake_ticks.h"
#include "support/private_network.h"

// Senders announce themselves and receivers browse: this program stays off the real network.
[[maybe_unused]] static const bool in_private_network = vyn::test::use_private_network();

using namespace vyn::reference;
using vyn::bytes::load_le16;
using vyn::bytes::load_le32;
using vyn::bytes::load_le64;

namespace {

// The wall clock stands still at one value in 100 ns units, so timecodes move only through the
// fake ticks and the grid.
int64_t fixed_wall() { return 16000000000000000; }

// The process id keeps source names apart when several copies of the test program run at the same
// time.
std::string unique(const std::string& base) { return base + "-" + std::to_string(getpid()); }

// Owns one context with the clock and record it works on. The options hold a pointer to the ticks
// member, so an instance must stay where it was built. A failed create leaves the context null,
// and tests assert on it before use.
struct sender_under_test {
    explicit sender_under_test(const std::string& name, bool pace = false, const char* json = nullptr) {
        options.ticks = &ticks;
        options.wall = fixed_wall;
        options.server = vyn::test::recording_factory(record);
        // The create struct only points at the name, so the string n has to live until create
        // returns.
        VYNlib_send_create_t r;
        const std::string n = unique(name);
        r.name = n.c_str();
        r.pace_video = r.pace_audio = pace;
        context = vynlib_send_context::create(&r, json, false, options);
    }
    // Held messages can still refer to frame data given to an asynchronous send, so they are let
    // go before the context is destroyed. The context is null here after a failed create or when a
    // test destroyed it itself, so destroy is also reached with null. The ticks and the record are
    // members and outlive this body.
    ~sender_under_test() {
        record->release_all();
        vynlib_send_context::destroy(context);
    }
    fake_ticks ticks;
    std::shared_ptr<vyn::test::server_record> record = std::make_shared<vyn::test::server_record>();
    send_context_options options;
    vynlib_send_context* context = nullptr;
};

// Builds packed rows of two bytes per pixel. Even bytes hold chroma that switches between 108 and
// 148 every 8 pixels, odd bytes hold luma running from 16 to 215, so the encoder gets real detail
// and the full picture yields a larger payload than its half-size proxy.
std::vector<uint8_t> uyvy_picture(int w, int h) {
    std::vector<uint8_t> p(size_t(w) * 2 * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            p[size_t(y) * w * 2 + 2 * x] = uint8_t(128 + ((x / 8) % 2 ? 20 : -20));
            p[size_t(y) * w * 2 + 2 * x + 1] = uint8_t(16 + (x + 2 * y) % 200);
        }
    return p;
}

// The last argument is the row stride for uncompressed pictures, with 0 used for tightly packed
// rows, and the packet's size in bytes for compressed ones.
VYNlib_video_frame_v2_t video(uint32_t fourcc, int w, int h, uint8_t* data, int stride) {
    return vyn::test::video_record(fourcc, w, h, data, stride);
}

// Lays out a 44-byte header followed by the payload: the coded FourCC at byte 4, the keyframe flag
// at 32, the payload size at 36 and the size of the extra data at 40. With the default payload the
// packet is 144 bytes long. A coded FourCC that does not fit the frame's own makes the sender
// refuse the packet.
std::vector<uint8_t> h264_packet(bool key, size_t payload = 100, uint32_t coded = VYNlib_fourcc_H264) {
    std::vector<uint8_t> p(44 + payload, 0x5A);
    std::memcpy(p.data() + 4, &coded, 4);
    // Bytes 24 to 31 get a fill that is neither zero nor a small number, so a test can tell that
    // the sender wrote the sequence number and the zeros after it.
    std::memset(p.data() + 24, 0xEE, 8);
    const uint32_t flags = key ? 1 : 0, size = uint32_t(payload), extra = 0;
    std::memcpy(p.data() + 32, &flags, 4);
    std::memcpy(p.data() + 36, &size, 4);
    std::memcpy(p.data() + 40, &extra, 4);
    return p;
}

// Values copied out of the wire header, so they stay readable after the message itself is
// released.
struct video_header_view {
    uint32_t fourcc;
    int32_t width, height, rate_n, rate_d, format, stream;
    int64_t timecode, timestamp;
};
// Reads little-endian fields at fixed offsets; bytes 20 to 23 and 32 to 39 are passed over. The
// last field ends at byte 56, inside the 57 bytes a video type header has.
video_header_view header_of(const stream_buffer* m) {
    const uint8_t* t = m->type_header();
    return {load_le32(t), int32_t(load_le32(t + 4)), int32_t(load_le32(t + 8)), int32_t(load_le32(t + 12)),
            int32_t(load_le32(t + 16)), int32_t(load_le32(t + 24)), int32_t(load_le32(t + 28)),
            int64_t(load_le64(t + 40)), int64_t(load_le64(t + 48))};
}

}  // namespace

TEST(SendContext, CreateNamesTheSourceAfterTheMachine) {
    // The raw string needs its own delimiter j because the JSON contains a closing parenthesis
    // followed by a quote, which would end a plain raw string early. The machine name loses its
    // parentheses and is upper-cased, leaving the only pair in the source name around the sender's
    // own name.
    sender_under_test s("ctx name", false, R"j({"vyn": {"machinename": "studio (a)"}})j");
    ASSERT_NE(s.context, nullptr);
    EXPECT_EQ(std::string(s.context->source()->name), "STUDIO A (" + unique("ctx name") + ")");
    EXPECT_EQ(s.context->source()->url, nullptr);
    EXPECT_EQ(s.context->port(), 5961);
    EXPECT_EQ(s.context->status_value("sdk-version"), "6.3.0.2");
    EXPECT_EQ(s.context->status_value("source-name"), s.context->source()->name);
    EXPECT_EQ(s.context->groups(), std::vector<std::string>{"public"});
    // What an advertiser reads through the advertiser face.
    vyn::common::sender::i_advertisable& face = *s.context;
    EXPECT_EQ(face.name(), s.context->source()->name);
    EXPECT_EQ(face.port(), 5961);
    EXPECT_EQ(face.metadata(), "");
    // Addresses are compared: the advertiser has to wait on the very monitor the context signals,
    // not on a copy.
    EXPECT_EQ(&face.monitor(), &s.context->monitor());
}

TEST(SendContext, GroupsAndSendMetadataComeFromTheSettings) {
    // The group list is split at the comma and the blank after it is dropped, giving a and b.
    // Without this setting the sender falls into the group public.
    sender_under_test s("ctx groups", false, R"({"vyn": {"groups": {"send": "a, b"}, "send": {"metadata": "<m/>"}}})");
    ASSERT_NE(s.context, nullptr);
    EXPECT_EQ(s.context->groups(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(s.context->metadata(), "<m/>");
}

TEST(SendContext, NameTooLongForTheSourceNameFailsTheCreate) {
    // 260 letters plus the process id do not fit, and create gives up before anything is handed to
    // the server.
    sender_under_test s(std::string(260, 'n'));
    EXPECT_EQ(s.context, nullptr);
    EXPECT_EQ(s.record->count(), 0u);
}

TEST(SendContext, CreateFailsWhenTheServerDoesNotRun) {
    // The first context is created only to obtain options whose server factory is tied to this
    // record. Once the record says the server is not running, a second create with the same
    // options has to return null.
    sender_under_test probe("ctx not running");
    vynlib_send_context::destroy(probe.context);
    // Cleared so that the fixture's destructor does not destroy the same context a second time.
    probe.context = nullptr;
    probe.record->running = false;
    VYNlib_send_create_t r;
    const std::string n = unique("ctx not running");
    r.name = n.c_str();
    EXPECT_EQ(vynlib_send_context::create(&r, nullptr, false, probe.options), nullptr);
}

TEST(SendContext, UyvyFrameGoesOutAsFullAndProxyMessages) {
    sender_under_test s("ctx uyvy");
    ASSERT_NE(s.context, nullptr);
    auto pic = uyvy_picture(1280, 720);
    auto f = video(VYNlib_fourcc_UYVY, 1280, 720, pic.data(), 0);
    f.timestamp = 777;
    s.context->send_video(&f, nullptr);
    auto packs = s.record->of_kind(0);
    // One picture becomes two packs: slot 0 carries the full stream's keyframe and slot 2 the
    // proxy's.
    ASSERT_EQ(packs.size(), 2u);
    EXPECT_EQ(packs[0].slot, 0);
    EXPECT_EQ(packs[1].slot, 2);
    const auto full = header_of(packs[0].message), proxy = header_of(packs[1].message);
    EXPECT_EQ(full.fourcc, VYNlib_fourcc_TQC2);
    EXPECT_EQ(full.width, 1280);
    EXPECT_EQ(full.height, 720);
    EXPECT_EQ(full.stream, 1);
    EXPECT_EQ(full.timestamp, 777);
    // One frame lasts 1001 / 30000 s, which is 333666.7 units of 100 ns and rounds to 333667.
    // Generated timecodes are multiples of that, while the caller's timestamp of 777 goes through
    // untouched.
    EXPECT_EQ(full.timecode % 333667, 0);
    EXPECT_EQ(proxy.width, 640);
    EXPECT_EQ(proxy.height, 360);
    EXPECT_EQ(proxy.stream, 0);
    EXPECT_EQ(packs[0].message->type_header_size(), 57u);
    EXPECT_EQ(*packs[0].message->flag(keyframe), 1);
    EXPECT_EQ(*packs[0].message->flag(compressed), 0);
    EXPECT_GT(packs[0].message->payload_size(), packs[1].message->payload_size());
    // The time field holds the duration of a frame, so it is the frame rate turned over: 1001 over
    // 30000.
    EXPECT_EQ(packs[0].message->time_field()->numerator, 1001u);
    EXPECT_EQ(packs[0].message->time_field()->denominator, 30000u);
    EXPECT_EQ(s.context->status_value("video-codec"), "tqc2");
    EXPECT_EQ(s.context->status_value("video-resolution"), "1280x720");
    EXPECT_EQ(s.context->status_value("video-frame-rate"), "30000/1001");
}

TEST(SendContext, SmallPictureServesAsItsOwnProxyAndInterleavedSplitsIntoFields) {
    sender_under_test s("ctx fields");
    ASSERT_NE(s.context, nullptr);
    auto pic = uyvy_picture(640, 480);
    auto f = video(VYNlib_fourcc_UYVY, 640, 480, pic.data(), 0);
    s.context->send_video(&f, nullptr);
    auto packs = s.record->of_kind(0);
    ASSERT_EQ(packs.size(), 2u);
    EXPECT_EQ(packs[0].message, packs[1].message);  // the full message fills both slots
    // Empties the record, so the four packs counted next belong to the interleaved frame alone.
    s.record->release_all();

    f.field_format = VYNlib_field_format_interleaved;
    f.timecode = 10000000;
    s.context->send_video(&f, nullptr);
    packs = s.record->of_kind(0);
    // Each field goes out as a full message followed by its proxy, which gives the order first
    // field, its proxy, second field, its proxy.
    ASSERT_EQ(packs.size(), 4u);
    const auto f0 = header_of(packs[0].message), p0 = header_of(packs[1].message), f1 = header_of(packs[2].message);
    EXPECT_EQ(f0.format, 1);
    EXPECT_EQ(f0.height, 240);
    EXPECT_EQ(f1.format, 2);
    // The second field is placed half a frame later: 1001 / 60000 s is 166833 units of 100 ns. A
    // field has half the lines, 240 of 480, and its proxy is marked with format 0 and runs at the
    // field rate of 60000.
    EXPECT_EQ(f1.timecode - f0.timecode, 166833);
    EXPECT_EQ(p0.format, 0);
    EXPECT_EQ(p0.rate_n, 60000);
    EXPECT_EQ(p0.height, 240);
    EXPECT_EQ(packs[0].message->time_field()->denominator, 60000u);
}

TEST(SendContext, RefusedFramesSendNothingButStillPaceAndAdvanceTheClock) {
    sender_under_test s("ctx refused", true);
    ASSERT_NE(s.context, nullptr);
    std::vector<uint8_t> small(16 * 2 * 8);
    std::vector<uint8_t> rgb(16 * 4 * 8);
    std::vector<uint8_t> wide(size_t(16386) * 2 * 2);
    // Each row breaks one rule while the buffers stay large enough for the rest. A 16-pixel row
    // needs 32 bytes in UYVY and 64 in BGRA, so strides of 31 and 63 are each one byte short.
    const VYNlib_video_frame_v2_t refused[] = {
        video(VYNlib_fourcc_UYVY, 16, 8, small.data(), 31),  // stride below the row
        video(VYNlib_fourcc_V210, 16, 8, small.data(), 0),   // unknown FourCC
        video(VYNlib_fourcc_BGRA, 16, 8, rgb.data(), 63),    // stride below the row
        video(VYNlib_fourcc_NV12, 16, 1, small.data(), 0),   // too small
        video(VYNlib_fourcc_UYVY, 16, 8, nullptr, 0),        // no data
        video(VYNlib_fourcc_UYVY, 16386, 2, wide.data(), 0), // wider than the codec codes
    };
    for (const auto& f : refused) s.context->send_video(&f, nullptr);
    EXPECT_EQ(s.record->count(), 0u);
    // Six frames at once at 30000/1001: five waits of about a frame each.
    ASSERT_EQ(s.ticks.sleeps.size(), 5u);
    // A frame lasts 33.37 ms and the sleep is cut to whole milliseconds, but the schedule keeps
    // the fraction. The waits come out as 33, 33, 34, 33 and 33: after 66 ms the third deadline,
    // at 100.1 ms, is 34.1 ms away.
    for (int64_t ms : s.ticks.sleeps) EXPECT_TRUE(ms == 33 || ms == 34) << ms;
    EXPECT_EQ(s.context->status_value("video-present"), "false");
}

TEST(SendContext, RgbAndPlanarInputIsConvertedBeforeTheEncode) {
    sender_under_test s("ctx convert");
    ASSERT_NE(s.context, nullptr);
    const int w = 1280, h = 720;
    std::vector<uint8_t> bgra(size_t(w) * 4 * h, 200), i420(size_t(w) * h * 3 / 2, 100);
    auto f = video(VYNlib_fourcc_BGRA, w, h, bgra.data(), 0);
    s.context->send_video(&f, nullptr);
    auto packs = s.record->of_kind(0);
    ASSERT_EQ(packs.size(), 2u);
    // Input with alpha takes a different codec FourCC from opaque input, and the status value has
    // to fall back to false once opaque frames follow.
    EXPECT_EQ(header_of(packs[0].message).fourcc, VYNlib_fourcc_TQC7);
    EXPECT_EQ(s.context->status_value("video-has-alpha"), "true");
    s.record->release_all();
    for (uint32_t fourcc : {VYNlib_fourcc_I420, VYNlib_fourcc_YV12, VYNlib_fourcc_NV12, VYNlib_fourcc_RGBX}) {
        // The three planar layouts all take 12 bits per pixel, so one buffer of width times height
        // times 3 / 2 serves them; RGBX needs 4 bytes per pixel and borrows the BGRA buffer.
        std::vector<uint8_t>& buffer = fourcc == VYNlib_fourcc_RGBX ? bgra : i420;
        auto g = video(fourcc, w, h, buffer.data(), 0);
        s.context->send_video(&g, nullptr);
        packs = s.record->of_kind(0);
        ASSERT_EQ(packs.size(), 2u) << fourcc;
        EXPECT_EQ(header_of(packs[0].message).fourcc, VYNlib_fourcc_TQC2);
        s.record->release_all();
    }
    EXPECT_EQ(s.context->status_value("video-has-alpha"), "false");
}

TEST(SendContext, AsyncCompletionsComeInOrderOnTheWorkerAndAtOnceForRefusedFrames) {
    sender_under_test s("ctx async");
    ASSERT_NE(s.context, nullptr);
    struct seen_t {
        std::mutex lock;
        std::vector<std::pair<const uint8_t*, std::thread::id>> calls;
    } seen;
    s.context->set_video_async_completion(&seen, [](void* o, const VYNlib_video_frame_v2_t* f) {
        auto* s2 = static_cast<seen_t*>(o);
        // Completions arrive on the worker thread and, for refused frames, on the calling thread,
        // so the list needs the lock.
        std::lock_guard<std::mutex> g(s2->lock);
        s2->calls.push_back({f->data, std::this_thread::get_id()});
    });
    auto a = uyvy_picture(320, 240), b = uyvy_picture(320, 240);
    auto fa = video(VYNlib_fourcc_UYVY, 320, 240, a.data(), 0), fb = video(VYNlib_fourcc_UYVY, 320, 240, b.data(), 0);
    s.context->send_video_async(&fa, nullptr);
    s.context->send_video_async(&fb, nullptr);
    {
        // The second send returned only after the first frame was handed back.
        std::lock_guard<std::mutex> g(seen.lock);
        // At least one, not exactly one: the worker may already have finished the second frame by
        // the time the list is read.
        ASSERT_GE(seen.calls.size(), 1u);
        EXPECT_EQ(seen.calls[0].first, a.data());
        EXPECT_NE(seen.calls[0].second, std::this_thread::get_id());
    }
    // A negative stride gets the frame refused. Its completion runs on the calling thread, but
    // only after the queued frame before it has been handed back, so the order of completions
    // matches the order of sends.
    auto bad = video(VYNlib_fourcc_UYVY, 320, 240, b.data(), -1);
    s.context->send_video_async(&bad, nullptr);
    {
        std::lock_guard<std::mutex> g(seen.lock);
        ASSERT_EQ(seen.calls.size(), 3u);  // b came before the refused one
        EXPECT_EQ(seen.calls[1].first, b.data());
        EXPECT_EQ(seen.calls[2].second, std::this_thread::get_id());
    }
    // After the flush no completion can still be on its way to seen, which is destroyed before the
    // sender. Two accepted frames with a full and a proxy pack each make the four packs.
    s.context->flush();
    EXPECT_EQ(s.record->of_kind(0).size(), 4u);
}

TEST(SendContext, AsyncWithoutCompletionIsDoneWhenTheNextFlushReturns) {
    sender_under_test s("ctx flush");
    ASSERT_NE(s.context, nullptr);
    auto a = uyvy_picture(1920, 1080);
    auto fa = video(VYNlib_fourcc_UYVY, 1920, 1080, a.data(), 0);
    s.context->send_video_async(&fa, nullptr);
    // A null frame queues nothing and works as a flush: when it returns, the worker is done with
    // the buffer, which a caller without a completion could not learn otherwise.
    s.context->send_video_async(nullptr, nullptr);
    EXPECT_EQ(s.record->of_kind(0).size(), 2u);
}

TEST(SendContext, CompressedWithCompletionIsReferredAndHandedBackWhenReleased) {
    sender_under_test s("ctx refer");
    ASSERT_NE(s.context, nullptr);
    std::atomic<int> done{0};
    s.context->set_video_async_completion(&done, [](void* o, const VYNlib_video_frame_v2_t*) {
        ++*static_cast<std::atomic<int>*>(o);
    });
    auto p1 = h264_packet(true), p2 = h264_packet(false);
    auto f1 = video(VYNlib_fourcc_H264, 1920, 1080, p1.data(), int(p1.size()));
    auto f2 = video(VYNlib_fourcc_H264, 1920, 1080, p2.data(), int(p2.size()));
    s.context->send_video_async(&f1, nullptr);
    s.context->send_video_async(&f2, nullptr);  // not held up by the first, still referred to
    // The flush waits for the frames to reach the server, not for the server to let the messages
    // go. Both messages are still held afterwards, so the completion count stays at 0 until
    // release_all.
    s.context->flush();
    auto packs = s.record->of_kind(0);
    ASSERT_EQ(packs.size(), 2u);
    EXPECT_EQ(packs[0].slot, 0);  // keyframe
    EXPECT_EQ(packs[1].slot, 1);
    // The message points straight into the caller's packet, so that packet must stay unchanged
    // until its completion is called.
    EXPECT_EQ(packs[0].message->segment_data(0), p1.data());  // no copy
    EXPECT_EQ(*packs[0].message->flag(compressed), 1);
    EXPECT_EQ(done.load(), 0);
    s.record->release_all();
    EXPECT_EQ(done.load(), 2);  // the last message let go: both frames are handed back at once
    EXPECT_TRUE(s.record->called("stop_repeating"));
    EXPECT_TRUE(s.record->called("send_placeholders"));
    EXPECT_EQ(s.context->status_value("video-codec"), "h264");

    // Synchronous: copied, the caller's buffer is free when the call returns.
    s.context->send_video(&f1, nullptr);
    packs = s.record->of_kind(0);
    ASSERT_EQ(packs.size(), 1u);
    EXPECT_NE(packs[0].message->segment_data(0), p1.data());
    EXPECT_EQ(std::memcmp(packs[0].message->segment_data(0), p1.data(), p1.size()), 0);
}

TEST(SendContext, SequenceNumbersCountRefusedFramesToo) {
    sender_under_test s("ctx sequence");
    ASSERT_NE(s.context, nullptr);
    // The frame and the packet inside it name codecs that do not match, which gets the second
    // packet refused.
    auto good = h264_packet(true), bad = h264_packet(true, 100, VYNlib_fourcc_AEVC);
    auto g = video(VYNlib_fourcc_h264, 1280, 720, good.data(), int(good.size()));
    auto b = video(VYNlib_fourcc_h264, 1280, 720, bad.data(), int(bad.size()));
    s.context->send_video(&g, nullptr);
    s.context->send_video(&b, nullptr);
    s.context->send_video(&b, nullptr);
    s.context->send_video(&g, nullptr);
    auto packs = s.record->of_kind(0);
    ASSERT_EQ(packs.size(), 2u);
    EXPECT_EQ(packs[0].slot, 2);  // proxy stream, keyframe
    EXPECT_EQ(load_le16(packs[0].message->segment_data(0) + 24), 0);
    // Numbers are taken before the packet is checked: the good frame gets 0, the two refused ones
    // use up 1 and 2, and the next good one gets 3. A receiver can so see the gap. Both good sends
    // use the same buffer yet keep different numbers, because each message has its own copy.
    EXPECT_EQ(load_le16(packs[1].message->segment_data(0) + 24), 3);
    EXPECT_EQ(load_le32(packs[1].message->segment_data(0) + 26), 0u);  // zeros after the number
    EXPECT_EQ(s.context->status_value("video-present"), "false");  // proxy frames publish nothing
}

TEST(SendContext, LateKeyframeIsReportedOncePerEpisode) {
    sender_under_test s("ctx late");
    ASSERT_NE(s.context, nullptr);
    auto key = h264_packet(true);
    auto f = video(VYNlib_fourcc_H264, 1920, 1080, key.data(), int(key.size()));
    s.context->send_video(&f, nullptr);  // the first keyframe
    // A request value of 1 names the full stream, 0 the proxy and 2 both.
    s.context->on_keyframe_request(1);
    VYNlib_video_frame_v2_t probe;
    probe.fourcc = VYNlib_fourcc_H264;
    EXPECT_TRUE(s.context->is_keyframe_required(&probe));
    s.ticks.advance_ms(120);
    testing::internal::CaptureStderr();
    s.context->send_video(&f, nullptr);
    s.context->on_keyframe_request(1);
    s.ticks.advance_ms(130);
    s.context->send_video(&f, nullptr);  // late again, same episode
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("came late"), std::string::npos);
    // The first and the last match are at the same place, so two late keyframes in a row produced
    // a single report.
    EXPECT_EQ(err.find("came late"), err.rfind("came late"));
    EXPECT_TRUE(s.record->called("q_change_slow true"));
    EXPECT_FALSE(s.record->called("q_change_slow false"));
    EXPECT_FALSE(s.context->is_keyframe_required(&probe));
    s.context->on_keyframe_request(1);
    // For the full stream 90 ms still counts as in time, whereas 120 ms above was late. One
    // keyframe in time ends the episode.
    s.ticks.advance_ms(90);
    s.context->send_video(&f, nullptr);  // in time: the slow state ends
    EXPECT_TRUE(s.record->called("q_change_slow false"));

    // Proxy requests allow 150 ms.
    probe.fourcc = VYNlib_fourcc_h264;
    auto p = video(VYNlib_fourcc_h264, 640, 360, key.data(), int(key.size()));
    s.context->on_keyframe_request(0);
    s.ticks.advance_ms(140);
    testing::internal::CaptureStderr();
    s.context->send_video(&p, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(s.context->is_keyframe_required(&probe));
}

TEST(SendContext, KeyframeRequestsWaitAndTavicorPassthroughClearsThemQuietly) {
    sender_under_test s("ctx keyframe wait");
    ASSERT_NE(s.context, nullptr);
    VYNlib_video_frame_v2_t full;
    full.fourcc = VYNlib_fourcc_TQC2;
    EXPECT_FALSE(s.context->wait_for_keyframe_request(0, &full));
    // The timeout of 0xFFFFFFFF waits without a limit, so only the request can end this wait.
    auto waiter = std::async(std::launch::async, [&] { return s.context->wait_for_keyframe_request(0xFFFFFFFFu, &full); });
    // Gives the waiter time to block, so the request has to wake it up and is not simply found
    // pending.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s.context->on_keyframe_request(2);
    EXPECT_TRUE(waiter.get());
    EXPECT_FALSE(s.context->wait_for_keyframe_request(0, &full));  // reported once
    EXPECT_TRUE(s.context->is_keyframe_required(&full));             // until the keyframe goes out
    VYNlib_video_frame_v2_t alpha;
    alpha.fourcc = VYNlib_fourcc_A264;
    // A request for both streams does not apply to this FourCC: the sender neither reports a
    // keyframe as required nor ends a wait for it.
    EXPECT_FALSE(s.context->is_keyframe_required(&alpha));
    EXPECT_FALSE(s.context->wait_for_keyframe_request(0, &alpha));

    VYNlib_send_status_t st;
    // Stores the current change number in st, so the second call can tell whether anything was
    // counted since.
    s.context->wait_status(&st, 0);
    uint8_t tqc[4] = {98, 0, 0, 0};
    auto f = video(VYNlib_fourcc_TQC2, 64, 64, tqc, 4);
    s.context->send_video(&f, nullptr);
    EXPECT_FALSE(s.context->is_keyframe_required(&full));
    EXPECT_FALSE(s.context->wait_status(&st, 0));  // cleared without a counted change
    EXPECT_EQ(st.proxy_keyframe_required, 1);
}

TEST(SendContext, ProxyAndFullStreamsDoNotWaitForEachOther) {
    sender_under_test s("ctx two streams");
    ASSERT_NE(s.context, nullptr);
    std::promise<void> full_in_server, let_full_go;
    auto let_go = let_full_go.get_future().share();
    // Blocks the sending thread inside the server for a pack with slot 0 filled. The proxy's
    // keyframe sits in slot 2 and passes through.
    s.record->on_send = [&](const buffer_pack& pack) {
        if (pack.slots[0]) {  // the full stream's frame waits inside the server
            full_in_server.set_value();
            let_go.wait();
        }
    };
    auto a = h264_packet(true), b = h264_packet(true);
    auto full = video(VYNlib_fourcc_H264, 1920, 1080, a.data(), int(a.size()));
    auto proxy = video(VYNlib_fourcc_h264, 640, 360, b.data(), int(b.size()));
    auto t = std::thread([&] { s.context->send_video(&full, nullptr); });
    // The proxy frame is sent only once the full frame is known to be inside the server. If the
    // two streams shared a lock, the next send would never return.
    full_in_server.get_future().wait();
    s.context->send_video(&proxy, nullptr);  // returns while the full stream is still held
    // The held frame is recorded only after on_send returns, so the one pack here is the proxy's.
    EXPECT_EQ(s.record->of_kind(0).size(), 1u);
    let_full_go.set_value();
    t.join();
    EXPECT_EQ(s.record->of_kind(0).size(), 2u);
}

TEST(SendContext, FloatAudioBecomesScaledSixteenBitSamples) {
    sender_under_test s("ctx fowt");
    ASSERT_NE(s.context, nullptr);
    // Channels lie one after the other: a stride of 16 bytes is four floats, so the first four
    // values are channel 0 and the four zeros are channel 1.
    float samples[8] = {0.5f, -0.25f, 0.0f, 0.1f, 0, 0, 0, 0};
    VYNlib_audio_frame_v3_t a;
    a.sample_rate = 48000;
    a.channel_count = 2;
    a.sample_count = 4;
    a.data = reinterpret_cast<uint8_t*>(samples);
    a.channel_stride = 16;
    s.context->send_audio(a, nullptr);
    auto m = s.record->of_kind(1);
    ASSERT_EQ(m.size(), 1u);
    const stream_buffer* msg = m[0].message;
    EXPECT_EQ(load_le32(msg->type_header()), 0x74776F66u);  // "fowt"
    EXPECT_EQ(load_le32(msg->type_header() + 8), 2u);
    // The payload starts with one float peak per channel, followed by 16-bit samples. Channel 1 is
    // silent, has a peak of 0 and sends no samples, which leaves 8 bytes of peaks and 8 bytes for
    // channel 0.
    ASSERT_EQ(msg->payload_size(), 2 * 4 + 4 * 2u);
    const uint8_t* p = msg->segment_data(0);
    float peaks[2];
    std::memcpy(peaks, p, 8);
    EXPECT_EQ(peaks[0], 0.5f);
    EXPECT_EQ(peaks[1], 0.0f);
    int16_t v[4];
    std::memcpy(v, p + 8, 8);
    // Samples are scaled so that the channel's peak of 0.5 reaches 32767. Then -0.25 is half of
    // that, -16383, and 0.1 is a fifth, 6553.
    EXPECT_EQ(v[0], 32767);
    EXPECT_EQ(v[1], -16383);
    EXPECT_EQ(v[2], 0);
    EXPECT_EQ(v[3], 6553);
    EXPECT_EQ(s.context->status_value("audio-codec"), "pcm");
    EXPECT_EQ(s.context->status_value("audio-channels"), "2");
    a.channel_count = 1;  // a new channel count is published again
    s.context->send_audio(a, nullptr);
    EXPECT_EQ(s.context->status_value("audio-channels"), "1");
    a.channel_count = 2;

    // Dropped: stride below the samples, negative counts.
    a.channel_stride = 12;
    s.context->send_audio(a, nullptr);
    a.channel_stride = 16;
    a.sample_count = -4;
    s.context->send_audio(a, nullptr);
    EXPECT_EQ(s.record->of_kind(1).size(), 2u);
}

// Conversions of NaN and infinities to integers are undefined (UBSan stops
// on them): NaN is sent as silence, an infinity as the channel's loudest
// finite sample, or full scale when nothing finite is louder.
TEST(SendContext, FloatAudioWithNanAndInfinitiesStaysDefined) {
    sender_under_test s("ctx fowt nan");
    ASSERT_NE(s.context, nullptr);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct row {
        float in[4];
        float peak;
        int16_t out[4];
    };
    // In the first row NaN has no part in the peak. In the second the finite samples stay below
    // full scale, so the peak becomes 1.0 and 0.5 lands at 16384. In the third 2.0 is louder than
    // full scale and becomes the peak, so -1.0 is half of it. In the last nothing is finite, the
    // peak is 1.0 and NaN becomes 0.
    const row rows[] = {
        {{0.5f, nan, -0.25f, 0.0f}, 0.5f, {32767, 0, -16383, 0}},
        {{0.5f, inf, -inf, 0.25f}, 1.0f, {16384, 32767, -32768, 8192}},
        {{2.0f, inf, -inf, -1.0f}, 2.0f, {32767, 32767, -32768, -16383}},
        {{inf, inf, -inf, nan}, 1.0f, {32767, 32767, -32768, 0}},
    };
    // One channel of four samples; the message it became.
    auto send = [&](const float (&in)[4]) {
        // This array is gone when the lambda returns, while the message is read afterwards, so the
        // samples must be converted during the call.
        float samples[4];
        std::memcpy(samples, in, sizeof samples);
        VYNlib_audio_frame_v3_t a;
        a.sample_rate = 48000;
        a.channel_count = 1;
        a.sample_count = 4;
        a.data = reinterpret_cast<uint8_t*>(samples);
        a.channel_stride = 16;
        s.context->send_audio(a, nullptr);
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.in[0] << " " << r.in[1] << " " << r.in[2] << " " << r.in[3]);
        // Nothing is released between rows, so the count before the send is what shows that
        // exactly one message was added.
        const size_t before = s.record->of_kind(1).size();
        send(r.in);
        auto m = s.record->of_kind(1);
        ASSERT_EQ(m.size(), before + 1);
        const stream_buffer* msg = m.back().message;
        ASSERT_EQ(msg->payload_size(), 4 + 4 * 2u);
        const uint8_t* p = msg->segment_data(0);
        float peak;
        std::memcpy(&peak, p, 4);
        EXPECT_EQ(peak, r.peak);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(int16_t(load_le16(p + 4 + 2 * i)), r.out[i]) << "sample " << i;
    }
    // A channel of NaN alone is silent: it sends no samples.
    send({nan, nan, nan, nan});
    // Only the 4-byte peak is left.
    EXPECT_EQ(s.record->of_kind(1).back().message->payload_size(), 4u);
}

TEST(SendContext, CompressedAudioIsNumberedAndGathered) {
    sender_under_test s("ctx aac");
    ASSERT_NE(s.context, nullptr);
    std::vector<uint8_t> opus(60, 1);
    VYNlib_audio_frame_v3_t o;
    o.fourcc = VYNlib_fourcc_Opus;
    o.sample_count = 960;
    o.data = opus.data();
    o.channel_stride = int(opus.size());
    s.context->send_audio(o, nullptr);
    s.context->send_audio(o, nullptr);
    // AAC in three blocks: header, payload, configuration (48 kHz stereo).
    std::vector<uint8_t> header(44, 0), payload(10, 9), config = {0x11, 0x90};
    const uint32_t aac = 0xFF, key = 1, psize = 10, esize = 2;
    std::memcpy(header.data() + 4, &aac, 4);
    std::memcpy(header.data() + 32, &key, 4);
    std::memcpy(header.data() + 36, &psize, 4);
    std::memcpy(header.data() + 40, &esize, 4);
    // A null pointer with size 0 ends the list. The blocks are joined in order, 44 + 10 + 2 = 56
    // bytes, which puts the first configuration byte at offset 54.
    uint8_t* blocks[] = {header.data(), payload.data(), config.data(), nullptr};
    int sizes[] = {44, 10, 2, 0};
    VYNlib_frame_scatter_t scatter{blocks, sizes};
    VYNlib_audio_frame_v3_t a;
    a.fourcc = VYNlib_fourcc_AAC;
    a.sample_count = 1024;
    s.context->send_audio(a, &scatter);
    auto m = s.record->of_kind(1);
    ASSERT_EQ(m.size(), 3u);
    const stream_buffer* msg = m[2].message;
    ASSERT_EQ(msg->payload_size(), 56u);
    // Compressed audio shares one counter across codecs: the two Opus frames took 0 and 1.
    EXPECT_EQ(load_le16(msg->segment_data(0) + 24), 2);
    EXPECT_EQ(msg->segment_data(0)[54], 0x11);
    EXPECT_EQ(*msg->flag(compressed), 1);
    EXPECT_EQ(s.context->status_value("audio-codec"), "aac");
}

TEST(SendContext, MetadataIsCheckedTimedAndCapabilitiesIntercepted) {
    sender_under_test s("ctx metadata");
    ASSERT_NE(s.context, nullptr);
    VYNlib_metadata_frame_t m;
    m.data = const_cast<char*>("<a>");
    s.context->send_metadata(m);  // not well-formed
    m.data = const_cast<char*>("<vyn_capabilities web_control=\"x\"/>");
    s.context->send_metadata(m);
    m.data = const_cast<char*>("<mine x=\"1\"/>");
    s.context->send_metadata(m);
    m.data = const_cast<char*>("<vyn_capabilities/>");
    s.context->send_metadata(m);
    auto msgs = s.record->of_kind(2);
    // Of four strings two become messages. The broken one is dropped and the capabilities with a
    // web_control attribute go to the server through a call of their own. Capabilities without
    // that attribute are sent as a message, but not marked as application metadata.
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_TRUE(s.record->called("capabilities <vyn_capabilities web_control=\"x\"/>"));
    EXPECT_EQ(*msgs[0].message->flag(app_metadata), 1);
    EXPECT_EQ(*msgs[1].message->flag(app_metadata), 0);
    EXPECT_EQ(load_le64(msgs[0].message->type_header()), 0u);  // nothing handed out yet: timecode 0
    // The string is built from a bare pointer, so this read relies on the terminating zero being
    // part of the payload.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(msgs[0].message->segment_data(0))), "<mine x=\"1\"/>");
}

TEST(SendContext, ReceivedMetadataQueueKeepsTheNewestNine) {
    sender_under_test s("ctx capture");
    ASSERT_NE(s.context, nullptr);
    EXPECT_EQ(s.context->capture(nullptr, 0), VYNlib_frame_kind_none);
    for (int i = 1; i <= 12; ++i) {
        const int64_t tc = i;
        const std::string text = "<m" + std::to_string(i) + "/>";
        // Both the timecode and the text end with this loop pass, so the queue has to keep copies
        // of them.
        s.context->on_metadata(&tc, text.c_str());
    }
    VYNlib_metadata_frame_t f;
    ASSERT_EQ(s.context->capture(&f, 0), VYNlib_frame_kind_metadata);
    // Twelve strings went into a queue of nine, so the three oldest are gone and the fourth comes
    // first. The length of 6 is the five characters plus the terminating zero.
    EXPECT_STREQ(f.data, "<m4/>");
    EXPECT_EQ(f.length, 6);
    EXPECT_EQ(f.timecode, 4);
    // The captured text belongs to the caller. Capturing with a null frame, as below, takes an
    // entry off the queue without handing anything over.
    delete[] f.data;
    int left = 0;
    while (s.context->capture(nullptr, 0) == VYNlib_frame_kind_metadata) ++left;
    EXPECT_EQ(left, 8);
}

TEST(SendContext, StateWaitsShareOneChangeCounter) {
    sender_under_test s("ctx waits");
    ASSERT_NE(s.context, nullptr);
    VYNlib_tally_t t;
    EXPECT_TRUE(s.context->get_tally(&t, 0));  // the counter starts at 1
    EXPECT_FALSE(s.context->get_tally(&t, 0));
    auto a = std::async(std::launch::async, [&] { return s.context->get_tally(nullptr, 0xFFFFFFFFu); });
    auto b = std::async(std::launch::async, [&] { VYNlib_tally_t x; return s.context->get_tally(&x, 0xFFFFFFFFu) && x.on_program; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // One change has to wake both waiters, the one that passed no tally struct included.
    s.context->on_tally(true, false);
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
    s.context->on_tally(true, false);  // the same tally counts nothing
    EXPECT_FALSE(s.context->get_tally(&t, 0));
    s.context->on_connection_count(2);
    EXPECT_EQ(s.context->status_value("connection-state"), "connected");
    EXPECT_EQ(s.context->status_value("connected-receivers"), "2");
    EXPECT_TRUE(s.context->get_tally(&t, 0));  // a new receiver changes the counter
    EXPECT_EQ(s.context->get_no_connections(0), 2);

    // Each flag starts as the opposite of the expected result, so a flag that was never written
    // fails the test.
    bool pv = true, fv = false, au = true;
    s.context->on_enabled_streams(0, 1, 0);
    EXPECT_EQ(s.context->wait_enabled_streams(&pv, &fv, &au, 0), 2);
    EXPECT_FALSE(pv);
    EXPECT_TRUE(fv);
    EXPECT_FALSE(au);

    auto blocked = std::async(std::launch::async, [&] { return s.context->get_tally(nullptr, 0xFFFFFFFFu); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Passing no status struct changes no state but lets the other waits return, which is how an
    // application frees a blocked thread.
    EXPECT_TRUE(s.context->wait_status(nullptr, 0));  // the wake-up call
    EXPECT_TRUE(blocked.get());

    VYNlib_send_status_t st;
    // The counter starts at 1, so a change number of 0 is always out of date and the call fills in
    // the status at once. Afterwards st holds the current number, and the next call runs into its
    // timeout.
    st.change_id = 0;
    EXPECT_TRUE(s.context->wait_status(&st, 0));
    EXPECT_EQ(st.connections, 2u);
    EXPECT_EQ(st.full_video_connections, 1u);
    EXPECT_EQ(st.on_program, 1);
    EXPECT_FALSE(s.context->wait_status(&st, 10));

    // A stream value of 3 sets nothing and, with nothing pending, wakes nobody.
    s.context->on_keyframe_request(3);
    EXPECT_FALSE(s.context->wait_status(&st, 0));
}

TEST(SendContext, NoConnectionsWaitTimesOut) {
    sender_under_test s("ctx no connections");
    ASSERT_NE(s.context, nullptr);
    const auto start = std::chrono::steady_clock::now();
    // Nobody advances the fake ticks here, so the wait can end only if its timeout is measured in
    // real time.
    EXPECT_EQ(s.context->get_no_connections(100), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    // The limit of five seconds makes a missed wake-up fail the test instead of hanging it.
    auto later = std::async(std::launch::async, [&] { return s.context->get_no_connections(5000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s.context->on_connection_count(1);
    EXPECT_EQ(later.get(), 1);
}

TEST(SendContext, QualityFactorFollowsTavicorPassthroughAndCodecOptions) {
    sender_under_test s("ctx quality");
    ASSERT_NE(s.context, nullptr);
    VYNlib_video_frame_v2_t f;
    f.fourcc = VYNlib_fourcc_H264;
    EXPECT_EQ(s.context->get_q_factor(f, 0, nullptr), -1);
    f.fourcc = VYNlib_fourcc_TQC2;
    const int q = s.context->get_q_factor(f, 0, nullptr);
    EXPECT_GE(q, 52);
    EXPECT_LE(q, 99);
    bool short_dc = false;
    s.context->on_codec_options(true, true);
    // Turning on the first codec option adds 100 to the factor and sets the flag; turning it off
    // undoes both, though the second option stays on. Plain factors lie between 52 and 99, so a
    // raised one cannot be mistaken for a plain one.
    EXPECT_EQ(s.context->get_q_factor(f, 1, &short_dc), q + 100);
    EXPECT_TRUE(short_dc);
    s.context->on_codec_options(false, true);
    EXPECT_EQ(s.context->get_q_factor(f, 1, &short_dc), q);
    EXPECT_FALSE(short_dc);

    VYNlib_video_frame_v2_t hd;
    hd.width = 1920;
    hd.height = 1080;
    hd.fourcc = VYNlib_fourcc_TQC2;
    EXPECT_EQ(vynlib_send_context::target_frame_size(nullptr, hd), int32_t(vynlib_send_context::target_bit_rate(nullptr, hd) / 240));
    EXPECT_GT(vynlib_send_context::target_bit_rate(nullptr, hd), 0);
}

TEST(SendContext, DestroyWaitsForQueuedFrames) {
    auto s = std::make_unique<sender_under_test>("ctx destroy");
    ASSERT_NE(s->context, nullptr);
    auto pic = uyvy_picture(1920, 1080);
    auto f = video(VYNlib_fourcc_UYVY, 1920, 1080, pic.data(), 0);
    std::atomic<int> done{0};
    s->context->set_video_async_completion(&done, [](void* o, const VYNlib_video_frame_v2_t*) {
        ++*static_cast<std::atomic<int>*>(o);
    });
    s->context->send_video_async(&f, nullptr);
    // Keeps its own reference to the record, independent of the sender.
    auto record = s->record;
    // The frame may still be queued or in the encoder. Destroy returns only after it was sent and
    // its completion called, so the picture and the counter must live until then.
    vynlib_send_context::destroy(s->context);
    s->context = nullptr;
    EXPECT_EQ(done.load(), 1);
    // The full message and the proxy message were both sent, although the sender was already being
    // destroyed.
    EXPECT_EQ(record->total, 2u);
}
