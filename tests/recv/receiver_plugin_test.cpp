// The plug-in receiver: what a plug-in pushes through the receive callbacks,
// what the application captures, and the texts sent back to the plug-in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "plugins/plugin_environment.h"
#include "plugins/plugin_handler.h"
#include "core/protocol/vocabulary.h"
#include "recv/receiver/receiver_context.h"
#include "recv/receiver/receiver_plugin.h"
#include "recv/receiver/receiver_wrapper.h"
#include "support/counting_allocator.h"
#include "support/eventually.h"
#include "support/raw_sender_peer.h"

// Exercises receiver_plugin through a plug-in that lives in the test itself. Making a receiver has
// the plug-in host call test_plugin::create, which keeps the receiver's callbacks; the push
// helpers then play the plug-in's part, filling a buffer from an alloc call and handing it back
// with the matching commit. Frames come out through capture() and must go back to the allocators
// with release(), while texts sent towards the plug-in are read with take(). The plug-in host is
// shared by the whole program, so its plug-in's state carries over from one test to the next.
VYN_COUNTING_OPERATOR_NEW()

namespace {

using namespace vyn::reference::recv;
namespace plugins = Processing::VYN::plugins;

// A plug-in living in the test: one receive instance at a time, whose
// callbacks the test then calls as the plug-in's threads would, and a list
// of sources (empty unless a test fills it).
struct test_plugin final : VYN_plugin_interface_v2, VYN_plugin_interface_v2::recv_interface,
                           VYN_plugin_interface_v2::find_interface {
    // Records the texts the receiver sends to the plug-in. Sending and reading may happen on
    // different threads, hence the lock around the list.
    struct instance final : VYN_plugin_interface_v2::recv_interface::recv_inst_interface {
        std::mutex lock;
        std::vector<std::string> sent;
        void send_metadata(const char* xml, std::int64_t) override {
            std::lock_guard<std::mutex> hold(lock);
            sent.emplace_back(xml);
        }
        // Empties the list as it reads it, so each call returns only the texts sent since the call
        // before. The tests rely on this to tell the texts of one step from those of the next.
        std::vector<std::string> take() {
            std::lock_guard<std::mutex> hold(lock);
            std::vector<std::string> out;
            out.swap(sent);
            return out;
        }
    };
    // Written on the thread that makes the receiver, which may be one of the library's.
    std::atomic<VYN_recv_callbacks*> callbacks{nullptr};
    // Non-null from create() until destroy(). It is atomic because the route test polls it from
    // its own thread to learn that an instance has been made.
    std::atomic<instance*> current{nullptr};
    // When set, create() reports the connection before it returns, that is, while the receiver
    // that asked for the instance is still being built.
    bool connect_inside_create = false;
    // Counts over the whole program, so a test has to compare it with a value taken beforehand and
    // not with a fixed number.
    int destroyed = 0;
    std::mutex sources_lock;
    std::vector<VYNlib_source_t> sources;

    bool is_valid() override { return true; }
    VYN_plugin_interface_v2::recv_interface* get_recv_interface() override { return this; }
    VYN_plugin_interface_v2::send_interface* get_send_interface() override { return nullptr; }
    VYN_plugin_interface_v2::find_interface* get_find_interface() override { return this; }
    // Listeners are not kept, so a change to `sources` is announced to nobody; it is seen only at
    // the next get_sources() call.
    void add_changed_listener(find_changed_interface*) override {}
    void remove_changed_listener(find_changed_interface*) override {}
    // A non-empty list is returned with sources_lock still held, so that the pointer stays good
    // until release_sources() unlocks it on the same thread. An empty list unlocks here and
    // returns null, and then no release may follow. Code that changes `sources` has to take the
    // same lock.
    const VYNlib_source_t* get_sources(std::uint32_t* count) override {
        sources_lock.lock();
        if (count) *count = std::uint32_t(sources.size());
        if (!sources.empty()) return sources.data();
        sources_lock.unlock();
        return nullptr;
    }
    void release_sources() override { sources_lock.unlock(); }
    VYN_plugin_value_t query(VYN_plugin_value_t) override { return 0; }
    // The pointer is converted to the interface type before it becomes a void*, and destroy()
    // converts back through that same type. `instance` derives from the interface, so skipping the
    // step on one side could yield a wrong address. Both atomics are set before the connection is
    // reported, because that report can already call back into the instance.
    bool create(void** out, const VYN_plugin_recv_settings* settings) override {
        callbacks = settings->callbacks;
        current = new instance;
        *out = static_cast<VYN_plugin_interface_v2::recv_interface::recv_inst_interface*>(current.load());
        if (connect_inside_create) settings->callbacks->connection_changed(true);
        return true;
    }
    // Clears `current` but leaves `callbacks` as it was, so the stored callbacks may be used only
    // while the receiver that supplied them is alive.
    void destroy(void* p) override {
        ++destroyed;
        delete static_cast<instance*>(static_cast<VYN_plugin_interface_v2::recv_interface::recv_inst_interface*>(p));
        current = nullptr;
    }
};

// One host per test program, with no list file and no built-ins, holding the test plug-in.
struct host_fixture {
    std::unique_ptr<vyn_plugin_handler> handler;
    std::shared_ptr<test_plugin> plugin = std::make_shared<test_plugin>();
    host_fixture() {
        auto e = plugins::system_plugin_environment();
        e.home_of = [](uid_t) { return std::optional<std::string>(); };
        e.sudo_uid = [] { return std::optional<std::string>(); };
        e.builtin_plugins.clear();
        // Comes before the handler is made, so that the handler is built with this environment
        // already in place and not with the system's.
        plugins::install_plugin_environment(e);
        handler = std::make_unique<vyn_plugin_handler>();
        handler->add_plugin("test", plugin);
    }
};
// Built at the first call and then shared by all tests here. A test that changes the plug-in's
// fields therefore has to restore them or rely on the next user to set them.
host_fixture& host() {
    static host_fixture f;
    return f;
}

// A receiver with the context it works on. The receiver holds on to the context and its
// allocators, so the context is declared first and outlives it.
struct receiver_under_test {
    receiver_context context;
    std::unique_ptr<receiver_plugin> receiver;
    explicit receiver_under_test(std::uint64_t mask = 0, int format_code = 0, bool connect_inside_create = false)
        : context(0, 0, mask, false, false, false) {
        // Set before the receiver is made, since create() reads it during the construction below.
        // Each fixture writes it, so no value is left over from an earlier test.
        host().plugin->connect_inside_create = connect_inside_create;
        receiver = std::make_unique<receiver_plugin>("Cam", "x://cam/", format_code, nullptr, context,
                                                     std::array<std::uint8_t, 3>{1, 1, 1});
    }
    ~receiver_under_test() { receiver.reset(); }
    // Good only during this fixture's lifetime; both accessors dereference what create() stored
    // without checking for null.
    VYN_recv_callbacks& cb() { return *host().plugin->callbacks.load(); }
    test_plugin::instance& instance() { return *host().plugin->current.load(); }
};

// With the default 16 by 4 picture, UYVY takes 16 * 2 = 32 bytes a line and 128 bytes in all. The
// fields not set here are zero.
VYN_plugin_video_desc video_desc(std::uint32_t fourcc, int w = 16, int h = 4) {
    VYN_plugin_video_desc d{};
    d.fourcc = fourcc;
    d.width = w;
    d.height = h;
    d.frame_rate_n = 60;
    d.frame_rate_d = 1;
    return d;
}

// A compressed frame: the header's plug-in words, then the payload and extra bytes.
void* push_compressed(VYN_recv_callbacks& cb, std::uint32_t fourcc, bool key, std::uint32_t payload = 8,
                      std::uint32_t extra = 4, int kind = 1, std::uint32_t claim_payload = UINT32_MAX) {
    VYN_plugin_video_desc d = video_desc(fourcc);
    // Counts only payload and extra data. The 44 bytes of header in front of them are added by the
    // receiver's allocation, which is why the payload below is written from offset 44.
    d.data_size = payload + extra;
    d.stream_kind = kind;
    std::uint32_t f = 0, stride = 99;
    void* data = nullptr;
    void* handle = cb.alloc_video(&d, &f, &stride, &data);
    // An EXPECT with a return by hand, because GoogleTest's ASSERT macros can be used only in
    // functions that return void.
    EXPECT_NE(data, nullptr);
    if (!data) return handle;
    auto* p = static_cast<std::uint8_t*>(data);
    // UINT32_MAX stands for an honest claim. Any other value goes into the header in place of the
    // real payload size, while the buffer keeps the size asked for above.
    const std::uint32_t flags = key ? 1 : 0, claimed = claim_payload == UINT32_MAX ? payload : claim_payload;
    // The plug-in writes flags, payload size and extra size at offsets 24, 28 and 32. A captured
    // video packet has them at 32, 36 and 40, so the commit rearranges the header.
    std::memcpy(p + 24, &flags, 4);
    std::memcpy(p + 28, &claimed, 4);
    std::memcpy(p + 32, &extra, 4);
    for (std::uint32_t i = 0; i < payload + extra; ++i) p[44 + i] = std::uint8_t(i + 1);
    cb.commit_video(handle, false, &d);
    return handle;
}

void push_uncompressed(VYN_recv_callbacks& cb) {
    VYN_plugin_video_desc d = video_desc(VYNlib_fourcc_UYVY);
    std::uint32_t f = 0, stride = 0;
    void* data = nullptr;
    void* handle = cb.alloc_video(&d, &f, &stride, &data);
    ASSERT_NE(data, nullptr);
    // The 4 is the default height in video_desc(), so this fills exactly the allocated lines; the
    // two have to change together.
    std::memset(data, 0x80, std::size_t(stride) * 4);
    cb.commit_video(handle, false, &d);
}

void push_metadata(VYN_recv_callbacks& cb, const std::string& text) {
    // The length leaves out a terminating zero, which the receiver adds itself. The last value
    // comes out again as the captured frame's timecode.
    VYN_plugin_metadata_desc d{16, std::int32_t(text.size()), 5};
    char* room = nullptr;
    void* handle = cb.alloc_metadata(&d, &room);
    ASSERT_EQ(handle, room);
    ASSERT_NE(room, nullptr);
    std::memcpy(room, text.data(), text.size());
    cb.commit_metadata(room, false, &d);
}

void push_audio(VYN_recv_callbacks& cb, std::uint32_t fourcc, std::uint32_t size = 16) {
    VYN_plugin_audio_desc d{};
    d.fourcc = fourcc;
    d.samples = 32;
    d.channels = 2;
    d.sample_rate = 48000;
    d.data_size = size;
    std::uint32_t f = 0, stride = 0;
    void* data = nullptr;
    void* handle = cb.alloc_audio(&d, &f, &stride, &data);
    ASSERT_NE(data, nullptr);
    // An AAC buffer begins with the packet header, so its payload and extra sizes have to be
    // filled in before the commit. Opus goes without a header here, and FLTp is plain samples.
    if (fourcc == VYNlib_fourcc_AAC) {
        auto* p = static_cast<std::uint8_t*>(data);
        const std::uint32_t payload = size, extra = 0;
        std::memcpy(p + 28, &payload, 4);
        std::memcpy(p + 32, &extra, 4);
    }
    // The commit names the format that alloc_audio() answered with, which need not be the one the
    // plug-in offered.
    d.fourcc = f;
    cb.commit_audio(handle, false, &d);
}

// `kind` tells which member is filled: 1 video, 2 audio, 3 metadata. 0 means that nothing came and
// 100 that the source's status changed; neither of these carries a frame.
struct captured {
    int kind;
    VYNlib_video_frame_v2_t video;
    VYNlib_audio_frame_v3_t audio;
    VYNlib_metadata_frame_t metadata;
};

captured capture(receiver_under_test& r, std::uint32_t wait = 0, bool float_only = false) {
    captured c{};
    c.kind = r.receiver->capture(&c.video, &c.audio, &c.metadata, wait, float_only);
    return c;
}

// Each kind goes back by its own route, and kinds 0 and 100 have nothing to free. A captured frame
// must be passed here once, while the receiver's context still exists.
void release(receiver_under_test& r, captured& c) {
    if (c.kind == 1) r.context.video_allocator.free_video_v2(&c.video);
    if (c.kind == 2) r.context.audio_allocator.free_audio_v3(&c.audio);
    if (c.kind == 3) audio_frame_allocator::free_metadata_frame(&c.metadata);
}

// Takes without waiting until nothing is left. Status changes are collected along with the frames,
// and the caller has to release every element.
std::vector<captured> drain(receiver_under_test& r) {
    std::vector<captured> out;
    for (captured c = capture(r); c.kind != 0; c = capture(r)) out.push_back(c);
    return out;
}

// A dropped frame counts in both sets: six pushes into a queue of five give a total of 6 and 1
// dropped.
VYNlib_recv_performance_t totals(receiver_under_test& r, bool dropped) {
    VYNlib_recv_performance_t t{}, d{};
    r.receiver->get_performance(&t, &d);
    return dropped ? d : t;
}

// Runs the same calls with the connection reported during construction and after it. In the first
// case the texts go out one by one as the application sets them; in the second they are held back
// and sent together when the connection comes.
TEST(receiver_plugin, connecting_sends_the_texts_in_order_and_disconnecting_sends_none) {
    for (bool inside_create : {false, true}) {
        SCOPED_TRACE(inside_create ? "connection reported from inside create" : "connection reported later");
        receiver_under_test r(0, 0, inside_create);
        ASSERT_FALSE(r.receiver->instance_missing());
        r.receiver->add_connection_metadata("<vyn_video quality=\"high\"/>");  // the receiver's own: ignored
        r.receiver->add_connection_metadata("<app one=\"1\"/>");
        r.receiver->set_tally(true, false);
        if (!inside_create) {
            EXPECT_TRUE(r.instance().take().empty());  // nothing before the connection
            r.cb().connection_changed(true);
        }
        const std::vector<std::string> sent = r.instance().take();
        std::vector<std::string> want = {"<vyn_version text=\"3\" video=\"7\" audio=\"5\"/>"};
        // The quality text depends on the context's settings and may be empty, in which case
        // nothing is sent for it.
        if (!r.context.quality_message().empty()) want.push_back(r.context.quality_message());
        want.push_back("<vyn_enabled_streams video=\"true\" audio=\"true\" text=\"true\"/>");
        if (inside_create) {
            // Connected from construction on: the receiver's first tally, then
            // each later text as it comes.
            want.push_back("<vyn_tally on_program=\"false\" on_preview=\"false\"/>");
            want.push_back("<app one=\"1\"/>");
            want.push_back("<vyn_tally on_program=\"true\" on_preview=\"false\"/>");
        } else {
            want.push_back("<vyn_tally on_program=\"true\" on_preview=\"false\"/>");
            want.push_back("<app one=\"1\"/>");
        }
        EXPECT_EQ(sent, want);
        EXPECT_TRUE(r.receiver->is_connected());
        r.cb().connection_changed(false);
        EXPECT_TRUE(r.instance().take().empty());
        EXPECT_FALSE(r.receiver->send_metadata("<x/>", 0));
        r.cb().connection_changed(true);
        // Throws away the texts that the new connection caused, so that the last check of the loop
        // sees only what is sent after this point.
        r.instance().take();
        EXPECT_TRUE(r.receiver->send_metadata("<x/>", 0));
        // Refused although the source is connected. The check below confirms that the text did not
        // reach the plug-in either.
        EXPECT_FALSE(r.receiver->send_metadata("<vyn_enabled_streams video=\"false\"/>", 0, true));
        EXPECT_EQ(r.instance().take(), std::vector<std::string>{"<x/>"});
    }
}

TEST(receiver_plugin, video_layout_follows_permission_and_output_format) {
    struct row {
        const char* what;
        std::uint64_t mask;
        int code;
        std::uint32_t in;
        int kind;
        // `told` is the format that alloc_video() tells the plug-in to write, `delivered` the one
        // the application captures. They differ for low-quality HEVC, where the plug-in writes
        // HEVC and the application gets the hevc code.
        std::uint32_t told, delivered;
    };
    const std::vector<row> rows = {
        {"H264 not allowed, UYVY", 0, 0, VYNlib_fourcc_H264, 1, VYNlib_fourcc_UYVY, VYNlib_fourcc_UYVY},
        {"H264 not allowed, BGRX", 0, 2, VYNlib_fourcc_H264, 1, VYNlib_fourcc_BGRX, VYNlib_fourcc_BGRX},
        {"H264 not allowed, RGBX", 0, 4, VYNlib_fourcc_H264, 1, VYNlib_fourcc_RGBX, VYNlib_fourcc_RGBX},
        {"best counts as UYVY", 0, 8, VYNlib_fourcc_UYVY, 1, VYNlib_fourcc_UYVY, VYNlib_fourcc_UYVY},
        {"HEVC allowed, low quality", mask_hevc, 0, VYNlib_fourcc_HEVC, 0, VYNlib_fourcc_HEVC, VYNlib_fourcc_hevc},
        {"HEVC allowed, full quality", mask_hevc, 0, VYNlib_fourcc_HEVC, 1, VYNlib_fourcc_HEVC, VYNlib_fourcc_HEVC},
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.what);
        receiver_under_test r(w.mask, w.code);
        VYN_plugin_video_desc d = video_desc(w.in);
        d.data_size = 10;
        d.stream_kind = w.kind;
        std::uint32_t f = 0, stride = 0;
        void* data = nullptr;
        void* handle = r.cb().alloc_video(&d, &f, &stride, &data);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(f, w.told);
        const bool compressed = w.delivered == VYNlib_fourcc_HEVC || w.delivered == VYNlib_fourcc_hevc;
        // For a width of 16, UYVY has 2 bytes a pixel and so 32 a line, BGRX and RGBX have 4 and
        // so 64. A compressed frame has no lines, and its stride is 0.
        EXPECT_EQ(stride, compressed ? 0u : (w.told == VYNlib_fourcc_UYVY ? 32u : 64u));
        if (compressed) {
            std::uint32_t zero = 0;
            std::memcpy(static_cast<std::uint8_t*>(data) + 28, &zero, 4);
        }
        // The plug-in commits what it was told to write: a source that offered H.264 and was
        // answered UYVY has delivered UYVY.
        d.fourcc = f;
        r.cb().commit_video(handle, false, &d);
        captured c = capture(r);
        ASSERT_EQ(c.kind, 1);
        EXPECT_EQ(c.video.fourcc, w.delivered);
        EXPECT_EQ(c.video.width, 16);
        EXPECT_EQ(c.video.rate_numerator, 60);
        // For a compressed frame the stride field carries the size of the whole packet: 44 bytes
        // of header and the 10 bytes asked for, 54 in all.
        if (compressed) EXPECT_EQ(c.video.stride, 44 + 10);
        release(r, c);
    }
}

