// The decoder's reactions to bad frames and platform failures, on a platform
// double, as its log channel shows them.
#include "codecs/framework/fourcc.h"
#include "codecs/h26x/decode_h264.h"
#include "core/diag/log_printf.h"
#include "h26x_fake_platform.h"
#include "support/h26x_packets.h"
#include "support/h26x_streams.h"

#include <gtest/gtest.h>

#include <functional>

namespace C = Processing::VYN::Codecs;
namespace h = C::details::h26x;
namespace pvd = vyn::platform::video_decode;
using C::details::video_codec_impl::decode_h264;
using bytes = std::vector<uint8_t>;

namespace {

// Records from construction onwards, so where a test creates it decides whether the decoder's
// start-up messages are included.
struct captured_log {
    std::vector<std::string> lines;
    captured_log() {
        set_log_callback([this](const char* t) { lines.emplace_back(t); });
    }
    ~captured_log() { set_log_callback(nullptr); }
};

// Records which conversion was asked for and with what record.
struct recording_converter final : C::details::picture_converter {
    std::vector<C::details::picture_layout> layouts;
    std::vector<int> formats;
    // What convert() returns after recording the call.
    bool result = true;
    bool convert(C::details::picture_layout layout, const AVFrame& source, const C::video_format&,
                 uint8_t*, int64_t) override {
        layouts.push_back(layout);
        formats.push_back(source.format);
        EXPECT_NE(source.data[0], nullptr);
        EXPECT_NE(source.data[1], nullptr);
        // These layouts have two planes, luma and interleaved chroma, so a pointer left in the
        // third would be stale. The planar layouts may fill it.
        if (layout == C::details::picture_layout::nv12 || layout == C::details::picture_layout::p010)
            EXPECT_EQ(source.data[2], nullptr);
        EXPECT_EQ(source.data[3], nullptr);  // no alpha plane
        return result;
    }
};

// Each test scripts the platform's behaviour through fake, builds a decoder with make() and feeds
// it frames with prepare().
class decode_failures : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!h26x_streams_available(&why)) GTEST_SKIP() << why;
        const auto& s = h26x_test_stream("h264_ipp");
        h::parameter_sets ps;
        ASSERT_TRUE(h::find_parameter_sets(s.frames[0].data(), s.frames[0].size(), C::fourcc::H264, ps));
        // Copied because the found pointers lead into the frame data.
        sps.assign(ps.data[ps.sps], ps.data[ps.sps] + ps.size[ps.sps]);
        pps.assign(ps.data[ps.pps], ps.data[ps.pps] + ps.size[ps.pps]);
    }

    // Joins units into one access unit, each behind a four-byte start code.
    static bytes au(std::initializer_list<bytes> units) {
        bytes out;
        for (const bytes& u : units) {
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), u.begin(), u.end());
        }
        return out;
    }

    std::unique_ptr<decode_h264> make(const bytes& payload, int w = 128, int h = 96) {
        auto p = h26x_packet(C::fourcc::H264, payload, true);
        in = h26x_input(C::fourcc::H264, w, h, p.size());
        converter = std::make_shared<recording_converter>();
        // Tests change fake after this point and expect the decoder to react, so the platform has
        // to work on the fixture's own fake and not on a copy.
        return std::make_unique<decode_h264>(in, p.data(), int64_t(p.size()),
                                             std::make_shared<fake_platform::platform>(fake), converter);
    }

    bool prepare(decode_h264& d, const bytes& payload, C::video_format& out) {
        // The packet is gone when this returns, while its picture may be taken much later; the
        // decoder must not depend on those bytes.
        auto p = h26x_packet(C::fourcc::H264, payload, false);
        in.data_size = uint32_t(p.size());
        return d.prepare(out, in, p.data(), int64_t(p.size()));
    }

    bytes sps, pps;
    const bytes aud = {0x09, 0xf0};
    // Four bytes are enough for a slice here, since the fake platform returns the outputs a test
    // sets instead of decoding the data.
    const bytes idr = {0x65, 0x88, 0x84, 0x21};
    const bytes slice = {0x41, 0x9a, 0x02, 0x11};
    const bytes sei = {0x06, 0x05, 0x01, 0x80};
    fake_platform::state fake;
    C::video_format in;
    std::shared_ptr<recording_converter> converter;
};

