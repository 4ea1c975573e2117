/*
 * Drives the video stage with doubles for the receiver and the decoder, so that results depend on
 * the stage's own choices and not on a real codec. A test builds a message and sends it; the stage
 * gets its decoder from the factory double and its memory from the receiver double, and the
 * decoder fills the lines with a value that counts pictures. Counters and switches of the decoder
 * live in one global, since the stage creates decoders itself and the tests hold no pointer to
 * them. The fixture resets that global before a test and afterwards checks that no frame is still
 * allocated.
 */
#include "recv/video_stage/video_stage.h"

#include "codecs/framework/compressed_packet.h"
#include "codecs/framework/fourcc.h"
#include "codecs/framework/video_codec_factory.h"
#include "core/messages/stream_buffer.h"
#include "core/settings/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace vyn::reference::recv;
namespace C = Processing::VYN::Codecs;
using namespace C::fourcc;

namespace {

// Receiver double: malloc'ed frames, every allocation must be freed.
class fake_receiver : public video_stage_receiver {
public:
    // Counts the attempt even when it is told to fail. Failure leaves f.data untouched, and the
    // stage has to notice from that. Memory is zeroed, so a line that the decoder skipped reads 0
    // and not an old picture value.
    void allocate_video(video_frame& f) override {
        ++allocations;
        if (fail_allocation) return;
        int64_t bytes = int64_t(f.stride) * f.height;
        // The alpha plane follows the colour lines at half their stride: 8x8 pixels take 16 * 8 =
        // 128 bytes plus 64.
        if (f.fourcc == UYVA) bytes += bytes / 2;
        if (f.fourcc == P216) bytes *= 2;
        if (f.fourcc == PA16) bytes *= 3;
        f.data = static_cast<uint8_t*>(std::calloc(size_t(bytes), 1));
        live.insert(f.data);
    }
    void free_video(video_frame& f) override {
        delete[] f.metadata;
        f.metadata = nullptr;
        // erase returns 0 for a pointer that was not handed out or has already come back. The
        // assertion then leaves the function before free, so returning a frame twice is a failed
        // test and not heap damage.
        ASSERT_EQ(live.erase(f.data), 1u);
        std::free(f.data);
        f.data = nullptr;
    }
    passthrough_policy passthrough() const override { return policy; }
    const Processing::VYN::Config::settings& settings() const override { return store; }

    void release(video_frame& f) { free_video(f); }

