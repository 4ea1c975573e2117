// Real H.264/HEVC streams through the receiver's video stage: the pictures an
// application gets equal ffmpeg's own decode, through either decoder.
#include "codecs/framework/fourcc.h"
#include "codecs/framework/video_codec_factory.h"
#include "convert/color_conversion.h"
#include "core/protocol/typed_headers.h"
#include "core/settings/settings.h"
#include "recv/malloc_receiver.h"
#include "recv/video_stage/video_stage.h"
#include "support/h26x_packets.h"
#include "support/h26x_streams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

using namespace vyn::reference::recv;
namespace C = Processing::VYN::Codecs;

namespace {

// Writes the fields by offset in host byte order into 57 zeroed bytes: fourcc, width and height
// from 0, the frame rate 30000/1001 (about 29.97) at 12 and 16, and the timestamp in bytes 48 to
// 55. Bytes not written stay zero.
std::vector<uint8_t> typed_header(uint32_t fourcc, int32_t w, int32_t h, int64_t timestamp) {
    std::vector<uint8_t> t(57, 0);
    auto put32 = [&](size_t at, int32_t v) { std::memcpy(t.data() + at, &v, 4); };
    put32(0, int32_t(fourcc));
    put32(4, w);
    put32(8, h);
    put32(12, 30000);
    put32(16, 1001);
    put32(28, 1);
    std::memcpy(t.data() + 48, &timestamp, 8);
    return t;
}

// Every slot but ffmpeg's is left empty, so the factory cannot fall back on another decoder and
// the test is sure which one it compares.
C::video_codec_ptr ffmpeg_only(const C::video_format& in, const uint8_t* data, int64_t size, uint64_t,
                               const C::name_value_list& options) {
    C::video_codec_candidates only{};
    only[int(C::video_codec_slot::ffmpeg)] =
        C::default_video_codec_candidates()[int(C::video_codec_slot::ffmpeg)];
    return C::make_video_codec(only, in, data, size, C::decoder_licensed, options);
}

// The parameters are the stream's name and whether decoding is forced through ffmpeg_only. A skip
// in SetUp keeps the test body from running when the streams cannot be had.
class stage_streams : public testing::TestWithParam<std::tuple<const char*, bool>> {
protected:
    void SetUp() override {
        std::string why;
        if (!h26x_streams_available(&why)) GTEST_SKIP() << why;
    }
};

void run_stage(const char* name, bool through_ffmpeg) {
    const h26x_stream& s = h26x_test_stream(name);
    const uint32_t fourcc = s.codec == "h264" ? C::fourcc::H264 : C::fourcc::HEVC;
    // Declared outside the block so that the stage, with any frames it still holds, is gone before
    // live is checked at the end.
    malloc_receiver rx;
    {
        video_stage stage(rx, output_uyvy, output_uyvy, false, true,
                          through_ffmpeg ? C::video_codec::factory_fn(&ffmpeg_only) : C::video_codec::factory_fn{});
        std::vector<std::vector<uint8_t>> pictures;
        std::vector<int64_t> timestamps;
        auto take = [&](video_frame& f) {
            EXPECT_EQ(f.fourcc, C::fourcc::UYVY);
            EXPECT_EQ(f.width, s.width);
            // The reference pictures are planar, so the UYVY frame is converted back first; the
            // last argument tells 4:2:0 streams from the rest. The result is a copy, which allows
            // the frame to be freed below.
            pictures.push_back(planar_from_uyvy(f.data, f.stride, f.width, f.height, s.pix_fmt == "yuv420p"));
            timestamps.push_back(f.timestamp);
            rx.free_video(f);
        };
        uint16_t sequence = 0;
        // Four extra packets repeat frame 0 as a key frame, to push out pictures that the decoder
        // still holds back. They can add pictures of their own, hence "at least" in the check
        // after the loop.
        for (size_t i = 0; i < s.frames.size() + 4; ++i) {
            const bool tail = i >= s.frames.size();
            const bool key = i == 0 || tail;
            auto payload = h26x_packet(fourcc, s.frames[tail ? 0 : i], key);
            // Just the low eight bits are stored, so the number goes from 255 back to 0.
            payload[24] = uint8_t(sequence++);  // the sender numbers its frames
            const auto header = typed_header(fourcc, s.width, s.height, int64_t(i + 1) * 1000);
            video_frame f;
            if (stage.decode_packet(header.data(), uint32_t(header.size()), 7, payload.data(),
                                    uint32_t(payload.size()), f))
                take(f);
            while (stage.decode_pending(fourcc, f)) take(f);
        }
        ASSERT_GE(pictures.size(), s.reference.size());
        for (size_t k = 0; k < s.reference.size(); ++k) {
            EXPECT_TRUE(pictures[k] == s.reference[k]) << "picture " << k;
        }
        // Streams with "_b" in their name reorder frames, so picture k need not come from packet
        // k. In the others the order holds, and picture 0 carries 1000, picture 1 carries 2000.
        if (std::string(name).find("_b") == std::string::npos)
            for (size_t k = 0; k < s.reference.size(); ++k) EXPECT_EQ(timestamps[k], int64_t(k + 1) * 1000);
    }
    EXPECT_TRUE(rx.live.empty());
}

TEST_P(stage_streams, pictures_equal_ffmpegs_decode) {
    const auto [name, through_ffmpeg] = GetParam();
    run_stage(name, through_ffmpeg);
}

TEST_F(stage_streams, four_two_two_goes_through_the_ffmpeg_adapter_into_uyvy) {
    // A tiny 4:2:2 picture tells whether the converter writes UYVY from it.
    uint8_t y[4] = {}, u[2] = {}, v[2] = {}, out[16];
    AVFrame probe{};
    probe.data[0] = y;
    probe.data[1] = u;
    probe.data[2] = v;
    // In 4:2:2 the chroma has half the width but the full height: one byte per row and two rows in
    // u and v each. The UYVY output takes 4 bytes per row, 8 of the 16 in out.
    probe.linesize[0] = 2;
    probe.linesize[1] = probe.linesize[2] = 1;
    C::video_format d;
    d.fourcc = C::fourcc::UYVY;
    d.width = d.height = 2;
    if (!C::details::make_color_conversion()->convert_yuv422p(probe, d, out, 4))
        GTEST_SKIP() << "the converter does not write UYVY from planar 4:2:2 in this build";
    run_stage("h264_422", true);
}

// Reordering decoders hand pictures out in display order: each carries the
// metadata of the frame it was coded from, as its timecode does.
TEST_P(stage_streams, each_picture_keeps_its_own_frames_metadata) {
    const auto [name, through_ffmpeg] = GetParam();
    if (std::string(name).find("_b") == std::string::npos) GTEST_SKIP() << "no reordering in this stream";
    const h26x_stream& s = h26x_test_stream(name);
    const uint32_t fourcc = s.codec == "h264" ? C::fourcc::H264 : C::fourcc::HEVC;
    malloc_receiver rx;
    video_stage stage(rx, output_uyvy, output_uyvy, false, true,
                      through_ffmpeg ? C::video_codec::factory_fn(&ffmpeg_only) : C::video_codec::factory_fn{});
    // The text is made from the timecode, so a delivered picture can be checked against itself
    // without a table of what was sent.
    auto text_for = [](int64_t timecode) { return "<frame n=\"" + std::to_string(timecode) + "\"/>"; };
    size_t delivered = 0, reordered = 0;
    uint16_t sequence = 0;
    for (size_t i = 0; i < s.frames.size() + 4; ++i) {
        const bool tail = i >= s.frames.size();
        auto payload = h26x_packet(fourcc, s.frames[tail ? 0 : i], i == 0 || tail);
        payload[24] = uint8_t(sequence++);
        const int64_t timecode = int64_t(i + 1) * 1000;
        const std::string text = text_for(timecode);
        vyn::protocol::video_header h;
        h.fourcc = fourcc;
        h.width = s.width;
        h.height = s.height;
        h.frame_rate_n = 30000;
        h.frame_rate_d = 1001;
        h.timecode = timecode;
        h.timestamp = timecode;
        h.metadata = text;
        std::vector<uint8_t> header(vyn::protocol::video_typed_size(7, text.size()));
        ASSERT_TRUE(vyn::protocol::write_video_header(h, 7, header.data(), uint32_t(header.size())));
        auto take = [&](video_frame& f) {
            ASSERT_NE(f.metadata, nullptr) << "picture " << delivered;
            EXPECT_EQ(std::string(f.metadata), text_for(f.timecode)) << "picture " << delivered;
            // Compares with the packet just fed, so it counts pictures that came out during the
            // call for another frame.
            reordered += f.timecode != timecode;
            ++delivered;
            rx.free_video(f);
        };
        video_frame f;
        if (stage.decode_packet(header.data(), uint32_t(header.size()), 7, payload.data(),
                                uint32_t(payload.size()), f))
            take(f);
        while (stage.decode_pending(fourcc, f)) take(f);
    }
    EXPECT_GE(delivered, s.reference.size());
    // Without at least one such picture, metadata taken simply from the current packet would pass
    // as well.
    EXPECT_GT(reordered, 0u);
}

// Six streams with two decoder choices give 12 runs per test; the metadata test skips all but
// h264_b and hevc_b. h264_422 is not listed because it has its own test, which first asks whether
// the converter can handle it.
INSTANTIATE_TEST_SUITE_P(h26x, stage_streams,
                         testing::Combine(testing::Values("h264_ipp", "h264_b", "h264_lossless",
                                                          "hevc_ipp", "hevc_b", "h264_interlaced"),
                                          testing::Bool()));

}  // namespace
