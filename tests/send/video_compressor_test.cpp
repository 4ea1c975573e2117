/*
 * Drives the compressor through its normal order of calls: configure chooses and builds an engine,
 * encode or encode_planes writes a picture into the caller's buffer and returns the byte count,
 * and a decompress port turns the bytes back into a picture to compare with the source.
 * Configuring again with the same shape keeps the engine, so other changes need
 * request_reconfigure first. The legacy mode uses engine B in place of engine A, and the tests
 * look at both pointers to see which one is there. A return value of 0 means that nothing was
 * coded.
 */
#include "send/video_compressor/video_compressor.h"

#include "codecs/framework/bitrate_estimate.h"
#include "codecs/framework/fourcc.h"
#include "codecs/tavicor/encoder/tqc_encoder.h"
#include "codecs/tavicor/engine_b/tqc_encoder_b.h"
#include "codecs/tavicor/ports/decompress_port.h"
#include "send/video_compressor/tqc_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace C = Processing::VYN::Codecs;
using namespace C::fourcc;
using C::video_compressor;

namespace {

// A diagonal luma ramp from 50 to 199 in the odd bytes, with the even chroma bytes at a neutral
// 128. It gives the encoder real detail, so a decoder that returned a flat picture would not pass.
std::vector<uint8_t> uyvy(int w, int h) {
    std::vector<uint8_t> p(size_t(w) * 2 * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 2; ++x) p[size_t(y) * w * 2 + x] = uint8_t(x % 2 ? 50 + (x + y) % 150 : 128);
    return p;
}

// Mean absolute difference over luma and chroma bytes together. A failed decode returns 1e9, which
// fails the callers' limit of 4 without a separate check. The last argument is the frame format
// that the stream was coded with.
double decode_error(const std::vector<uint8_t>& bits, const std::vector<uint8_t>& pic, int w, int h, int ff) {
    C::video_format in;
    in.fourcc = TQC2;
    in.width = w;
    in.height = h;
    in.frame_format = ff;
    auto port = C::make_decompress_port(in, bits.data(), int64_t(bits.size()));
    C::video_format out, next;
    if (!port->prepare(out, in, bits.data(), int64_t(bits.size()))) return 1e9;
    std::vector<uint8_t> back(pic.size());
    if (!port->process(next, out, back.data(), w * 2)) return 1e9;
    double s = 0;
    for (size_t i = 0; i < back.size(); ++i) s += std::abs(int(back[i]) - int(pic[i]));
    return s / double(back.size());
}

}  // namespace

TEST(VideoCompressor, FrameAndFieldSizes) {
    video_compressor c;
    c.configure(0, false, 1920, 1080, 30000, 1001, 0, TQC2, 2, nullptr);
    ASSERT_NE(c.engine(), nullptr);
    // 112.5 Mbit/s / (8 x 30) = 468750 bytes, with 30000/1001 rounded to 30 frames a second.
    EXPECT_EQ(c.engine()->rate.target, 468750);
    EXPECT_EQ(c.engine()->max_size, 625000);
    EXPECT_EQ(c.engine()->workers, nullptr);  // 1920 x 1080 is coded on the caller's thread

    // A 1920 x 540 field: engine A gets T / 2 and 4T / 6.
    c.configure(0, false, 1920, 540, 30000, 1001, 1, TQC2, 2, nullptr);
    ASSERT_NE(c.engine(), nullptr);
    // Exactly half of the frame's 468750, so the rate was estimated for the full 1080 lines and
    // not for the 540 of the field. The engine itself keeps the field's own height.
    EXPECT_EQ(c.engine()->rate.target, 234375);
    EXPECT_EQ(c.engine()->max_size, 312500);
    EXPECT_EQ(c.engine()->height, 540);

    // No frame rate: target 0.
    c.configure(0, false, 1280, 720, 0, 0, 0, TQC2, 2, nullptr);
    EXPECT_EQ(c.engine()->rate.target, 0);

    // A scale doubles the Tavicor target.
    const float two = 2.0f;
    // The size differs from the call before, so a new engine is built and the scale takes effect
    // without a request.
    c.configure(0, false, 1920, 1080, 30000, 1001, 0, TQC2, 2, &two);
    EXPECT_EQ(c.engine()->rate.target, 937500);
}