    // passthrough() returns a copy of the current value, so a test can change the policy between
    // messages without building a new stage.
    passthrough_policy policy;
    bool fail_allocation = false;
    int allocations = 0;
    std::set<uint8_t*> live;
    Processing::VYN::Config::settings store{nullptr};
};

// Decoder double: takes TQC0/TQC2/TQC7 (the placeholder included) and fills
// every line of every plane with one value per picture: 10 + the number of
// pictures decoded before.
struct fake_state {
    // Counts constructor runs, including those for a fourcc that the double does not accept.
    int made = 0;
    int decoded = 0;
    bool fail_process = false;
    // Another fourcc leaves the double unusable; that is how the HEVC test gets to the
    // placeholder.
    std::set<uint32_t> accepted{TQC0, TQC2, TQC7};
};
fake_state g;

class fake_decoder : public C::codec_interface::video {
public:
    explicit fake_decoder(const C::video_format& in) {
        ++g.made;
        if (g.accepted.count(in.fourcc)) unusable = 0;
    }
    // Describes the output as the input with its fourcc changed to UYVA or UYVY, and remembers the
    // input so that process can check against it. One accepted call allows one picture.
    bool prepare(C::video_format& out, const C::video_format& in, const uint8_t*, int64_t) override {
        if (!g.accepted.count(in.fourcc)) return false;
        out = in;
        out.fourcc = in.has_alpha ? UYVA : UYVY;
        stored_ = in;
        pending_ = true;
        return true;
    }
    // out is set empty and stays so on each path; the picture itself goes into buf. With nothing
    // pending the call succeeds without touching buf.
    bool process(C::video_format& out, const C::video_format& d, uint8_t* buf, int64_t pitch) override {
        out = C::video_format::empty();
        if (!pending_) return true;
        // The destination must have the size and field format given to prepare. This check comes
        // before the counter moves, so a failed call uses up no picture value and leaves the
        // picture pending.
        if (g.fail_process || d.width != stored_.width || d.height != stored_.height ||
            d.frame_format != stored_.frame_format)
            return false;
        const uint8_t v = uint8_t(10 + g.decoded++);
        const int bpp = (d.fourcc == UYVY || d.fourcc == UYVA) ? 2 : 4;
        for (int y = 0; y < d.height; ++y) std::memset(buf + y * pitch, v, size_t(d.width * bpp));
        if (d.fourcc == UYVA) {
            uint8_t* alpha = buf + d.height * pitch;
            // Alpha lines lie half a pitch apart behind the last colour line and hold v + 100. The
            // first picture is thus 10 in colour and 110 in alpha, and a mixed-up plane is easy to
            // tell.
            for (int y = 0; y < d.height; ++y) std::memset(alpha + y * (pitch / 2), v + 100, size_t(d.width));
        }
        pending_ = false;
        return true;
    }
    // Initialised before the constructor body runs, so only an accepted fourcc clears it.
    uint8_t unusable = 1;

private:
    C::video_format stored_;
    bool pending_ = false;
};

C::video_codec_ptr fake_factory(const C::video_format& in, const uint8_t*, int64_t, uint64_t,
                                const C::name_value_list&) {
    // A candidate that turns out unusable is dropped, and the null result tells the stage that
    // there is no decoder for this stream.
    bool usable = false;
    auto c = C::construct_candidate<fake_decoder>(usable, in);
    return usable ? c : nullptr;
}

struct message {
    std::vector<uint8_t> header;
    std::vector<uint8_t> payload;
    uint16_t version = 7;
};

// The text is copied to offset 56 without its NUL; the zero fill supplies that as the last byte.
// With "<a/>" the header has 61 bytes, text at 56 to 59 and the NUL at 60, so overwriting
// header.back() makes it malformed.
message make_message(uint32_t fourcc, int32_t w, int32_t h, int32_t ff, int64_t ts,
                     const std::string& meta = "", int32_t stream = 1, size_t payload = 32) {
    message m;
    m.header.assign(57 + meta.size(), 0);
    auto put32 = [&](size_t at, int32_t v) { std::memcpy(m.header.data() + at, &v, 4); };
    put32(0, int32_t(fourcc));
    put32(4, w);
    put32(8, h);
    put32(12, 30000);
    put32(16, 1001);
    put32(24, ff);
    put32(28, stream);
    std::memcpy(m.header.data() + 48, &ts, 8);
    std::memcpy(m.header.data() + 56, meta.data(), meta.size());
    // The decoder double ignores these bytes; the passthrough test compares them with what
    // arrives.
    m.payload.assign(payload, 0x5a);
    return m;
}

class VideoStage : public ::testing::Test {
protected:
    // Only the decoder state starts afresh here, not rx. Loops inside a test call this by hand to
    // make the picture values begin at 10 again.
    void SetUp() override { g = fake_state{}; }
    void TearDown() override { EXPECT_TRUE(rx.live.empty()) << "frames left allocated"; }

    // The stage belongs to the test body, so it is destroyed before the framework calls TearDown,
    // and a frame it held back counts as leaked unless it returned it.
    std::unique_ptr<video_stage> stage(bool fields_allowed, uint32_t code = 0, uint32_t alpha_code = 0) {
        return std::make_unique<video_stage>(rx, code, alpha_code, false, fields_allowed, &fake_factory);
    }
    bool send(video_stage& s, const message& m, video_frame& f) {
        return s.decode_packet(m.header.data(), uint32_t(m.header.size()), m.version, m.payload.data(),
                               uint32_t(m.payload.size()), f);
    }
    fake_receiver rx;
};

}  // namespace

