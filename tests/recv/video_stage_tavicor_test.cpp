// The video stage with the library's own codec factory and Tavicor decoder.
#include "recv/video_stage/placeholder_picture.h"
#include "recv/video_stage/row_filter.h"
#include "recv/video_stage/video_stage.h"
#include "recv/malloc_receiver.h"

#include "codecs/framework/bitrate_estimate.h"
#include "codecs/framework/compressed_packet.h"
#include "codecs/framework/fourcc.h"
#include "codecs/tavicor/encoder/tqc_encoder.h"
#include "codecs/tavicor/encoder/tqc_picture.h"
#include "core/cpu/cpu_features.h"
#include "core/settings/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace vyn::reference::recv;
namespace C = Processing::VYN::Codecs;
using namespace C::fourcc;

namespace {

// Even bytes (chroma) hold a neutral 128, odd bytes (luma) a ramp within 60 to 179. The ramp
// shifts with the row and the seed: seeds 0 and 50 differ by 50 or 70 in each luma byte, so
// swapped fields would lie far above the tests' error limit of 3.
std::vector<uint8_t> uyvy(int w, int h, int seed) {
    std::vector<uint8_t> p(size_t(w) * 2 * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 2; ++x)
            p[size_t(y) * w * 2 + x] = uint8_t(x % 2 ? 60 + (x + 3 * y + seed) % 120 : 128);
    return p;
}

// One old-framing Tavicor field or frame.
std::vector<uint8_t> code(const std::vector<uint8_t>& pic, int w, int h, bool field, bool second) {
    // Each call makes and frees its own encoder, so a result depends on no earlier picture. The
    // output buffer is first sized to the codec's upper bound and then cut to the byte count that
    // the encode call returns. The picture struct only points into pic.
    tqc_encoder* e = tqc_encoder_create();
    EXPECT_TRUE(tqc_encoder_init(e, uint32_t(w), uint32_t(h), 96, false, false, tqc_input_uyvy, 2,
                                 vyn::cpu::features(), nullptr));
    tqc_picture p{};
    p.width = uint32_t(w);
    p.height = uint32_t(h);
    p.plane[0] = pic.data();
    p.stride[0] = uint32_t(w * 2);
    std::vector<uint8_t> out(size_t(C::max_compressed_size(w, h, false)));
    out.resize(field ? tqc_encode_field(e, &p, out.data(), out.size(), second)
                     : tqc_encode_progressive(e, &p, out.data(), out.size()));
    tqc_encoder_free(e);
    return out;
}

// Layout in host byte order: fourcc, width, height and the rate 30000/1001 from offset 0, field
// format at 24, stream at 28, timestamp at 48. Byte 56 stays zero and is the NUL of an empty text,
// so these headers carry no metadata.
std::vector<uint8_t> typed_header(uint32_t fourcc, int w, int h, int ff, int64_t ts) {
    std::vector<uint8_t> b(57, 0);
    const int32_t v[] = {int32_t(fourcc), w, h, 30000, 1001};
    std::memcpy(b.data(), v, sizeof v);
    std::memcpy(b.data() + 24, &ff, 4);
    const int32_t stream = 1;
    std::memcpy(b.data() + 28, &stream, 4);
    std::memcpy(b.data() + 48, &ts, 8);
    return b;
}

// Mean absolute difference per byte, used with a tolerance because the codec is lossy. Chroma
// bytes count too: a luma error of 6 everywhere with exact chroma gives 3.0. n must not be zero.
double mad(const uint8_t* a, const uint8_t* b, size_t n) {
    double s = 0;
    for (size_t i = 0; i < n; ++i) s += std::abs(int(a[i]) - int(b[i]));
    return s / double(n);
}

}  // namespace

