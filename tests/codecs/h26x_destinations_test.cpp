// Streams made by the ffmpeg program (libx264 4:2:0 and 4:2:2, libx265
// Main10) decoded into every destination layout, through whichever decoder
// the factory picks and through the FFmpeg decoder alone: each picture
// equals the converter applied to the planes ffmpeg decodes from the same
// stream, and a layout the converter refuses is refused by the decoder too.
#include "codecs/framework/fourcc.h"
#include "codecs/framework/video_codec.h"
#include "codecs/framework/video_codec_factory.h"
#include "convert/color_conversion.h"
#include "support/h26x_packets.h"
#include "support/h26x_streams.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace C = Processing::VYN::Codecs;

namespace {

C::video_codec_ptr ffmpeg_only(const C::video_format& in, const uint8_t* data, int64_t size, uint64_t,
                               const C::name_value_list& options) {
    C::video_codec_candidates only{};
    only[int(C::video_codec_slot::ffmpeg)] = C::default_video_codec_candidates()[int(C::video_codec_slot::ffmpeg)];
    return C::make_video_codec(only, in, data, size, C::decoder_licensed, options);
}

struct destination {
    uint32_t fourcc;
    int bytes_per_pixel;  // of the first plane
};

// Every layout a receiver may ask a decoder for; the padding at the end of
// each row (and the planes' room) must come back untouched.
const destination destinations[] = {
    {C::fourcc::UYVY, 2}, {C::fourcc::UYVA, 2}, {C::fourcc::NV12, 1}, {C::fourcc::P216, 2},
    {C::fourcc::PA16, 2}, {C::fourcc::BGRA, 4}, {C::fourcc::BGRX, 4}, {C::fourcc::RGBA, 4},
    {C::fourcc::RGBX, 4}, {C::fourcc::RGB_, 3},
};

int64_t stride_of(const destination& d, int width) { return int64_t(d.bytes_per_pixel) * width + 24; }
size_t buffer_bytes(const destination& d, int width, int height) {
    return size_t(stride_of(d, width)) * size_t(height) * 3;  // room for any second and third plane
}

// ffmpeg's planes of one picture (packed, as in h26x_stream::reference) as
// the frame record the converter reads.
AVFrame frame_of(const h26x_stream& s, const std::vector<uint8_t>& planes) {
    const planar_layout l = planar_layout_of(s.pix_fmt);
    AVFrame f{};
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const int w = i == 0 ? s.width : (s.width + (1 << l.shift_x) - 1) >> l.shift_x;
        const int h = i == 0 ? s.height : (s.height + (1 << l.shift_y) - 1) >> l.shift_y;
        f.data[i] = const_cast<uint8_t*>(planes.data()) + at;
        f.linesize[i] = w * l.bytes;
        at += size_t(w) * size_t(l.bytes) * size_t(h);
    }
    f.width = s.width;
    f.height = s.height;
    return f;
}

// The converter's answer for one reference picture; false when it refuses the layout.
bool expected_picture(const h26x_stream& s, const std::vector<uint8_t>& planes, const C::video_format& d,
                      std::vector<uint8_t>& out, int64_t stride) {
    const auto converter = C::details::make_color_conversion();
    const AVFrame f = frame_of(s, planes);
    if (s.pix_fmt == "yuv420p") return converter->convert_i420(f, d, out.data(), stride);
    if (s.pix_fmt == "yuv422p") return converter->convert_yuv422p(f, d, out.data(), stride);
    if (s.pix_fmt == "yuv420p10le") return converter->convert_yuv420p10(f, d, out.data(), stride);
    ADD_FAILURE() << "no converter entry for " << s.pix_fmt;
    return false;
}

// Every picture of the stream in the destination layout, in display order;
// `refused` when the decoder would not write the layout.
std::vector<std::vector<uint8_t>> decode_into(const h26x_stream& s, bool through_ffmpeg, const destination& dest,
                                              bool& refused) {
    const uint32_t fourcc = s.codec == "h264" ? C::fourcc::H264 : C::fourcc::HEVC;
    C::video_codec holder(0, {}, through_ffmpeg ? C::video_codec::factory_fn(&ffmpeg_only) : C::video_codec::factory_fn{});
    std::vector<std::vector<uint8_t>> pictures;
    refused = false;
    // The first keyframe again at the end brings out what a reordering decoder holds.
    for (size_t i = 0; i < s.frames.size() + 4; ++i) {
        const bool tail = i >= s.frames.size();
        const auto packet = h26x_packet(fourcc, s.frames[tail ? 0 : i], i == 0 || tail);
        C::video_format in = h26x_input(fourcc, s.width, s.height, packet.size());
        in.timecode = in.timestamp = int64_t(i);
        C::video_format out;
        EXPECT_TRUE(holder.prepare(out, in, packet.data(), int64_t(packet.size()))) << "frame " << i;
        while (!out.is_empty()) {
            C::video_format d = out;
            d.fourcc = dest.fourcc;
            pictures.emplace_back(buffer_bytes(dest, s.width, s.height), 0xee);
            if (!holder.process(out, d, pictures.back().data(), stride_of(dest, s.width))) {
                refused = true;
                return pictures;
            }
        }
    }
    return pictures;
}

class decoded_destinations : public testing::TestWithParam<std::tuple<const char*, bool>> {
protected:
    void SetUp() override {
        std::string why;
        if (!h26x_streams_available(&why)) GTEST_SKIP() << why;
    }
};

TEST_P(decoded_destinations, every_layout_equals_the_converter_on_ffmpegs_planes) {
    const auto [name, through_ffmpeg] = GetParam();
    const h26x_stream& s = h26x_test_stream(name);
    ASSERT_FALSE(s.reference.empty());
    int written = 0;
    for (const destination& dest : destinations) {
        SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&dest.fourcc), 4));
        C::video_format d;
        d.fourcc = dest.fourcc;
        d.width = s.width;
        d.height = s.height;
        std::vector<uint8_t> expected(buffer_bytes(dest, s.width, s.height), 0xee);
        const bool converts = expected_picture(s, s.reference[0], d, expected, stride_of(dest, s.width));
        bool refused = false;
        const auto pictures = decode_into(s, through_ffmpeg, dest, refused);
        if (!converts) {
            EXPECT_TRUE(refused) << "the decoder wrote a layout the converter refuses";
            continue;
        }
        ASSERT_FALSE(refused);
        ASSERT_GE(pictures.size(), s.reference.size());
        ++written;
        for (size_t k = 0; k < s.reference.size(); ++k) {
            std::fill(expected.begin(), expected.end(), uint8_t(0xee));
            ASSERT_TRUE(expected_picture(s, s.reference[k], d, expected, stride_of(dest, s.width)));
            EXPECT_TRUE(pictures[k] == expected) << "picture " << k;
        }
    }
    // UYVY, UYVA and the four 32-bit RGB layouts from every source at least.
    EXPECT_GE(written, 6);
}

INSTANTIATE_TEST_SUITE_P(h26x, decoded_destinations,
                         testing::Combine(testing::Values("h264_ipp", "h264_422", "hevc_main10"), testing::Bool()));

}  // namespace