TEST_F(VideoStage, ProgressiveFrameWithFieldsAllowed) {
    auto s = stage(true);
    video_frame f;
    ASSERT_TRUE(send(*s, make_message(TQC2, 64, 32, 0, 1234, "<a/>"), f));
    EXPECT_EQ(f.fourcc, UYVY);
    EXPECT_EQ(f.width, 64);
    EXPECT_EQ(f.height, 32);
    EXPECT_EQ(f.stride, 128);
    // Header and frame number the field formats differently: 0 in the header becomes 1
    // (progressive), 1 becomes 2, and 3 becomes 0 (interleaved).
    EXPECT_EQ(f.field_format, 1);
    EXPECT_EQ(f.timestamp, 1234);
    EXPECT_EQ(f.rate_numerator, 30000);
    ASSERT_NE(f.metadata, nullptr);
    EXPECT_STREQ(f.metadata, "<a/>");
    EXPECT_EQ(f.data[0], 10);
    video_frame more;
    EXPECT_FALSE(s->decode_pending(TQC2, more));  // the Tavicor decoder queues nothing
    EXPECT_EQ(more.data, nullptr);
    rx.release(f);

    // A field with fields allowed is one frame of field format "field 0".
    ASSERT_TRUE(send(*s, make_message(TQC2, 64, 16, 1, 5), f));
    EXPECT_EQ(f.field_format, 2);
    EXPECT_EQ(f.height, 16);
    rx.release(f);
}

TEST_F(VideoStage, FieldsArePairedWhenNotAllowed) {
    for (bool alpha : {false, true}) {
        SetUp();
        auto s = stage(false);
        const uint32_t code = alpha ? TQC7 : TQC2;
        video_frame f;
        // INT64_MAX means that the field has no timestamp, so the joined frame falls back to the
        // second field's 777, while its metadata still comes from the first.
        EXPECT_FALSE(send(*s, make_message(code, 8, 4, 1, INT64_MAX, "<first/>"), f));
        EXPECT_EQ(f.data, nullptr);
        ASSERT_TRUE(send(*s, make_message(code, 8, 4, 2, 777, "<second/>"), f));
        EXPECT_EQ(f.fourcc, alpha ? UYVA : UYVY);
        EXPECT_EQ(f.height, 8);
        EXPECT_EQ(f.field_format, 0);
        EXPECT_EQ(f.timestamp, 777);  // the first field had none
        EXPECT_STREQ(f.metadata, "<first/>");
        // The first picture (10) must fill the even lines and the second (11) the odd ones. Column
        // 3 is just a sample; a whole line holds one value.
        for (int y = 0; y < 8; ++y)
            EXPECT_EQ(f.data[y * f.stride + 3], y % 2 == 0 ? 10 : 11) << "line " << y;
        if (alpha) {
            // Alpha starts behind 8 colour lines of 16 bytes and has 8 bytes a line, with the
            // fields interleaved as in the colour lines.
            const uint8_t* a = f.data + 8 * f.stride;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    ASSERT_EQ(a[y * 8 + x], y % 2 == 0 ? 110 : 111) << "alpha line " << y;
        }
        rx.release(f);
        TearDown();
    }
}

