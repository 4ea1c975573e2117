// Our H.264 packets decoded by the library's own H.264 decoder: colours of
// every input layout come back at their BT.709 studio-range values, the
// stream says so in its sequence parameter set, and NV12 samples keep their
// levels.
#include "codecs/framework/compressed_packet.h"
#include "codecs/framework/video_codec.h"
#include "codecs/framework/video_codec_factory.h"
#include "codecs/h26x/decode_h264.h"
#include "codecs/h26x/sequence_info.h"
#include "platform/video_encode/h264_encoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace C = Processing::VYN::Codecs;

namespace {

// Both even, as 4:2:0 chroma needs, and a multiple of 16, so the coded macroblocks need no
// cropping.
constexpr int W = 64, H = 32;

// One colour in both forms: RGB feeds the BGR layouts, and the studio-range values feed UYVY and
// NV12 and are what every layout is expected to decode to.
struct colour {
    uint8_t r, g, b;
    int y, cb, cr;  // BT.709 studio range
};

std::vector<uint8_t> solid(uint32_t fourcc, const colour& c) {
    std::vector<uint8_t> p;
    if (fourcc == C::fourcc::BGRA || fourcc == C::fourcc::BGR_) {
        const int n = fourcc == C::fourcc::BGRA ? 4 : 3;
        for (int i = 0; i < W * H; ++i) {
            // Blue goes first in memory in both BGR layouts.
            p.insert(p.end(), {c.b, c.g, c.r});
            if (n == 4) p.push_back(0);  // alpha is not read
        }
    } else if (fourcc == C::fourcc::UYVY) {
        for (int i = 0; i < W * H / 2; ++i)
            p.insert(p.end(), {uint8_t(c.cb), uint8_t(c.y), uint8_t(c.cr), uint8_t(c.y)});
    } else {
        // NV12: 64 x 32 = 2048 luma bytes, then 512 Cb, Cr pairs, 3072 bytes in all. Any fourcc
        // not handled above ends up here too.
        p.assign(size_t(W * H), uint8_t(c.y));
        for (int i = 0; i < W * H / 4; ++i) p.insert(p.end(), {uint8_t(c.cb), uint8_t(c.cr)});
    }
    return p;
}

struct sample_ycc {
    // Minus one lies outside the sample range, so it marks that no picture has been read yet.
    int y = -1, cb = -1, cr = -1;
};

// The decoded picture's samples at (x, y), from either 4:2:0 layout.
sample_ycc at(const vyn::platform::video_decode::picture& p, int x, int y) {
    namespace pvd = vyn::platform::video_decode;
    sample_ycc s;
    s.y = p.plane[0][size_t(y) * size_t(p.stride[0]) + size_t(x)];
    // Chroma has half the rows and half the columns, so the four pixels of a 2x2 block share one
    // sample pair.
    const size_t row = size_t(y / 2);
    if (p.pixel_type == pvd::pixel_y420) {
        s.cb = p.plane[1][row * size_t(p.stride[1]) + size_t(x / 2)];
        s.cr = p.plane[2][row * size_t(p.stride[2]) + size_t(x / 2)];
    } else {
        // Cb and Cr alternate in plane 1, so x is rounded down to even first: x = 33 reads Cb at
        // byte 32 and Cr at byte 33.
        s.cb = p.plane[1][row * size_t(p.stride[1]) + size_t(x / 2) * 2];
        s.cr = p.plane[1][row * size_t(p.stride[1]) + size_t(x / 2) * 2 + 1];
    }
    return s;
}

// Encodes a few frames of one picture and decodes the packets; the samples of
// the last decoded picture at (x, y) and the keyframe's bytes.
bool round_trip(uint32_t fourcc, const std::vector<uint8_t>& pic, int x, int y, sample_ycc& got,
                std::vector<uint8_t>& keyframe) {
    C::video_format in;
    in.fourcc = fourcc;
    in.width = W;
    in.height = H;
    in.metadata = "<compress FourCC=\"H264\"/>";
    C::video_codec encoder(C::codec_encoding_wanted);
    std::unique_ptr<C::details::video_codec_impl::decode_h264> decoder;
    // Clears what an earlier call left, so the final check cannot pass on an old sample.
    got = {};
    // Four frames let the colour pass through predicted frames as well as the keyframe.
    for (int i = 0; i < 4; ++i) {
        C::video_format out;
        if (!encoder.prepare(out, in, pic.data(), int64_t(pic.size()))) return false;
        std::vector<uint8_t> packet(out.data_size);
        C::video_format compressed = out;
        if (!encoder.process(out, compressed, packet.data(), int64_t(packet.size()))) return false;
        // The first packet carries the sequence parameter set, which the signalling test reads.
        if (i == 0) keyframe = packet;
        compressed.data_size = uint32_t(packet.size());
        if (!decoder) {
            decoder = std::make_unique<C::details::video_codec_impl::decode_h264>(
                compressed, packet.data(), int64_t(packet.size()));
            if (decoder->unusable) return false;
        }
        C::video_format picture;
        if (!decoder->prepare(picture, compressed, packet.data(), int64_t(packet.size()))) return false;
        // Each picture overwrites the sample before it, so the last one decoded is what remains.
        while (!picture.is_empty())
            if (const auto* p = decoder->take_picture(picture)) got = at(*p, x, y);
    }
    // Still negative when every call succeeded but no picture came out.
    return got.y >= 0;
}

}  // namespace

