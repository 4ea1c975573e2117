// 1080p60 natural-looking content (a pan over the benchmark's test picture)
// through the H.264 encoder at its default rate: the payloads back to back
// must decode in the ffmpeg command line without one error and come within
// 40 dB mean luma PSNR of the source; the library's own decoder must give
// the same pictures as ffmpeg's.
#include "bench/tqc_bench/synthetic_picture.h"
#include "codecs/framework/compressed_packet.h"
#include "codecs/framework/video_codec.h"
#include "codecs/framework/video_codec_factory.h"
#include "codecs/h26x/decode_h264.h"
#include "platform/video_encode/h264_encoder.h"
#include "support/ffmpeg_cli.h"
#include "support/media_streams.h"
#include "support/netns.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace C = Processing::VYN::Codecs;

namespace {

// The step must be even, as a UYVY window has to start on a whole pixel pair. The wide picture is
// 1920 + 4 x 60 = 2160 columns; the last window starts at 236 and ends at 2156, inside it.
constexpr int W = 1920, H = 1080, frames = 60, step = 4;

// Rounds to nearest and clamps to the byte range, not to 16..235, so the cast cannot wrap.
uint8_t studio(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 255.0))); }

// BT.709 studio-range UYVY of a whole RGB picture.
std::vector<uint8_t> to_uyvy(const rgb_picture& pic) {
    const int w = int(pic.width);
    // The width comes from the picture but the height is the constant H, so the picture must have
    // at least H rows and an even width.
    std::vector<uint8_t> out(size_t(2 * w * H));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < w; x += 2) {
            double cb = 0, cr = 0, luma[2];
            for (int k = 0; k < 2; ++k) {
                const uint8_t* p = &pic.rgb[(size_t(y) * pic.width + size_t(x + k)) * 3];
                const double r = p[0] / 255.0, g = p[1] / 255.0, b = p[2] / 255.0;
                const double yy = 0.2126 * r + 0.7152 * g + 0.0722 * b;
                // Black gives 16 and white 16 + 219 = 235.
                luma[k] = 16 + 219 * yy;
                cb += 128 + 224 * (b - yy) / 1.8556 / 2;
                cr += 128 + 224 * (r - yy) / 1.5748 / 2;
            }
            uint8_t* q = &out[size_t(2 * (y * w + x))];
            q[0] = studio(cb);
            q[1] = studio(luma[0]);
            q[2] = studio(cr);
            q[3] = studio(luma[1]);
        }
    return out;
}

// The window at column x0 (even) of a wider UYVY picture.
std::vector<uint8_t> window(const std::vector<uint8_t>& wide, int wide_width, int x0) {
    // Rows are copied whole at two bytes a pixel. An odd x0 would start in the middle of a pair
    // and exchange Cb with Cr.
    std::vector<uint8_t> out(size_t(2 * W * H));
    for (int y = 0; y < H; ++y)
        std::memcpy(&out[size_t(2 * W * y)], &wide[size_t(2 * (wide_width * y + x0))], size_t(2 * W));
    return out;
}

}  // namespace