TEST(receiver_plugin, uncompressed_queue_holds_five) {
    receiver_under_test r;
    for (int i = 0; i < 6; ++i) push_uncompressed(r.cb());
    VYNlib_recv_queue_t q{};
    r.receiver->get_queue(&q);
    EXPECT_EQ(q.video_frames, 5);
    // The dropped frame still counts as received, so the total is 6 although only 5 can be
    // captured.
    EXPECT_EQ(totals(r, false).video_frames, 6);
    EXPECT_EQ(totals(r, true).video_frames, 1);
    for (auto& c : drain(r)) release(r, c);
}

TEST(receiver_plugin, compressed_queue_flushes_on_a_late_keyframe_and_is_capped) {
    receiver_under_test r(mask_h264);
    r.cb().connection_changed(true);
    for (int i = 0; i < 61; ++i) push_compressed(r.cb(), VYNlib_fourcc_H264, i == 0);
    push_compressed(r.cb(), VYNlib_fourcc_H264, false);
    VYNlib_recv_queue_t q{};
    r.receiver->get_queue(&q);
    EXPECT_EQ(q.video_frames, 62);
    // Decoding can start afresh at a keyframe, so the 62 frames waiting before it are thrown out
    // and counted as dropped, and only the keyframe remains.
    push_compressed(r.cb(), VYNlib_fourcc_H264, true);
    r.receiver->get_queue(&q);
    EXPECT_EQ(q.video_frames, 1);
    EXPECT_EQ(totals(r, true).video_frames, 62);
    // Without keyframes the queue stops at its cap and drops until the next one.
    for (int i = 0; i < 200; ++i) push_compressed(r.cb(), VYNlib_fourcc_H264, false);
    r.receiver->get_queue(&q);
    EXPECT_EQ(q.video_frames, int(receiver_plugin::compressed_video_cap));
    // The 62 frames flushed earlier, and then whatever exceeds the cap out of 201 frames: the
    // keyframe that was left in the queue and the 200 pushed after it.
    EXPECT_EQ(totals(r, true).video_frames, 62 + 201 - int(receiver_plugin::compressed_video_cap));
    push_compressed(r.cb(), VYNlib_fourcc_H264, true);
    r.receiver->get_queue(&q);
    EXPECT_EQ(q.video_frames, 1);
    for (auto& c : drain(r)) release(r, c);
}