TEST(VideoStageTavicor, FieldPairsBecomeOneFrame) {
    const int w = 64, fh = 16;
    const auto top = uyvy(w, fh, 0), bottom = uyvy(w, fh, 50);
    const auto b0 = code(top, w, fh, true, false), b1 = code(bottom, w, fh, true, true);
    malloc_receiver rx;
    // With the last argument false the stage joins fields. The call with field format 1 keeps its
    // picture and returns false; the one with format 2 completes it to 2 * 16 = 32 lines, and the
    // frame keeps the first field's time, 10.
    video_stage stage(rx, 0, 0, false, false);
    video_frame f;
    auto h0 = typed_header(TQC2, w, fh, 1, 10);
    auto h1 = typed_header(TQC2, w, fh, 2, 11);
    EXPECT_FALSE(stage.decode_packet(h0.data(), 57, 7, b0.data(), uint32_t(b0.size()), f));
    ASSERT_TRUE(stage.decode_packet(h1.data(), 57, 7, b1.data(), uint32_t(b1.size()), f));
    EXPECT_EQ(f.height, 2 * fh);
    EXPECT_EQ(f.field_format, VYNlib_field_format_interleaved);
    EXPECT_EQ(f.timestamp, 10);
    double even = 0, odd = 0;
    for (int y = 0; y < fh; ++y) {
        even += mad(f.data + size_t(2 * y) * f.stride, top.data() + size_t(y) * w * 2, size_t(w) * 2);
        odd += mad(f.data + size_t(2 * y + 1) * f.stride, bottom.data() + size_t(y) * w * 2, size_t(w) * 2);
    }
    EXPECT_LT(even / fh, 3.0);
    EXPECT_LT(odd / fh, 3.0);
    // On delivery the receiver filters such frames into progressive ones.
    filter_rows_121(f.data, f.stride, size_t(w) * 2, f.height);
    // After a true result the caller owns the frame and must give it back to the receiver that
    // allocated it.
    rx.free_video(f);
}

TEST(VideoStageTavicor, ProgressiveToBgra) {
    const int w = 32, h = 16;
    const auto pic = uyvy(w, h, 7);
    const auto bits = code(pic, w, h, false, false);
    malloc_receiver rx;
    // Output code 2 serves streams without alpha and code 1 those with it. TQC2 has none, so the
    // frame is BGRX with 32 * 4 = 128 bytes a row.
    video_stage stage(rx, 2, 1, false, true);
    video_frame f;
    auto hdr = typed_header(TQC2, w, h, 0, 5);
    ASSERT_TRUE(stage.decode_packet(hdr.data(), 57, 7, bits.data(), uint32_t(bits.size()), f));
    EXPECT_EQ(f.fourcc, BGRX);
    EXPECT_EQ(f.stride, w * 4);
    EXPECT_EQ(f.field_format, VYNlib_field_format_progressive);
    rx.free_video(f);
}

TEST(VideoStageTavicor, UndecodableHevcShowsThePlaceholder) {
    ASSERT_GT(placeholder_picture().size(), 100u);
    malloc_receiver rx;
    video_stage stage(rx, 0, 0, false, true);
    // 44 bytes of packet header, then 16 payload bytes left at zero, which hold no HEVC picture.
    // Flag 1 marks the first packet as a keyframe, so it is not turned away for lack of one.
    std::vector<uint8_t> pkt(44 + 16, 0);
    C::compressed_packet_header ph;
    ph.flags = 1;
    ph.payload_size = 16;
    C::write_compressed_packet_header(ph, pkt.data());
    auto hdr = typed_header(HEVC, 1280, 720, 0, 77);
    video_frame f;
    for (int i = 0; i < 2; ++i) {
        if (i == 1) {
            // The second packet is no keyframe and has the next sequence number; the placeholder
            // must appear for it as well, not just once at the start.
            ph.flags = 0;
            ph.sequence = 1;
            C::write_compressed_packet_header(ph, pkt.data());
        }
        ASSERT_TRUE(stage.decode_packet(hdr.data(), 57, 7, pkt.data(), uint32_t(pkt.size()), f)) << i;
        // The size is the placeholder's own, not the 1280x720 of the stream, while rate and
        // timestamp are taken from the stream's header.
        EXPECT_EQ(f.width, 1920);
        EXPECT_EQ(f.height, 1080);
        EXPECT_EQ(f.rate_numerator, 30000);
        EXPECT_EQ(f.timestamp, 77);
        // Dark grey: luma near 40 everywhere.
        EXPECT_NEAR(f.data[1], 40, 3);
        // UYVY starts with chroma, so luma sits at odd offsets: the last pixel of a row has it at
        // 1919 * 2 + 1 = 3839.
        EXPECT_NEAR(f.data[size_t(1079) * f.stride + 1919 * 2 + 1], 40, 3);
        rx.free_video(f);
    }
    // TQC3 finds no codec either: the placeholder again.
    auto h3 = typed_header(TQC3, 64, 32, 0, 1);
    std::vector<uint8_t> junk(100, 7);
    ASSERT_TRUE(stage.decode_packet(h3.data(), 57, 7, junk.data(), 100, f));
    EXPECT_EQ(f.width, 1920);
    rx.free_video(f);
}