TEST(EncodeH264Quality, PanAt1080p60DecodesCleanlyAbove40dB) {
    if (!vyn::platform::h264_encoding_available()) GTEST_SKIP() << "libx264 is not installed";
    if (!vyn::test::ffmpeg_cli_available()) GTEST_SKIP() << "the ffmpeg command line is not installed";
    const rgb_picture pic = make_synthetic_picture(W + step * frames, H, 7);
    // Converted once for the whole pan; each frame is then a plain copy out of it, so the motion
    // is exact and adds no resampling noise.
    const std::vector<uint8_t> wide = to_uyvy(pic);
    scratch_folder dir;
    const std::string stream = dir.path() + "pan.h264", decoded = dir.path() + "pan.yuv",
                      errors = dir.path() + "errors.txt";

    C::video_format in;
    in.fourcc = C::fourcc::UYVY;
    in.width = W;
    in.height = H;
    in.frame_rate_n = 60;
    in.frame_rate_d = 1;
    in.metadata = "<compress FourCC=\"H264\"/>";
    C::video_codec holder(C::codec_encoding_wanted);
    // Every source frame is kept until the end, because the PSNR is measured after ffmpeg has
    // decoded the complete stream.
    std::vector<std::vector<uint8_t>> sources;
    std::ofstream file(stream, std::ios::binary);
    int64_t payload_bytes = 0;
    int keyframes = 0;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<C::video_format> packet_formats;
    for (int i = 0; i < frames; ++i) {
        sources.push_back(window(wide, int(pic.width), step * i));
        in.timecode = i;
        C::video_format out;
        ASSERT_TRUE(holder.prepare(out, in, sources.back().data(), int64_t(sources.back().size())));
        ASSERT_FALSE(out.is_empty()) << "frame " << i << " comes back from its own call";
        std::vector<uint8_t> packet(out.data_size);
        // Process writes the next announced format into its first argument, so the format of the
        // packet being taken has to be a separate copy.
        const C::video_format destination = out;
        ASSERT_TRUE(holder.process(out, destination, packet.data(), int64_t(packet.size())));
        C::compressed_packet_header h;
        ASSERT_TRUE(C::read_compressed_packet_header(packet.data(), int64_t(packet.size()), h));
        // Bit 0 of the flags marks a keyframe.
        keyframes += h.flags & 1;
        // Dropping the 44-byte packet header leaves the bare H.264 byte stream, which ffmpeg reads
        // as a .h264 file.
        file.write(reinterpret_cast<const char*>(packet.data() + 44), h.payload_size);
        packet_formats.push_back(destination);
        packets.push_back(std::move(packet));
        payload_bytes += h.payload_size;
    }
    // Flushes the stream to disk before ffmpeg opens it.
    file.close();
    // Only the first frame may be a keyframe, so the other 59 are coded by prediction.
    EXPECT_EQ(keyframes, 1);

    // At this log level ffmpeg prints nothing but errors, so the text caught from its error output
    // must be empty for a clean decode.
    ASSERT_TRUE(vyn::test::run_command("{ ffmpeg -nostdin -y -v error -i " + stream +
                                       " -f rawvideo -pix_fmt yuv420p " + decoded + " 2>" + errors + "; }"));
    const auto messages = vyn::test::read_binary_file(errors);
    EXPECT_TRUE(messages.empty()) << std::string(messages.begin(), messages.end());
    const auto yuv = vyn::test::read_binary_file(decoded);
    // Luma plus two quarter-size chroma planes: 1920 x 1080 x 3 / 2 = 3110400 bytes. A lost or
    // repeated frame shows up as a wrong file size.
    const size_t frame_bytes = size_t(W * H * 3 / 2);
    ASSERT_EQ(yuv.size(), frame_bytes * frames);

    double psnr_sum = 0, worst = 1e9;
    for (int i = 0; i < frames; ++i) {
        double se = 0;
        const uint8_t* dec = yuv.data() + size_t(i) * frame_bytes;
        for (int p = 0; p < W * H; ++p) {
            // The decoded luma plane comes first with tight rows, while UYVY holds the luma of
            // pixel p at byte 2p + 1.
            const double d = double(dec[p]) - sources[size_t(i)][size_t(2 * p + 1)];
            se += d * d;
        }
        // The floor keeps identical pictures from dividing by zero and caps them near 138 dB. The
        // 40 dB limit corresponds to a mean squared error of 65025 / 10000, about 6.5.
        const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(se / (W * H), 1e-9));
        psnr_sum += psnr;
        worst = std::min(worst, psnr);
    }
    const double mean = psnr_sum / frames;

    // The library's own decoder gives ffmpeg's pictures, sample for sample.
    std::unique_ptr<C::details::video_codec_impl::decode_h264> decoder;
    int compared = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto& pk = packets[i];
        // Built from the first packet, the keyframe, which is then also given to prepare like any
        // other.
        if (!decoder) decoder = std::make_unique<C::details::video_codec_impl::decode_h264>(
                          packet_formats[i], pk.data(), int64_t(pk.size()));
        ASSERT_FALSE(decoder->unusable);
        C::video_format picture;
        ASSERT_TRUE(decoder->prepare(picture, packet_formats[i], pk.data(), int64_t(pk.size())));
        // One packet may release no picture or several, so pictures are drained until none is
        // announced and matched by a running count rather than by packet index.
        while (!picture.is_empty()) {
            const auto* p = decoder->take_picture(picture);
            if (!p) break;
            const uint8_t* ref = yuv.data() + size_t(compared) * frame_bytes;
            bool same = true;
            // Compared row by row because the decoder's stride may exceed the width; the loop ends
            // at the first row that differs.
            for (int y = 0; y < H && same; ++y)
                same = std::memcmp(p->plane[0] + size_t(y) * size_t(p->stride[0]), ref + size_t(y) * W, W) == 0;
            EXPECT_TRUE(same) << "picture " << compared;
            ++compared;
        }
    }
    // Fails if the decoder still holds back pictures after the last packet, which the loop above
    // would pass over in silence.
    EXPECT_EQ(compared, frames);
    std::printf("mean luma PSNR %.2f dB, worst %.2f dB, %.2f Mbit/s\n", mean, worst,
                double(payload_bytes) * 8 * 60 / frames / 1e6);
    EXPECT_GE(mean, 40.0);
}