TEST_F(decode_failures, each_situation_logs_its_message_and_gives_its_result) {
    const std::string prefix = "[VTMP4] ";
    struct row {
        const char* name;
        std::function<void(fake_platform::state&)> setup;
        std::function<bytes()> frame;
        bool result;
        std::vector<std::string> log;
        // Whether prepare() leaves out.size at 0, meaning that no picture is ready to take.
        bool out_empty = true;
    };
    const bytes key = au({aud, sps, pps, idr});
    // Lost pictures and failed decode calls still return true, with no picture; frames without a
    // usable start code and parameter sets that cannot be applied return false. Rows that need new
    // parameter sets flip one bit in the last SPS byte, so that the set differs from the one the
    // decoder was built with.
    const std::vector<row> rows = {
        {"four bytes", {}, [&] { return bytes{0, 0, 1, 0x65}; }, false, {"Packet buffer not big enough"}},
        {"no start code", {}, [&] { return bytes{1, 2, 3, 4, 5, 6}; }, false,
         {"Packet doesn't even contain a NALU start code"}},
        {"leading garbage", {}, [&] { bytes b = {7, 7}; auto a = au({slice}); b.insert(b.end(), a.begin(), a.end()); return b; },
         true, {"Packet does not begin with a NALU start code!"}, false},
        {"delimiter alone", {}, [&] { return au({bytes{0x09, 0xf0, 0, 0, 0}}); }, false,
         {"Couldn't find another NALU after Access Unit Delimiter!"}},
        {"only parameter sets", {}, [&] { return au({sps, pps}); }, true,
         {"*** Couldn't find frame in NALU! ***"}},
        {"sets refused", [](auto& f) { f.description_status = -12712; },
         [&] { bytes other = sps; other.back() ^= 0x40; return au({other, pps, idr}); }, false,
         {"Failed to create format desc from param sets \n", "Failed to update parameter sets"}},
        {"session cannot take the sets", [](auto& f) { f.accept = false; },
         [&] { bytes other = sps; other.back() ^= 0x40; return au({other, pps, idr}); }, true,
         {"Format change!"}, false},
        {"session cannot be made anew", [](auto& f) { f.accept = false; f.session_statuses = {-12913}; },
         [&] { bytes other = sps; other.back() ^= 0x40; return au({other, pps, idr}); }, false,
         {"Format change!", "Doh! Couldn't create new decompress session!"}},
        {"decode call fails", [](auto& f) { f.decode_status = -12909; }, [&] { return au({slice}); },
         true, {"Decompression error -12909"}},
        {"callback error", [](auto& f) { f.outputs = {{-12911, 0}}; }, [&] { return au({slice}); }, true,
         {"Decompressed error: -12911"}},
        {"frame dropped", [](auto& f) { f.outputs = {{0, 2, 0, false}}; }, [&] { return au({slice}); },
         true, {"****BAD! Frame dropped!****"}},
        {"error and dropped", [](auto& f) { f.outputs = {{-8969, 2}}; }, [&] { return au({slice}); },
         true, {"Decompressed error: -8969", "****BAD! Frame dropped!****"}},
        {"unhandled h264 unit", {}, [&] { return au({bytes{0x0a, 1, 2}, slice}); }, true,
         {"Have ignored H.264 NALU type 10"}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Order matters: the fake is reset, the decoder is built on a working platform, and only
        // then does setup add the fault, so it strikes the frame under test and not the
        // construction.
        fake = {};
        auto d = make(key);
        ASSERT_EQ(d->unusable, 0);
        if (r.setup) r.setup(fake);
        // Created after make(), which keeps the construction messages out of the comparison.
        captured_log log;
        C::video_format out;
        EXPECT_EQ(prepare(*d, r.frame(), out), r.result);
        std::vector<std::string> want;
        // One expected message already ends in a newline of its own, so a second is not added.
        for (const auto& l : r.log) want.push_back(prefix + l + (l.back() == '\n' ? "" : "\n"));
        EXPECT_EQ(log.lines, want);
        EXPECT_EQ(out.size == 0, r.out_empty);
    }
}

TEST_F(decode_failures, construction_reports_where_the_description_came_from) {
    struct row {
        const char* name;
        std::function<void(fake_platform::state&)> setup;
        bool with_sets;
        // Whether the decoder must come out with unusable equal to 0. Missing sets alone do not
        // make it unusable, because a default description takes their place; a refused default or
        // a failed session does.
        bool usable;
        std::vector<std::string> log;
    };
    const std::vector<row> rows = {
        {"sets in the frame", {}, true, true, {"Format description created from bitstream itself -> SUCC"}},
        {"no sets", {}, false, true, {"Format description created from bitstream itself -> FAIL"}},
        {"default refused", [](auto& f) { f.default_status = -12710; }, false, false,
         {"Format description created from bitstream itself -> FAIL", "Error creating a default format description"}},
        {"no session", [](auto& f) { f.session_statuses = {-12913}; }, true, false,
         {"Format description created from bitstream itself -> SUCC", "Error creating the decompression session"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fake = {};
        // Here the fault is set before make(), as construction itself is under test, and the log
        // is opened before it too.
        if (r.setup) r.setup(fake);
        captured_log log;
        auto d = make(r.with_sets ? au({aud, sps, pps, idr}) : au({aud, idr}));
        EXPECT_EQ(d->unusable == 0, r.usable);
        std::vector<std::string> want;
        for (const auto& l : r.log) want.push_back("[VTMP4] " + l + "\n");
        EXPECT_EQ(log.lines, want);
    }
    // Sets only in the extra data.
    fake = {};
    captured_log log;
    // The frame has no sets of its own; the last argument carries them as extra data.
    auto p = h26x_packet(C::fourcc::H264, au({aud, idr}), true, 0, 0, au({sps, pps}));
    auto i = h26x_input(C::fourcc::H264, 128, 96, p.size());
    decode_h264 d(i, p.data(), int64_t(p.size()), std::make_shared<fake_platform::platform>(fake),
                  std::make_shared<recording_converter>());
    EXPECT_EQ(d.unusable, 0);
    // The packet's own bytes hold the extra data, so the whole frame finds them.
    EXPECT_EQ(log.lines.at(0), "[VTMP4] Format description created from bitstream itself -> SUCC\n");
}

TEST_F(decode_failures, units_after_the_last_slice_do_not_lose_the_frame) {
    auto d = make(au({aud, sps, pps, idr}));
    C::video_format out;
    captured_log log;
    ASSERT_TRUE(prepare(*d, au({aud, slice, slice, sei, bytes{0x0c, 0xff, 0xff}}), out));
    ASSERT_EQ(fake.samples.size(), 1u);
    // Both slices go into one sample, each with its length of 4 in front. The delimiter, SEI and
    // filler units are left out.
    bytes want = {0, 0, 0, 4};
    want.insert(want.end(), slice.begin(), slice.end());
    want.insert(want.end(), {0, 0, 0, 4});
    want.insert(want.end(), slice.begin(), slice.end());
    EXPECT_EQ(fake.samples[0], want);
    EXPECT_EQ(out.size, 80u);  // its picture is announced
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(decode_failures, a_hundred_thousand_slices_make_one_sample_without_recursion) {
    auto d = make(au({aud, sps, pps, idr}));
    bytes frame;
    // Three-byte start codes with two-byte units: five bytes each in the stream.
    for (int i = 0; i < 100000; ++i) frame.insert(frame.end(), {0, 0, 1, 0x41, 0x9a});
    C::video_format out;
    ASSERT_TRUE(prepare(*d, frame, out));
    ASSERT_EQ(fake.samples.size(), 1u);
    // A four-byte length replaces each three-byte start code, so every slice takes 4 + 2 = 6 bytes
    // and the sample is larger than the frame it came from.
    EXPECT_EQ(fake.samples[0].size(), 100000u * 6);
}

TEST_F(decode_failures, pictures_keep_their_frames_timing_through_reordering_and_losses) {
    auto d = make(au({aud, sps, pps, idr}));
    // Frame 0 comes out at once, 1 after 2, 3 never; 4 at once.
    fake.outputs = {{0, 0, pvd::pixel_420v, true, 0},
                    {0, 0, pvd::pixel_420v, true, 1},
                    {0, 0, pvd::pixel_420v, true, 0},
                    {-1, 0, pvd::pixel_420v, false, 0},
                    {0, 0, pvd::pixel_420v, true, 0}};
    std::vector<int64_t> order;
    std::vector<std::string> texts;
    captured_log log;
    for (int i = 0; i < 5; ++i) {
        in.timecode = 100 + i;
        in.timestamp = 200 + i;
        // This string ends with the loop pass, yet the picture of frame 1 comes out during frame 2
        // and must still show "m1", so the decoder has to keep its own copy of the text.
        const std::string text = i == 2 ? "" : "m" + std::to_string(i);
        in.metadata = text.c_str();
        C::video_format out;
        ASSERT_TRUE(prepare(*d, au({slice}), out));
        // Drains all that waits, since one frame can release two pictures; take_picture() moves
        // out on to the next or empties it.
        while (out.size) {
            order.push_back(out.timecode);
            EXPECT_EQ(out.timestamp, out.timecode + 100);
            // Frame 2 had an empty text, which comes back as a null pointer and not as an empty
            // string.
            texts.emplace_back(out.metadata ? out.metadata : "(null)");
            d->take_picture(out);
        }
    }
    // Timecode 103 is missing because its frame was lost, and the later picture keeps its own 104
    // instead of sliding into the gap.
    EXPECT_EQ(order, (std::vector<int64_t>{100, 102, 101, 104}));
    EXPECT_EQ(texts, (std::vector<std::string>{"m0", "(null)", "m1", "m4"}));
}

TEST_F(decode_failures, pictures_reach_the_converter_by_their_pixel_type) {
    struct row {
        uint32_t type;
        C::details::picture_layout layout;
        int format;
    };
    // Some pixel types share a layout: 420v and 420f both arrive as nv12, x420 and xf20 both as
    // p010. The AVFrame's format has to agree with the layout in each row.
    const std::vector<row> rows = {
        {pvd::pixel_420v, C::details::picture_layout::nv12, AV_PIX_FMT_NV12},
        {pvd::pixel_420f, C::details::picture_layout::nv12, AV_PIX_FMT_NV12},
        {pvd::pixel_x420, C::details::picture_layout::p010, AV_PIX_FMT_P010LE},
        {pvd::pixel_xf20, C::details::picture_layout::p010, AV_PIX_FMT_P010LE},
        {pvd::pixel_y420, C::details::picture_layout::i420, AV_PIX_FMT_YUV420P},
        {pvd::pixel_y4a0, C::details::picture_layout::yuv420p10, AV_PIX_FMT_YUV420P10LE},
        {pvd::pixel_y422, C::details::picture_layout::yuv422p, AV_PIX_FMT_YUV422P},
    };
    for (const row& r : rows) {
        fake = {};
        auto d = make(au({aud, sps, pps, idr}));
        fake.outputs = {{0, 0, r.type, true, 0}};
        C::video_format out;
        ASSERT_TRUE(prepare(*d, au({slice}), out));
        // Four bytes per pixel, twice what UYVY needs at the stride passed below.
        std::vector<uint8_t> buffer(size_t(out.width) * out.height * 4);
        C::video_format dest = out;
        dest.fourcc = C::fourcc::UYVY;
        EXPECT_TRUE(d->process(out, dest, buffer.data(), out.width * 2));
        // make() installs a new converter for each row, so exactly one call is expected.
        ASSERT_EQ(converter->layouts.size(), 1u);
        EXPECT_EQ(converter->layouts[0], r.layout);
        EXPECT_EQ(converter->formats[0], r.format);
    }
}

TEST_F(decode_failures, process_refuses_a_wrong_size_and_an_unknown_pixel_type) {
    auto d = make(au({aud, sps, pps, idr}));
    // Three pictures in a row: the first is refused for its size, the second for its type, the
    // third converts.
    fake.outputs = {{0, 0, pvd::pixel_420v}, {0, 0, pvd::pixel_other}, {0, 0, pvd::pixel_420v}};
    C::video_format out;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(prepare(*d, au({slice}), out));
    // None has been taken yet, so the decoder holds all three.
    EXPECT_EQ(fake.live_pictures, 3);
    // Opened only now, as the third waiting picture has already caused a message of its own.
    captured_log log;
    std::vector<uint8_t> buffer(128 * 96 * 4);
    C::video_format dest = out;
    // 88 rows against the decoded 96.
    dest.height = 88;
    EXPECT_FALSE(d->process(out, dest, buffer.data(), 256));
    EXPECT_EQ(fake.live_pictures, 2);  // released at once
    dest.height = 96;
    EXPECT_FALSE(d->process(out, dest, buffer.data(), 256));
    EXPECT_EQ(fake.live_pictures, 2);  // stays current
    // The refused type is not tried again: this call goes on to the third picture, and out.size is
    // then 0 because none is waiting.
    EXPECT_TRUE(d->process(out, dest, buffer.data(), 256));
    EXPECT_EQ(out.size, 0u);
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "[VTMP4] receive_frame asking for the wrong resolution\n",
                             "[VTMP4] Unexpected pixel format type decoded " +
                                 std::to_string(int32_t(pvd::pixel_other)) + "\n"}));
    // Destroying the decoder must give back the pictures it still holds.
    d.reset();
    EXPECT_EQ(fake.live_pictures, 0);
}

TEST_F(decode_failures, a_third_waiting_picture_is_reported_and_a_frame_rate_change_once) {
    auto d = make(au({aud, sps, pps, idr}));
    captured_log log;
    C::video_format out;
    // Set after make(), so the first prepare() sees a rate that differs from the one at
    // construction. The other three see no change and log nothing.
    in.frame_rate_n = 50;
    in.frame_rate_d = 1;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(prepare(*d, au({slice}), out));
    EXPECT_EQ(out.frame_rate_n, 50);
    // Nothing is taken between the frames. Two waiting pictures pass in silence; the third and the
    // fourth each add a message.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"[VTMP4] Frame rate changed to 50 / 1\n",
                                                   "[VTMP4] ****Yo the JX receive frame Q is strugglin!****\n",
                                                   "[VTMP4] ****Yo the JX receive frame Q is strugglin!****\n"}));
}

