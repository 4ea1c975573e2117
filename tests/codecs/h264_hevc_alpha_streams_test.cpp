// Colour + alpha pairs made lossless by the ffmpeg command line (colour
// stacked over an alpha ramp; libx264 8-bit, libx265 10-bit), decoded
// through the library's factory: the colour equals the top half of the
// stacked picture and the alpha its bottom luma, exactly (10-bit pictures
// asked for 8-bit layouts: their high bytes).
#include "codecs/framework/compressed_packet.h"
#include "codecs/framework/video_codec.h"
#include "codecs/h26x_alpha/codec_h264_hevc_alpha.h"
#include "support/ffmpeg_cli.h"
#include "support/media_streams.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace C = Processing::VYN::Codecs;

namespace {

// The alpha ramp is 4 * x, so 64 is the widest picture whose ramp fits in a byte: the last column
// holds 4 * 63 = 252.
constexpr int W = 64, H = 32, frames = 6;

// Puts the 44-byte header in front of one access unit. payload_size must match the bytes that
// follow, as a size past the end of the packet is refused.
std::vector<uint8_t> wrap(const std::vector<uint8_t>& unit, uint32_t inner, uint16_t sequence, bool key) {
    C::compressed_packet_header h;
    h.fourcc = inner;
    h.sequence = sequence;
    h.flags = key ? 1 : 0;
    h.payload_size = uint32_t(unit.size());
    std::vector<uint8_t> p(44 + unit.size());
    C::write_compressed_packet_header(h, p.data());
    std::memcpy(p.data() + 44, unit.data(), unit.size());
    return p;
}

struct pair_stream {
    std::vector<std::vector<uint8_t>> packets;
    uint32_t inner = 0;
};

// Encodes the stacked picture, splits the file into access units and wraps each as a packet. It is
// false if ffmpeg fails or if the split gives other than one packet a frame, so the callers can
// pair packet i with picture i.
bool make_pair_stream(const std::string& dir, bool hevc, pair_stream& out) {
    const std::string file = dir + (hevc ? "pair.hevc" : "pair.h264");
    const std::string size = std::to_string(W) + "x" + std::to_string(H);
    // Without B-frames, decode order is display order. The inserted delimiters mark where each
    // picture starts, and the lossless modes are what allow exact comparison later.
    const std::string encode = hevc ? "-pix_fmt yuv420p10le -c:v libx265 -x265-params lossless=1:bframes=0:log-level=0 "
                                      "-bsf:v hevc_metadata=aud=insert -f hevc "
                                    : "-pix_fmt yuv420p -c:v libx264 -qp 0 -bf 0 -bsf:v h264_metadata=aud=insert -f h264 ";
    // vstack puts the test pattern on top and the ramp below, giving 64 x 64. Column 10 of the
    // lower half has luma 40, and its chroma is a neutral 128.
    if (!vyn::test::run_ffmpeg("-f lavfi -i testsrc2=size=" + size + ":rate=30 -f lavfi -i \"color=c=black:size=" + size +
                               ":rate=30,format=yuv420p,geq=lum='X*4':cb=128:cr=128\" -filter_complex \"[0][1]vstack\" "
                               "-frames:v " + std::to_string(frames) + " " + encode + file))
        return false;
    out.inner = hevc ? C::fourcc::HEVC : C::fourcc::H264;
    const auto units = vyn::test::annexb_access_units(vyn::test::read_binary_file(file), hevc);
    for (size_t i = 0; i < units.size(); ++i) out.packets.push_back(wrap(units[i], out.inner, uint16_t(i), i == 0));
    return out.packets.size() == size_t(frames);
}

// The caller picks the height: 2 * H to read the packets as the plain stacked stream, H to read
// the same packets as a colour and alpha pair.
C::video_format frame_format(uint32_t fourcc, int height, int64_t n) {
    C::video_format f;
    f.fourcc = fourcc;
    f.width = W;
    f.height = height;
    f.timecode = n;
    f.timestamp = n;
    f.aspect_ratio = 2.0f;
    return f;
}

// Every picture of a stream through a holder, in the layout asked for.
std::vector<std::vector<uint8_t>> decode_all(const pair_stream& s, uint32_t input_fourcc, int height,
                                             uint32_t layout, int64_t pitch, size_t bytes, bool& ok) {
    // A new holder for each call, so each decode starts at the key frame.
    C::video_codec holder(0);
    std::vector<std::vector<uint8_t>> pictures;
    ok = true;
    for (size_t i = 0; i < s.packets.size(); ++i) {
        C::video_format out;
        if (!holder.prepare(out, frame_format(input_fourcc, height, int64_t(i)), s.packets[i].data(),
                            int64_t(s.packets[i].size()))) {
            // On a refusal the pictures so far are returned with ok false, so the callers must
            // test ok before they use them.
            ok = false;
            return pictures;
        }
        while (!out.is_empty()) {
            // Only the layout changes from what was announced. The copy is needed because process
            // overwrites out with the next picture's format.
            C::video_format d = out;
            d.fourcc = layout;
            // The fill makes bytes that process left unwritten stand out in a comparison.
            pictures.emplace_back(bytes, 0xee);
            if (!holder.process(out, d, pictures.back().data(), pitch)) {
                ok = false;
                return pictures;
            }
        }
    }
    return pictures;
}

class PairStreams : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vyn::test::ffmpeg_cli_available()) GTEST_SKIP() << "the ffmpeg command line is not installed";
    }
    scratch_folder dir_;
};

}  // namespace