TEST(receiver_plugin, compressed_frames_carry_sequence_numbers_per_stream_and_the_packet_header) {
    receiver_under_test r(mask_h264 | mask_aac | mask_opus);
    r.cb().connection_changed(true);
    push_compressed(r.cb(), VYNlib_fourcc_H264, true, 8, 4);
    push_audio(r.cb(), VYNlib_fourcc_AAC);
    push_compressed(r.cb(), VYNlib_fourcc_H264, false, 8, 4);
    push_audio(r.cb(), VYNlib_fourcc_Opus);
    push_audio(r.cb(), VYNlib_fourcc_AAC);
    r.cb().connection_changed(true);  // a new connection counts from 0 again
    push_compressed(r.cb(), VYNlib_fourcc_H264, false, 8, 4);
    std::vector<std::uint16_t> video, aac;
    // Video and audio may come out interleaved in another order than they were pushed, so the
    // numbers are gathered per stream and compared apart.
    for (auto& c : drain(r)) {
        const std::uint8_t* p = c.kind == 1 ? c.video.data : c.audio.data;
        if (c.kind == 2 && c.audio.fourcc == VYNlib_fourcc_Opus) {
            EXPECT_EQ(c.audio.channel_stride, 16);  // no header
        } else {
            std::uint32_t size, payload, extra, flags;
            std::uint16_t seq;
            std::memcpy(&size, p, 4);
            std::memcpy(&seq, p + 24, 2);
            std::memcpy(&flags, p + 32, 4);
            std::memcpy(&payload, p + 36, 4);
            std::memcpy(&extra, p + 40, 4);
            // The header's first word gives its own length.
            EXPECT_EQ(size, 44u);
            (c.kind == 1 ? video : aac).push_back(seq);
            if (c.kind == 1) {
                EXPECT_EQ(payload, 8u);
                EXPECT_EQ(extra, 4u);
                EXPECT_EQ(p[44 + 11], 12);  // the extra data's last byte is inside the buffer
            }
        }
        release(r, c);
    }
    // Two frames on the first connection, then one on the second, which starts from 0 again. The
    // AAC numbers below run 0, 1 because the Opus frame between them takes none.
    EXPECT_EQ(video, (std::vector<std::uint16_t>{0, 1, 0}));
    EXPECT_EQ(aac, (std::vector<std::uint16_t>{0, 1}));
}