TEST(VideoCompressor, RebuildRules) {
    video_compressor c;
    c.configure(0, false, 640, 360, 30000, 1001, 0, TQC2, 2, nullptr);
    const tqc_encoder* first = c.engine();
    ASSERT_NE(first, nullptr);
    // Kept by value, since a rebuild may free the engine that first points to.
    const int32_t target = first->rate.target;
    // FourCCs outside the table change nothing.
    for (uint32_t code : {TQC3, TQC4, H264, UYVY}) {
        c.configure(0, false, 320, 180, 30000, 1001, 0, code, 2, nullptr);
        EXPECT_EQ(c.engine(), first);
        // The pointer alone could match by chance if a new engine were placed at the old address;
        // the old width rules that out.
        EXPECT_EQ(c.engine()->width, 640);
    }
    // A new frame rate alone keeps the engine and its sizes until a rebuild.
    c.configure(0, false, 640, 360, 60000, 1001, 0, TQC2, 2, nullptr);
    EXPECT_EQ(c.engine()->rate.target, target);
    c.request_reconfigure();
    c.configure(0, false, 640, 360, 60000, 1001, 0, TQC2, 2, nullptr);
    // Compares the targets for the same reason: a rebuilt engine may get the old address, but
    // twice the frame rate must change its target.
    EXPECT_NE(c.engine()->rate.target, target);
    // Digit and input code are part of the shape.
    c.configure(0, true, 640, 360, 60000, 1001, 0, TQC7, 2, nullptr);
    // The engine's mode is the digit of the FourCC, 7 here and 0 for TQC0 below.
    EXPECT_EQ(c.engine()->mode, 7u);
    // Pictures above 1920 x 1080 are coded on four workers.
    c.configure(0, false, 3840, 2160, 30000, 1001, 0, TQC0, 2, nullptr);
    ASSERT_NE(c.engine(), nullptr);
    EXPECT_NE(c.engine()->workers, nullptr);
    EXPECT_EQ(c.engine()->mode, 0u);
}

TEST(VideoCompressor, FormatFlagsChooseTheFraming) {
    const int w = 64, h = 32;
    const auto pic = uyvy(w, h);
    // Sized by the upper bound for this picture, so the buffer does not limit the encoder.
    std::vector<uint8_t> out(size_t(C::max_compressed_size(w, h, false)));
    video_compressor c;
    EXPECT_EQ(c.get_format_flags(), std::make_pair(true, true));
    // The result tells whether something changed. Both flags start as true, so this returns false,
    // and the change further down returns true.
    EXPECT_FALSE(c.set_format_flags(true, true));
    c.configure(0, false, w, h, 30000, 1001, 0, TQC2, 2, nullptr);
    EXPECT_TRUE(c.skip_block_in_use());
    int32_t n = c.encode(pic.data(), w * 2, nullptr, 0, 0, out.data(), out.size());
    ASSERT_GT(n, 0);
    EXPECT_TRUE(C::tqc_header_is_new_format(out.data(), n));
    // The buffer is larger than the stream, so the decoder is given just the n bytes that were
    // written.
    std::vector<uint8_t> bits(out.begin(), out.begin() + n);
    EXPECT_LT(decode_error(bits, pic, w, h, 0), 4.0);

    EXPECT_TRUE(c.set_format_flags(false, true));
    // The shape stays the same below, and configure would otherwise keep the engine built with the
    // old flags.
    c.request_reconfigure();
    c.configure(0, false, w, h, 30000, 1001, 0, TQC2, 2, nullptr);
    EXPECT_FALSE(c.skip_block_in_use());
    EXPECT_FALSE(c.short_dc_in_use());  // only with the new framing
    n = c.encode(pic.data(), w * 2, nullptr, 0, 0, out.data(), out.size());
    ASSERT_GT(n, 0);
    EXPECT_FALSE(C::tqc_header_is_new_format(out.data(), n));
    EXPECT_FALSE(C::tqc_header_mode_bits_set(out.data(), n));
    bits.assign(out.begin(), out.begin() + n);
    EXPECT_LT(decode_error(bits, pic, w, h, 0), 4.0);
}