TEST_F(VideoStage, UnmatchedSecondFieldsYieldNothing) {
    auto s = stage(false);
    video_frame f;
    EXPECT_FALSE(send(*s, make_message(TQC2, 8, 4, 2, 1), f));
    // A second field is not kept as a possible partner either: another one after it still
    // completes nothing.
    EXPECT_FALSE(send(*s, make_message(TQC2, 8, 4, 2, 2), f));
    // A first field of another size is not completed by this second field.
    EXPECT_FALSE(send(*s, make_message(TQC2, 8, 6, 1, 3), f));
    EXPECT_FALSE(send(*s, make_message(TQC2, 8, 4, 2, 4), f));
    EXPECT_EQ(g.decoded, 4);  // every field was still decoded (into scratch)
    // A pending first field is freed with the stage.
    EXPECT_FALSE(send(*s, make_message(TQC2, 8, 4, 1, 5), f));
    s.reset();
}

TEST_F(VideoStage, UndecodableStreamShowsThePlaceholderAtItsRate) {
    auto s = stage(true);
    // The factory double refuses HEVC, so the stage turns to the placeholder, which the double can
    // decode. Flag 1 makes the packet a keyframe and lets it past the gate that the next test
    // exercises.
    std::vector<uint8_t> pkt(44 + 10, 0);
    C::compressed_packet_header h;
    h.flags = 1;
    h.payload_size = 10;
    C::write_compressed_packet_header(h, pkt.data());
    message m = make_message(HEVC, 1280, 720, 1, 99);
    m.payload = pkt;
    video_frame f;
    ASSERT_TRUE(send(*s, m, f));
    EXPECT_EQ(f.fourcc, UYVY);
    EXPECT_EQ(f.width, 1920);
    EXPECT_EQ(f.height, 1080);
    // The header gives 30000/1001 with field format 1, so two messages arrive per frame and the
    // rate doubles to 60000.
    EXPECT_EQ(f.rate_numerator, 60000);  // one picture per field
    EXPECT_EQ(f.rate_denominator, 1001);
    EXPECT_EQ(f.field_format, 1);
    EXPECT_EQ(f.timestamp, 99);
    rx.release(f);
}

TEST_F(VideoStage, GateRefusalWaitsForKeyframe) {
    auto s = stage(true);
    std::vector<uint8_t> pkt(44, 0);
    C::compressed_packet_header h;
    C::write_compressed_packet_header(h, pkt.data());  // not a keyframe
    message m = make_message(H264, 64, 32, 0, 1);
    m.payload = pkt;
    video_frame f;
    EXPECT_FALSE(send(*s, m, f));
    EXPECT_TRUE(s->is_waiting_for_keyframe());
    // A TQC2 picture ends the wait although its payload has no packet header with a keyframe flag.
    EXPECT_TRUE(send(*s, make_message(TQC2, 64, 32, 0, 2), f));
    EXPECT_FALSE(s->is_waiting_for_keyframe());
    rx.release(f);
    // Malformed typed header: dropped, not a gate refusal.
    message bad = make_message(TQC2, 64, 32, 0, 3);
    bad.header.back() = 'x';
    EXPECT_FALSE(send(*s, bad, f));
    EXPECT_FALSE(s->is_waiting_for_keyframe());
    EXPECT_EQ(f.data, nullptr);
}