TEST_F(PairStreams, LosslessA264GivesTheTopHalfAndTheBottomLumaExactly) {
    pair_stream s;
    ASSERT_TRUE(make_pair_stream(dir_.path(), false, s));
    bool ok = false;
    // The stacked picture as the plain H.264 stream it is.
    const auto stacked = decode_all(s, C::fourcc::H264, 2 * H, C::fourcc::UYVY, 2 * W, size_t(4 * W * H), ok);
    ASSERT_TRUE(ok);
    // Nothing flushes the decoder at the end, so six pictures from six packets also means that
    // none was held back.
    ASSERT_EQ(stacked.size(), size_t(frames));
    // UYVA takes 2 * W * H = 4096 bytes of colour and then 2048 of alpha, one a pixel.
    const auto pairs = decode_all(s, C::fourcc::A264, H, C::fourcc::UYVA, 2 * W, size_t(3 * W * H), ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(pairs.size(), size_t(frames));
    for (int f = 0; f < frames; ++f) {
        const auto& p = pairs[size_t(f)];
        // Both pictures have rows of 2 * W bytes, so the top half is simply the first 4096 bytes.
        EXPECT_EQ(std::memcmp(p.data(), stacked[size_t(f)].data(), size_t(2 * W * H)), 0) << "colour, frame " << f;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // Luma is the odd byte of each UYVY pair. For x = 10, y = 3 the alpha at 4096 +
                // 192 + 10 = 4298 must equal the stacked byte at 128 * 35 + 21 = 4501, and both
                // are 40.
                ASSERT_EQ(p[size_t(2 * W * H + y * W + x)], stacked[size_t(f)][size_t(2 * W * (H + y) + 2 * x + 1)]);
                ASSERT_EQ(p[size_t(2 * W * H + y * W + x)], 4 * x) << "the ramp itself, lossless";
            }
    }
    // 8-bit pictures are refused as 16-bit layouts.
    decode_all(s, C::fourcc::A264, H, C::fourcc::PA16, 2 * W, size_t(6 * W * H), ok);
    // The refusal comes from process, as prepare is not told the layout.
    EXPECT_FALSE(ok);
}

TEST_F(PairStreams, LosslessTenBitAevcGivesPa16AndNarrowsToUyva) {
    pair_stream s;
    ASSERT_TRUE(make_pair_stream(dir_.path(), true, s));
    bool ok = false;
    // P216 is a luma plane and a CbCr plane of equal size, here 128 bytes by 64 rows each, 16384
    // in all.
    const auto stacked = decode_all(s, C::fourcc::HEVC, 2 * H, C::fourcc::P216, 2 * W, size_t(8 * W * H), ok);
    if (!ok) GTEST_SKIP() << "the library's decoder gives no P216 from 10-bit pictures yet";
    ASSERT_EQ(stacked.size(), size_t(frames));
    const auto pairs = decode_all(s, C::fourcc::AEVC, H, C::fourcc::PA16, 2 * W, size_t(6 * W * H), ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(pairs.size(), size_t(frames));
    // A row of 16-bit samples is 128 bytes in each plane: one word a pixel for luma and alpha, and
    // Cb and Cr words in turn for chroma.
    const size_t row = size_t(2 * W);
    for (int f = 0; f < frames; ++f) {
        const auto& p = pairs[size_t(f)];
        const auto& st = stacked[size_t(f)];
        const size_t stacked_chroma = row * size_t(2 * H);
        // PA16 holds luma, CbCr and alpha in that order, 4096 bytes each. The colour comes from
        // the first H rows of both stacked planes, the alpha from the luma rows after H.
        EXPECT_EQ(std::memcmp(p.data(), st.data(), row * H), 0) << "colour luma, frame " << f;
        EXPECT_EQ(std::memcmp(p.data() + row * H, st.data() + stacked_chroma, row * H), 0) << "colour chroma, frame " << f;
        EXPECT_EQ(std::memcmp(p.data() + 2 * row * H, st.data() + row * H, row * H), 0) << "alpha, frame " << f;
    }
    // Into 8-bit UYVA: the high byte of every colour word and of the alpha ramp's words.
    const auto narrowed = decode_all(s, C::fourcc::AEVC, H, C::fourcc::UYVA, 2 * W, size_t(3 * W * H), ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(narrowed.size(), size_t(frames));
    for (int f = 0; f < frames; ++f) {
        const auto& n = narrowed[size_t(f)];
        const auto& st = stacked[size_t(f)];
        const size_t stacked_chroma = row * size_t(2 * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // The words are little-endian, so the high byte is the odd one: pixel 5 of row 1
                // is at 128 + 10 + 1 = 139. CbCr word x lands on the even byte 2 * x of UYVY,
                // since both store Cb and Cr in turn.
                const size_t word = size_t(y) * row + size_t(2 * x) + 1;  // high byte
                ASSERT_EQ(n[size_t(y * 2 * W + 2 * x)], st[stacked_chroma + word]) << "Cb/Cr " << x << "," << y;
                ASSERT_EQ(n[size_t(y * 2 * W + 2 * x + 1)], st[word]) << "luma " << x << "," << y;
                ASSERT_EQ(n[size_t(2 * W * H + y * W + x)], st[size_t(H) * row + word]) << "alpha " << x << "," << y;
            }
    }
    // Only acceptance is checked here, not the pixels.
    decode_all(s, C::fourcc::AEVC, H, C::fourcc::BGRA, 4 * W, size_t(4 * W * H), ok);
    EXPECT_TRUE(ok) << "BGRA from 10-bit pictures";
    decode_all(s, C::fourcc::AEVC, H, C::fourcc::NV12, W, size_t(2 * W * H), ok);
    EXPECT_FALSE(ok) << "no NV12 from 10-bit pictures";
}