// Hostile messages: random typed headers (sizes, versions, texts without
// their NUL) and random payloads yield frames or nothing, never a fault.
TEST(VideoStageTavicor, HostileMessages) {
    // The fixed seed makes a failing message come up again at the same place on the next run.
    std::mt19937 rng(11);
    // Declared before the stages so that it outlives them: a stage that joins fields may still
    // hold a frame when it is destroyed and must hand it back.
    malloc_receiver rx;
    for (bool fields : {false, true}) {
        video_stage stage(rx, 0, 8, false, fields);
        for (int i = 0; i < 400; ++i) {
            const uint32_t codes[] = {TQC0, TQC2, TQC7, TQC4, H264, UYVY};
            int w = int(rng() % 96) + 1, h = int(rng() % 64) + 1;
            // A negative width and, below, a height of 20000 are sizes that the header reader
            // refuses; the remaining messages have 1 to 96 by 1 to 64 pixels and get further into
            // the stage.
            if (i % 17 == 0) w = -w;
            if (i % 23 == 0) h = 20000;
            auto hdr = typed_header(codes[rng() % 6], w, h, int(rng() % 6) - 1, int64_t(rng()));
            // Gives 0 to 69 bytes: shorter headers lose fields, longer ones are filled with zeros.
            // The next step overwrites the last byte, which in a 57-byte header is the text's only
            // NUL.
            if (i % 5 == 0) hdr.resize(rng() % 70);
            if (i % 7 == 0 && !hdr.empty()) hdr.back() = 'x';
            std::vector<uint8_t> payload(rng() % 300);
            for (auto& b : payload) b = uint8_t(rng());
            if (!payload.empty() && i % 2) payload[0] = uint8_t(150 + rng() % 49);
            video_frame f;
            if (stage.decode_packet(hdr.data(), uint32_t(hdr.size()), uint16_t(rng() % 8), payload.data(),
                                    uint32_t(payload.size()), f))
                rx.free_video(f);
        }
    }
}

// An odd width holds whole pixel pairs: the row takes one more pixel.
TEST(VideoStageTavicor, OddWidthRowsHoldWholePairs) {
    // 33 pixels need 17 pairs of 4 bytes, so a row takes (33 + 1) * 2 = 68 bytes, both in the
    // source picture here and in the stride expected below.
    const int w = 33, h = 16;
    std::vector<uint8_t> pic(size_t(w + 1) * 2 * h, 128);
    tqc_encoder* e = tqc_encoder_create();
    ASSERT_TRUE(tqc_encoder_init(e, uint32_t(w), uint32_t(h), 96, false, false, tqc_input_uyvy, 2, vyn::cpu::features(), nullptr));
    tqc_picture p{};
    p.width = uint32_t(w);
    p.height = uint32_t(h);
    p.plane[0] = pic.data();
    p.stride[0] = uint32_t((w + 1) * 2);
    std::vector<uint8_t> bits(size_t(C::max_compressed_size(w, h, false)));
    bits.resize(tqc_encode_progressive(e, &p, bits.data(), bits.size()));
    tqc_encoder_free(e);
    ASSERT_FALSE(bits.empty());
    malloc_receiver rx;
    video_stage stage(rx, 0, 0, false, true);
    auto hdr = typed_header(TQC2, w, h, 0, 1);
    video_frame f;
    ASSERT_TRUE(stage.decode_packet(hdr.data(), 57, 7, bits.data(), uint32_t(bits.size()), f));
    EXPECT_EQ(f.stride, 68);
    rx.free_video(f);
}

// An empty payload yields no frame (not a frame of whatever the buffer held),
// and the stream decodes from its next picture on.
TEST(VideoStageTavicor, EmptyPayloadYieldsNothing) {
    const int w = 32, h = 16;
    const auto pic = uyvy(w, h, 3);
    const auto bits = code(pic, w, h, false, false);
    malloc_receiver rx;
    video_stage stage(rx, 0, 0, false, true);
    auto hdr = typed_header(TQC2, w, h, 0, 1);
    video_frame f;
    EXPECT_FALSE(stage.decode_packet(hdr.data(), 57, 7, nullptr, 0, f));
    ASSERT_TRUE(stage.decode_packet(hdr.data(), 57, 7, bits.data(), uint32_t(bits.size()), f));
    // Compares the whole picture in one run, which works only while f.stride equals the packed 32
    // * 2 = 64 bytes.
    EXPECT_LT(mad(f.data, pic.data(), pic.size()), 3.0);
    rx.free_video(f);
}