TEST(VideoCompressor, FieldsDecodeBack) {
    const int w = 64, fh = 16;
    const auto field = uyvy(w, fh);
    // Sized for the full frame of 32 lines, twice what one field needs.
    std::vector<uint8_t> out(size_t(C::max_compressed_size(w, fh * 2, false)));
    for (bool skip : {false, true}) {
        video_compressor c;
        c.set_format_flags(skip, false);
        // Modes 1 and 2 are the two single fields. The same value goes to configure, encode and
        // the decoder, which must agree on it.
        for (int mode : {1, 2}) {
            c.configure(0, false, w, fh, 30000, 1001, mode, TQC2, 2, nullptr);
            const int32_t n = c.encode(field.data(), w * 2, nullptr, 0, mode, out.data(), out.size());
            ASSERT_GT(n, 0);
            std::vector<uint8_t> bits(out.begin(), out.begin() + n);
            EXPECT_LT(decode_error(bits, field, w, fh, mode), 4.0) << "skip " << skip << " mode " << mode;
        }
    }
}

TEST(VideoCompressor, MismatchedOrMissingEngineCodesNothing) {
    const int w = 64, h = 32;
    // Room for three planes of 4096 bytes. The planar calls use the first two, and the alpha call
    // takes its plane from the second.
    std::vector<uint8_t> plane(size_t(w) * 2 * h * 3, 100);
    std::vector<uint8_t> out(size_t(C::max_compressed_size(w, h, true)));
    video_compressor c;
    EXPECT_EQ(c.encode(plane.data(), w * 2, nullptr, 0, 0, out.data(), out.size()), 0);  // no engine

    // 16-bit input: encode_planes only.
    c.configure(video_compressor::input_planar16, false, w, h, 30000, 1001, 0, TQC2, 2, nullptr);
    // An engine is built for one kind of input. The interleaved call must refuse the planar one
    // before it reads any pixels as the wrong format.
    EXPECT_EQ(c.encode(plane.data(), w * 2, nullptr, 0, 0, out.data(), out.size()), 0);
    // Both planes have a stride of w x 2 bytes, 64 samples of two bytes each, and the second plane
    // starts right after the first at 4096.
    EXPECT_GT(c.encode_planes(plane.data(), w * 2, plane.data() + w * 2 * h, w * 2, nullptr, 0, 0, out.data(),
                              out.size()),
              0);
    // UYVA without its alpha plane.
    c.configure(0, true, w, h, 30000, 1001, 0, TQC7, 2, nullptr);
    EXPECT_EQ(c.encode(plane.data(), w * 2, nullptr, 0, 0, out.data(), out.size()), 0);
    // The alpha plane has one byte a pixel, so its stride is w, half that of the picture.
    EXPECT_GT(c.encode(plane.data(), w * 2, plane.data() + w * 2 * h, w, 0, out.data(), out.size()), 0);
    // A stride shorter than a row.
    EXPECT_EQ(c.encode(plane.data(), w, plane.data(), w, 0, out.data(), out.size()), 0);

    // Legacy mode: 16-bit input finds no engine.
    c.configure(video_compressor::input_planar16, false, w, h, 30000, 1001, 0, TQC2, 1, nullptr);
    EXPECT_TRUE(c.is_legacy());
    EXPECT_EQ(c.engine(), nullptr);
    EXPECT_EQ(c.encode_planes(plane.data(), w * 2, plane.data() + w * 2 * h, w * 2, nullptr, 0, 0, out.data(),
                              out.size()),
              0);
    // Absurd sizes build nothing.
    c.configure(0, false, 0, 1080, 30000, 1001, 0, TQC2, 2, nullptr);
    EXPECT_EQ(c.engine(), nullptr);
    c.configure(0, false, 1920, -5, 30000, 1001, 0, TQC2, 2, nullptr);
    EXPECT_EQ(c.engine(), nullptr);
    // Availability does not depend on an engine: it is true although the last two calls built
    // none.
    EXPECT_TRUE(c.check_available());
}