TEST(receiver_plugin, the_longest_queue_is_served_first) {
    receiver_under_test r;
    push_uncompressed(r.cb());
    push_audio(r.cb(), VYNlib_fourcc_FLTp);
    captured first = capture(r);
    EXPECT_EQ(first.kind, 1);  // equal lengths: video first
    release(r, first);
    // Takes the audio frame still waiting, so that both queues are empty before the uneven case:
    // one video frame against three audio frames, where audio has to come first.
    captured second = capture(r);
    release(r, second);
    push_uncompressed(r.cb());
    for (int i = 0; i < 3; ++i) push_audio(r.cb(), VYNlib_fourcc_FLTp);
    captured c = capture(r);
    EXPECT_EQ(c.kind, 2);
    EXPECT_EQ(c.audio.fourcc, VYNlib_fourcc_FLTp);
    EXPECT_EQ(c.audio.channel_count, 2);
    EXPECT_EQ(c.audio.sample_count, 32);
    release(r, c);
    for (auto& d : drain(r)) release(r, d);
}

TEST(receiver_plugin, status_texts_change_capabilities_and_recording_state) {
    receiver_under_test r;
    // The queries below are answered before the text is captured, so the receiver reads it when it
    // is committed. "TRUE" and "true" both count as set, and an attribute that is missing, such as
    // the one for KVM, counts as not set.
    push_metadata(r.cb(), R"(<vyn_capabilities qor_ptz="TRUE" qor_record="true" web_control="http://cam/"/>)");
    EXPECT_TRUE(r.receiver->ptz_is_supported());
    EXPECT_TRUE(r.receiver->recording_is_supported());
    EXPECT_FALSE(r.receiver->kvm_is_supported());
    // The caller owns the returned string and has to give it back through free_string().
    char* web = r.receiver->get_web_control();
    ASSERT_NE(web, nullptr);
    EXPECT_STREQ(web, "http://cam/");
    receiver_plugin::free_string(web);
    // The status change is served ahead of the text that caused it, and the text still reaches the
    // application afterwards.
    EXPECT_EQ(capture(r).kind, 100);
    captured m = capture(r);
    ASSERT_EQ(m.kind, 3);
    EXPECT_STREQ(m.metadata.data, R"(<vyn_capabilities qor_ptz="TRUE" qor_record="true" web_control="http://cam/"/>)");
    EXPECT_EQ(m.metadata.timecode, 5);
    release(r, m);

    push_metadata(r.cb(), R"(<qor_recording start_timecode="10" last_timecode="20" num_frames="x3"/>)");
    plugin_recording_times t;
    ASSERT_TRUE(r.receiver->get_recording_times(&t));
    EXPECT_EQ(t.start_timecode, 10);
    EXPECT_EQ(t.last_timecode, 20);
    EXPECT_EQ(t.frame_count, 0);  // not a number
    captured rec = capture(r);
    EXPECT_EQ(rec.kind, 3);  // no status change for the times
    release(r, rec);
    push_metadata(r.cb(), R"(<qor_record_started filename="take1.mov"/>)");
    EXPECT_TRUE(r.receiver->is_recording());
    EXPECT_EQ(capture(r).kind, 100);
    for (auto& d : drain(r)) release(r, d);
}

TEST(receiver_plugin, capture_waits_on_the_steady_clock) {
    receiver_under_test r;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(capture(r, 0).kind, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    const auto wait_start = std::chrono::steady_clock::now();
    EXPECT_EQ(capture(r, 60).kind, 0);
    const auto waited = std::chrono::steady_clock::now() - wait_start;
    EXPECT_GE(waited, std::chrono::milliseconds(60));
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
    // The text comes about 30 ms after the thread starts, well within the 5000 ms that capture()
    // may wait. The thread uses the receiver and is therefore joined before the test leaves this
    // scope.
    std::thread pusher([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        push_metadata(r.cb(), "<late/>");
    });
    captured c = capture(r, 5000);
    pusher.join();
    EXPECT_EQ(c.kind, 3);
    release(r, c);
}

TEST(receiver_plugin, hostile_plugin_input_stays_inside_its_buffers) {
    receiver_under_test r(mask_h264 | mask_aac | mask_opus);
    // Payload and extra claimed beyond the buffer: dropped and counted.
    push_compressed(r.cb(), VYNlib_fourcc_H264, true, 8, 4, 1, 1000);
    // The header claimed 1000 bytes of payload and 4 extra where only 12 bytes had been asked for.
    EXPECT_EQ(capture(r).kind, 0);
    EXPECT_EQ(totals(r, true).video_frames, 1);

    // A commit that says H.264 for a frame allocated as a picture leaves the picture alone.
    {
        VYN_plugin_video_desc d = video_desc(VYNlib_fourcc_UYVY, 2, 1);  // 4 bytes of picture
        std::uint32_t f = 0, stride = 0;
        void* data = nullptr;
        void* handle = r.cb().alloc_video(&d, &f, &stride, &data);
        ASSERT_NE(data, nullptr);
        std::memset(data, 0x11, 4);
        // A 44-byte packet header written into this 4-byte picture would run past its end. The
        // commit therefore has to go by the format recorded at allocation and not by the one named
        // here.
        d.fourcc = VYNlib_fourcc_H264;
        r.cb().commit_video(handle, false, &d);
        captured c = capture(r);
        ASSERT_EQ(c.kind, 1);
        EXPECT_EQ(c.video.fourcc, VYNlib_fourcc_UYVY);
        EXPECT_EQ(c.video.data[0], 0x11);
        release(r, c);
    }
    // No buffer from the application's allocator: committing it drops it.
    r.context.video_allocator.set_callbacks(
        nullptr, [](void*, VYNlib_video_frame_v2_t* f) { f->data = nullptr; return false; },
        [](void*, const VYNlib_video_frame_v2_t*) {});
    {
        VYN_plugin_video_desc d = video_desc(VYNlib_fourcc_H264);
        d.data_size = 8;
        std::uint32_t f = 0, stride = 0;
        // Starts as a non-null value so that the check below proves the call itself wrote the
        // null. The metadata case further down does the same with `room`.
        void* data = reinterpret_cast<void*>(1);
        void* handle = r.cb().alloc_video(&d, &f, &stride, &data);
        EXPECT_EQ(data, nullptr);
        r.cb().commit_video(handle, false, &d);
        EXPECT_EQ(capture(r).kind, 0);
    }
    r.context.video_allocator.set_callbacks(nullptr, nullptr, nullptr);
    // Metadata: a negative length gets no buffer; a commit claiming more than
    // was allocated is cut to the allocation and terminated.
    {
        VYN_plugin_metadata_desc d{16, -5, 0};
        char* room = reinterpret_cast<char*>(1);
        EXPECT_EQ(r.cb().alloc_metadata(&d, &room), nullptr);
        EXPECT_EQ(room, nullptr);
        d.length = 3;
        ASSERT_NE(r.cb().alloc_metadata(&d, &room), nullptr);
        std::memcpy(room, "<a>", 3);
        // Far above the 3 bytes allocated. The captured length of 4 is those 3 bytes and the
        // terminating zero.
        d.length = 1 << 30;
        r.cb().commit_metadata(room, false, &d);
        captured c = capture(r);
        ASSERT_EQ(c.kind, 3);
        EXPECT_STREQ(c.metadata.data, "<a>");
        EXPECT_EQ(c.metadata.length, 4);
        release(r, c);
        r.cb().commit_metadata(nullptr, false, &d);  // null text: nothing
    }
    // Float-only capture frees a compressed audio frame before going on.
    push_audio(r.cb(), VYNlib_fourcc_Opus);
    push_audio(r.cb(), VYNlib_fourcc_FLTp);
    captured c{};
    // The Opus frame is first in the queue, yet the call must return the FLTp frame behind it. No
    // room is given for video or metadata.
    EXPECT_EQ(r.receiver->capture(nullptr, &c.audio, nullptr, 0, true), 2);
    EXPECT_EQ(c.audio.fourcc, VYNlib_fourcc_FLTp);
    // capture() was called directly here, so `kind` is set by hand; release() would otherwise free
    // nothing.
    c.kind = 2;
    release(r, c);
}

TEST(receiver_plugin, no_heap_allocation_per_frame_after_warm_up) {
    ASSERT_TRUE(vyn::test::counting_installed());
    receiver_under_test r(mask_h264);
    auto cycle = [&] {
        push_uncompressed(r.cb());
        push_compressed(r.cb(), VYNlib_fourcc_H264, true);
        push_audio(r.cb(), VYNlib_fourcc_FLTp);
        // Releases each frame as it comes instead of calling drain(), whose vector would allocate
        // and be counted. The release also gives the blocks back for the next cycle to use.
        for (captured c = capture(r); c.kind != 0; c = capture(r)) release(r, c);
    };
    // Lets the queues and pools reach their working size first, so that only the steady state is
    // measured.
    for (int i = 0; i < 40; ++i) cycle();
    // The limit below reckons with 3 frames a cycle and 2 blocks a frame: 3 * 2 * 200 = 1200
    // blocks, of which 1200 / 256 = 4 in whole numbers may be allocated anew. With 3 to spare, 7
    // allocations are allowed.
    constexpr int counted = 200;
    long allocations = 0;
    {
        vyn::test::counting_scope scope;
        for (int i = 0; i < counted; ++i) cycle();
        allocations = scope.allocations();
    }
    // The pools let one block in 256 go so that idle memory shrinks.
    EXPECT_LE(allocations, 3 * 2 * counted / 256 + 3);
}

TEST(receiver_plugin, destruction_gives_the_instance_back_and_frees_queued_frames) {
    const int before = host().plugin->destroyed;
    {
        receiver_under_test r(mask_h264);
        push_uncompressed(r.cb());
        push_compressed(r.cb(), VYNlib_fourcc_H264, true);
        push_metadata(r.cb(), "<left/>");
        VYN_plugin_metadata_desc d{16, 4, 0};
        char* room = nullptr;
        // This buffer is in no queue, so it also covers destruction while the plug-in still has a
        // buffer in hand.
        r.cb().alloc_metadata(&d, &room);  // allocated, never committed
    }
    EXPECT_EQ(host().plugin->destroyed, before + 1);
}

// Captures metadata through the handle until `wanted` comes.
bool captured_text(receiver_wrapper& r, const std::string& wanted) {
    // At most 50 attempts of 100 ms, so about 5 seconds when nothing comes. Other texts and status
    // changes use up an attempt each, and texts that do not match are lost to later calls.
    for (int i = 0; i < 50; ++i) {
        VYNlib_metadata_frame_t m;
        if (r.capture_v3(nullptr, nullptr, &m, 100) != VYNlib_frame_kind_metadata) continue;
        const bool hit = wanted == m.data;
        delete[] m.data;
        if (hit) return true;
    }
    return false;
}

// A sender routes the application's receiver to a source that a plug-in
// lists: the plug-in receiver serves the handle inside the route, while the
// status stays the root's, and the plug-in hears the root's identity, tally
// and connection metadata when it connects.
TEST(receiver_plugin, inside_a_route_the_status_and_the_connection_texts_are_the_roots) {
    test_plugin& plugin = *host().plugin;
    {
        std::lock_guard<std::mutex> hold(plugin.sources_lock);
        plugin.sources = {{"ROUTED (plugin cam)", "x://routed/"}};
    }
    for (bool inside_create : {false, true}) {
        SCOPED_TRACE(inside_create ? "connection reported from inside create" : "connection reported later");
        plugin.connect_inside_create = inside_create;
        // Cleared so that the wait below can be met only by the instance made in this round.
        plugin.current = nullptr;
        // Declared before the receiver, so that it is destroyed after it and the root's connection
        // lasts for the whole round.
        vyn::test::raw_sender_peer own;
        wrapper_options o;
        o.receiver_name = "plugin route";
        const std::string url = own.url();
        VYNlib_source_t source;
        source.url = url.c_str();
        receiver_wrapper r(&source, o);
        ASSERT_TRUE(own.accept());
        ASSERT_TRUE(own.wait_for_text("<vyn_tally "));
        // Set on the root before any route exists. The plug-in receiver made later has to pass on
        // both this tally and the metadata below.
        r.set_tally(true, false);
        r.add_connection_metadata("<app_hello/>");
        // True while the handle still reports the application's own sender as its source, whatever
        // the routed plug-in does.
        auto root_status = [&] {
            return r.status_value("source-url") == url && r.status_value("connection-state") == "connected";
        };
        ASSERT_TRUE(vyn::test::eventually(root_status));

        // Name and address are those of the entry put into the plug-in's list above, which is how
        // the route leads to the plug-in.
        ASSERT_TRUE(own.send_metadata(vyn::protocol::make_routing_text("ROUTED (plugin cam)", "x://routed/")));
        ASSERT_TRUE(vyn::test::eventually([&] { return plugin.current.load() != nullptr; }));
        test_plugin::instance& made = *plugin.current.load();
        VYN_recv_callbacks* cb = plugin.callbacks.load();
        if (!inside_create) {
            EXPECT_TRUE(made.take().empty());  // nothing before the connection
            EXPECT_TRUE(root_status());
            // Calls from a thread of its own, as a plug-in would. Joining it at once means the
            // callback has returned before the checks below run.
            std::thread([cb] { cb->connection_changed(true); }).join();
        }
        EXPECT_TRUE(root_status());
        std::vector<std::string> want = {"<vyn_version text=\"3\" video=\"7\" audio=\"5\"/>",
                                         vyn::protocol::make_identify_text(r.name().c_str())};
        if (!r.context().quality_message().empty()) want.push_back(r.context().quality_message());
        want.push_back("<vyn_enabled_streams video=\"true\" audio=\"true\" text=\"true\"/>");
        // The same in both rounds, unlike for a receiver without a route: the root's tally is
        // already known when the plug-in receiver is made, so no tally with both values false goes
        // out first.
        want.push_back("<vyn_tally on_program=\"true\" on_preview=\"false\"/>");
        want.push_back("<app_hello/>");
        EXPECT_EQ(made.take(), want);

        // Both senders' texts reach the handle; the plug-in's source answers the queries.
        std::thread([cb] { push_metadata(*cb, R"(<vyn_capabilities qor_kvm="true"/>)"); }).join();
        EXPECT_TRUE(captured_text(r, R"(<vyn_capabilities qor_kvm="true"/>)"));
        source_status status;
        ASSERT_TRUE(r.read_source_status(status));
        EXPECT_TRUE(status.kvm);
        EXPECT_TRUE(own.send_metadata("<from_own_sender/>"));
        EXPECT_TRUE(captured_text(r, "<from_own_sender/>"));

        // Losing the plug-in's connection must not show in the root's status, which still
        // describes the application's own sender.
        std::thread([cb] { cb->connection_changed(false); }).join();
        EXPECT_TRUE(root_status());
    }
    plugin.connect_inside_create = false;
    // The plug-in outlives this test, so its list is emptied again, under the lock that
    // get_sources() takes.
    std::lock_guard<std::mutex> hold(plugin.sources_lock);
    plugin.sources.clear();
}
}  // namespace