TEST_F(VideoStage, PassthroughByPolicy) {
    auto s = stage(true);
    // The policy is a mode followed by flags for the codec families. Mode 2 with the Tavicor bit
    // hands the payload over undecoded.
    rx.policy = {2, passthrough_tavicor};
    message m = make_message(TQC2, 64, 32, 3, 55, "<p/>", /*stream*/ 0, /*payload*/ 100);
    video_frame f;
    ASSERT_TRUE(send(*s, m, f));
    EXPECT_EQ(f.fourcc, C::make_fourcc('t', 'q', 'c', '2'));
    // A compressed frame has no rows of pixels, so the stride carries the payload size in bytes.
    EXPECT_EQ(f.stride, 100);
    EXPECT_EQ(f.field_format, 0);
    EXPECT_EQ(f.timestamp, 55);
    EXPECT_STREQ(f.metadata, "<p/>");
    EXPECT_EQ(std::memcmp(f.data, m.payload.data(), 100), 0);
    rx.release(f);
    // Passing a frame on must not build a decoder.
    EXPECT_EQ(g.made, 0);

    // Mode 2 without the family's bit decodes; marked variants need bit 7 too.
    rx.policy = {2, passthrough_h264};
    ASSERT_TRUE(send(*s, make_message(TQC2, 64, 32, 0, 1), f));
    EXPECT_EQ(f.fourcc, UYVY);
    rx.release(f);
    // should_pass looks at the policy set just above and needs no message; the lower-case spelling
    // of a code belongs to the same family.
    EXPECT_TRUE(s->should_pass(H264));
    EXPECT_TRUE(s->should_pass(C::make_fourcc('h', '2', '6', '4')));
    EXPECT_FALSE(s->should_pass(C::marked_fourcc(H264)));
    rx.policy = {2, passthrough_h264 | passthrough_marked};
    EXPECT_TRUE(s->should_pass(C::marked_fourcc(H264)));
    EXPECT_FALSE(s->should_pass(HEVC));

    // Mode 1 (output format 300) passes what its flags allow and decodes what
    // a codec's passthrough key held back: every frame gives a picture.
    rx.policy = {1, passthrough_tavicor};
    ASSERT_TRUE(send(*s, make_message(TQC2, 64, 32, 0, 1), f));
    EXPECT_EQ(f.fourcc, TQC2);
    rx.release(f);
    rx.policy = {1, 0};  // "vyn.codec.tqc.passthrough": false
    ASSERT_TRUE(send(*s, make_message(TQC2, 64, 32, 0, 2), f));
    EXPECT_EQ(f.fourcc, UYVY);
    rx.release(f);
    EXPECT_TRUE(s->passthrough_allowed());
    EXPECT_FALSE(s->new_format_passthrough());  // setting off by default
    // Mode 0 turns passthrough off even with all eight of these flags set.
    rx.policy = {0, 0xff};
    EXPECT_FALSE(s->passthrough_allowed());

    // Allocation failure: no frame, metadata copy freed (ASan checks the leak).
    rx.policy = {2, passthrough_tavicor};
    rx.fail_allocation = true;
    EXPECT_FALSE(send(*s, m, f));
}

TEST_F(VideoStage, AllocationOrDecodeFailureYieldsNoFrame) {
    auto s = stage(true);
    video_frame f;
    rx.fail_allocation = true;
    EXPECT_FALSE(send(*s, make_message(TQC2, 64, 32, 0, 1, "<m/>"), f));
    EXPECT_EQ(g.decoded, 1);  // decoded into the stage's scratch
    rx.fail_allocation = false;
    // If the stage has a frame from the receiver by the time process fails, it must give it back
    // itself, as the caller gets none; TearDown would find it in live.
    g.fail_process = true;
    EXPECT_FALSE(send(*s, make_message(TQC2, 64, 32, 0, 2, "<m/>"), f));
    EXPECT_EQ(f.data, nullptr);
}

TEST_F(VideoStage, OutputCodesAndAlpha) {
    struct Case {
        uint32_t code, alpha_code, stream;
        uint32_t fourcc;
        int32_t stride;
    };
    // The first code applies to streams without alpha and the second to those with it: 2 and 1
    // give BGRX for TQC2 but BGRA for TQC7. Eight pixels take 16 bytes at 2 each and 32 at 4; for
    // UYVA the stride counts the colour plane only.
    const Case cases[] = {
        {0, 0, TQC2, UYVY, 16}, {0, 0, TQC7, UYVA, 16}, {2, 1, TQC2, BGRX, 32},
        {2, 1, TQC7, BGRA, 32}, {3, 4, TQC2, RGBX, 32}, {3, 4, TQC7, RGBA, 32},
    };
    for (const Case& c : cases) {
        SetUp();
        auto s = stage(true, c.code, c.alpha_code);
        video_frame f;
        ASSERT_TRUE(send(*s, make_message(c.stream, 8, 4, 0, 1), f)) << c.code;
        EXPECT_EQ(f.fourcc, c.fourcc);
        EXPECT_EQ(f.stride, c.stride);
        rx.release(f);
    }
    // Code 5 stands for no output format, so the stage delivers nothing even though the stream
    // itself can be decoded.
    auto s = stage(true, 5, 5);
    video_frame f;
    EXPECT_FALSE(send(*s, make_message(TQC2, 8, 4, 0, 1), f));
}