TEST(EncodeH264RoundTrip, ColoursOfEveryInputLayoutComeBack) {
    if (!vyn::platform::h264_encoding_available()) GTEST_SKIP() << "libx264 is not installed";
    // For pure red, Y = 16 + 219 x 0.2126 = 62.6, rounded to 63, and Cr = 128 + 224 / 2 = 240.
    const colour colours[] = {
        {255, 0, 0, 63, 102, 240}, {0, 255, 0, 173, 42, 26}, {0, 0, 255, 32, 240, 118},
        {255, 255, 255, 235, 128, 128}, {40, 40, 40, 50, 128, 128},
    };
    for (uint32_t fourcc : {C::fourcc::UYVY, C::fourcc::NV12, C::fourcc::BGRA, C::fourcc::BGR_}) {
        for (const colour& c : colours) {
            SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&fourcc), 4) + " colour " +
                         std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b));
            std::vector<uint8_t> key;
            sample_ycc got;
            ASSERT_TRUE(round_trip(fourcc, solid(fourcc, c), W / 2, H / 2, got, key));
            // The margins allow for lossy coding and rounding but not for a wrong matrix: BT.601
            // weights would give red a luma of 16 + 219 x 0.299 = 81, far from 63. UYVY and NV12
            // carry the expected values already, so for them this measures the coding alone.
            EXPECT_NEAR(got.y, c.y, 3);
            EXPECT_NEAR(got.cb, c.cb, 4);
            EXPECT_NEAR(got.cr, c.cr, 4);
        }
    }
}

TEST(EncodeH264RoundTrip, StreamIsMarkedBt709VideoRange) {
    if (!vyn::platform::h264_encoding_available()) GTEST_SKIP() << "libx264 is not installed";
    std::vector<uint8_t> key;
    sample_ycc got;
    ASSERT_TRUE(round_trip(C::fourcc::NV12, solid(C::fourcc::NV12, {0, 0, 0, 16, 128, 128}), 8, 10, got, key));
    // The SPS follows the header's first start code.
    size_t end = 48;
    while (end + 4 < key.size() && !(key[end] == 0 && key[end + 1] == 0 && key[end + 2] == 0 && key[end + 3] == 1)) ++end;
    // Offset 48 is the 44-byte packet header plus a four-byte start code. The scan stops at the
    // next start code, so the parser gets the parameter set without the units behind it.
    C::details::h26x::sequence_info sps;
    ASSERT_TRUE(C::details::h26x::read_h264_sps(key.data() + 48, end - 48, sps));
    EXPECT_EQ(sps.width, uint32_t(W));
    EXPECT_EQ(sps.height, uint32_t(H));
    // 1 is 4:2:0 in the H.264 standard.
    EXPECT_EQ(sps.chroma_format_idc, 1u);
    EXPECT_TRUE(sps.signal_type_present);
    // 0 means luma runs from 16 to 235.
    EXPECT_EQ(sps.full_range, 0u);
    EXPECT_TRUE(sps.colour_description_present);
    // In each of these three fields the standard's code 1 is BT.709.
    EXPECT_EQ(sps.colour_primaries, 1u);
    EXPECT_EQ(sps.transfer_characteristics, 1u);
    EXPECT_EQ(sps.matrix_coefficients, 1u);
    // Samples taken for full range and scaled again would lift 16 to 16 + 16 x 219 / 255, about
    // 30, well outside the margin of 2.
    EXPECT_NEAR(got.y, 16, 2) << "black NV12 keeps studio black";
}