TEST(VideoCompressor, LegacyStreamUsesEngineB) {
    const int w = 64, h = 32;
    const auto pic = uyvy(w, h);
    std::vector<uint8_t> out(size_t(C::max_compressed_size(w, h, false)));
    video_compressor c;
    // Same shape as in the normal mode; just the mode word selects the legacy path.
    c.configure(0, false, w, h, 30000, 1001, 0, TQC2, video_compressor::legacy_mode_word, nullptr);
    EXPECT_TRUE(c.is_legacy());
    EXPECT_EQ(c.engine(), nullptr);
    ASSERT_NE(c.engine_b(), nullptr);
    const int32_t n = c.encode(pic.data(), w * 2, nullptr, 0, 0, out.data(), out.size());
    ASSERT_GT(n, 0);
    // The format flags of a new compressor ask for the new framing, but engine B writes the old
    // one all the same.
    EXPECT_FALSE(C::tqc_header_is_new_format(out.data(), n));
    // Coded as two fields in one buffer.
    std::vector<uint8_t> bits(out.begin(), out.begin() + n);
    // Frame format 3 tells the decoder to expect two fields in one buffer and weave their lines
    // into a full picture.
    EXPECT_LT(decode_error(bits, pic, w, h, 3), 4.0);
    // 16-bit input has no engine here.
    EXPECT_EQ(c.encode_planes(pic.data(), w * 2, pic.data(), w * 2, nullptr, 0, 0, out.data(), out.size()), 0);
    // Back to the normal mode: the sender asks for a rebuild.
    c.request_reconfigure();
    // The rebuild must also let go of engine B, so that exactly one of the two pointers is set.
    c.configure(0, false, w, h, 30000, 1001, 0, TQC2, 2, nullptr);
    EXPECT_FALSE(c.is_legacy());
    EXPECT_EQ(c.engine_b(), nullptr);
    EXPECT_NE(c.engine(), nullptr);
}

// Workers made for engine A are lent to engine B and taken back.
TEST(VideoCompressor, LegacyEngineBorrowsTheWorkers) {
    video_compressor c;
    c.configure(0, false, 3840, 2160, 30000, 1001, 0, TQC0, 2, nullptr);
    ASSERT_NE(c.engine(), nullptr);
    ASSERT_NE(c.engine()->workers, nullptr);
    // Taken before the rebuild, because engine A and its list of workers are gone afterwards.
    async_worker* lent = c.engine()->workers[0];
    c.request_reconfigure();
    c.configure(0, false, 3840, 2160, 30000, 1001, 0, TQC0, video_compressor::legacy_mode_word, nullptr);
    ASSERT_NE(c.engine_b(), nullptr);
    EXPECT_TRUE(c.engine_b()->parallel);
    // The same address shows that the existing worker was passed on and no new one made.
    EXPECT_EQ(c.engine_b()->workers[0], lent);
    std::vector<uint8_t> pic(size_t(3840) * 2 * 2160, 128);
    std::vector<uint8_t> out(size_t(C::max_compressed_size(3840, 2160, false)));
    // Coding a picture makes the borrowed workers do real work, so a broken hand-over would show
    // here and not just at destruction.
    EXPECT_GT(c.encode(pic.data(), 3840 * 2, nullptr, 0, 0, out.data(), out.size()), 0);
    // Destroying the compressor frees each worker once (ASan checks).
}