TEST_F(VideoStage, OptionsRebuildTheDecoderOnlyWhenChanged) {
    auto s = stage(true);
    video_frame f;
    auto once = [&] {
        ASSERT_TRUE(send(*s, make_message(TQC2, 8, 4, 0, 1), f));
        rx.release(f);
    };
    once();
    EXPECT_EQ(g.made, 1);
    // Setting the same values again must keep the decoder, since a rebuild would throw away its
    // state.
    s->set_options(0, {});
    once();
    EXPECT_EQ(g.made, 1);
    s->set_options(0, {{"gpu0", 1}});
    once();
    EXPECT_EQ(g.made, 2);
    // Now only the number changes while the list stays the same; a change in either is enough for
    // a new decoder.
    s->set_options(1, {{"gpu0", 1}});
    once();
    EXPECT_EQ(g.made, 3);
}

TEST_F(VideoStage, FixTimestampRepairsRepeats) {
    auto s = stage(true);
    // One frame time in units of 100 ns, rounded to the nearest: (10010000000 + 15000) / 30000 =
    // 333667.
    const int64_t d = (10000000LL * 1001 + 30000 / 2) / 30000;
    EXPECT_EQ(d, 333667);
    int64_t out[3];
    for (int i = 0; i < 3; ++i) {
        video_frame f;
        // Each frame arrives with the same time 100. The repair counts on from the last time it
        // gave out, not from the input, which yields 100, 333767 and 667434.
        f.timestamp = 100;
        s->fix_timestamp(f);
        out[i] = f.timestamp;
    }
    EXPECT_EQ(out[0], 100);
    EXPECT_EQ(out[1], 100 + d);
    EXPECT_EQ(out[2], 100 + 2 * d);
    video_frame f;
    // 5000 is not a repeat, so it is kept although it lies below the 667434 given out last.
    f.timestamp = 5000;
    s->fix_timestamp(f);
    EXPECT_EQ(f.timestamp, 5000);
    video_frame z;
    z.timestamp = 5000;
    // Without a rate there is no frame time to add, and computing one would divide by zero, so the
    // repeated 5000 stays.
    z.rate_numerator = 0;
    s->fix_timestamp(z);
    EXPECT_EQ(z.timestamp, 5000);
}

TEST_F(VideoStage, ReadsAStreamMessage) {
    auto s = stage(true);
    const message m = make_message(TQC2, 16, 8, 0, 31, "<x/>");
    // The first two arguments are the message type and version. Type 0 is video; the text message
    // further down has type 2 and is refused for that.
    vyn::reference::stream_buffer* b =
        vyn::reference::stream_buffer::make(0, 7, uint32_t(m.header.size()), uint32_t(m.payload.size()), 0);
    ASSERT_NE(b, nullptr);
    std::memcpy(b->type_header(), m.header.data(), m.header.size());
    ASSERT_TRUE(b->append(m.payload.data(), m.payload.size()));
    video_frame f;
    ASSERT_TRUE(s->decode_packet(*b, f));
    EXPECT_EQ(f.timestamp, 31);
    EXPECT_STREQ(f.metadata, "<x/>");
    rx.release(f);
    b->release();
    // Not a video message: nothing.
    vyn::reference::stream_buffer* text = vyn::reference::stream_buffer::make(2, 3, 0, 4, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(s->decode_packet(*text, f));
    text->release();
}