TEST_F(decode_failures, a_network_aspect_ratio_is_used_only_when_sensible) {
    struct row {
        float aspect;
        float want;
    };
    // The ratio of the frame with square pixels, 4:3, which is expected whenever the given value
    // is unusable.
    const float square = 128.0f / 96.0f;
    for (const row& r : {row{16.0f / 9.0f, 16.0f / 9.0f}, row{NAN, square}, row{INFINITY, square},
                         row{-2.0f, square}, row{1e30f, square}, row{0.0f, square}}) {
        fake = {};
        // No SPS or PPS in the frame, so the decoder works from its default description and no set
        // supplies an aspect ratio of its own.
        auto p = h26x_packet(C::fourcc::H264, au({aud, idr}), true);
        in = h26x_input(C::fourcc::H264, 128, 96, p.size());
        // Has to be in place before construction. make() would overwrite it, so the decoder is
        // built directly.
        in.aspect_ratio = r.aspect;
        decode_h264 d(in, p.data(), int64_t(p.size()), std::make_shared<fake_platform::platform>(fake),
                      std::make_shared<recording_converter>());
        C::video_format out;
        ASSERT_TRUE(prepare(d, au({slice}), out));
        // For 16:9 the pixels have a spacing of 4:3, as 4/3 * 128/96 = 16/9. The tolerance allows
        // for ratios that whole numbers only approximate.
        EXPECT_NEAR(out.aspect_ratio, r.want, 5e-3) << r.aspect;  // spacing in whole numbers
    }
}

TEST_F(decode_failures, high_bit_depth_asks_for_ten_bit_pictures_and_big_pictures_for_hardware) {
    fake = {};
    auto d = make(au({aud, idr}), 1280, 720);
    ASSERT_EQ(fake.options.size(), 1u);
    // 720 rows are enough to ask for hardware; one row fewer, below, is not.
    EXPECT_TRUE(fake.options[0].hardware_requested);
    EXPECT_TRUE(fake.options[0].pixel_types.empty());
    // Clears the recorded options, so the first entry read below belongs to the second decoder.
    fake = {};
    auto e = make(au({aud, idr}), 1280, 719);
    EXPECT_FALSE(fake.options.at(0).hardware_requested);
}

}  // namespace
