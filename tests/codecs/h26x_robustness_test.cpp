// Damaged frames from the network through both H.264/HEVC decoders: nothing
// crashes or touches memory outside its buffer (the ASan build checks), and
// the next intact keyframe decodes as before.
#include "codecs/ffmpeg/ffmpeg_video_decoder.h"
#include "codecs/framework/fourcc.h"
#include "codecs/framework/video_codec_factory.h"
#include "codecs/h26x/decode_h264.h"
#include "core/dynlib/dynamic_library.h"
#include "support/h26x_packets.h"
#include "support/h26x_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <typeinfo>

namespace C = Processing::VYN::Codecs;
namespace pvd = vyn::platform::video_decode;
using C::details::video_codec_impl::decode_h264;
using C::details::video_codec_impl::ffmpeg;
using bytes = std::vector<uint8_t>;

namespace {

// Reports success without writing a byte, so the tests exercise decoding alone and process needs
// no real destination buffer.
struct keep_frame final : C::details::picture_converter {
    bool convert(C::details::picture_layout, const AVFrame&, const C::video_format&, uint8_t*,
                 int64_t) override {
        return true;
    }
};

enum class damage { truncate, flip_bits, start_codes, header_sizes };

// One damaged copy of a packet; the frame's bytes live in an allocation of
// exactly their size, so that reading past them is caught.
std::unique_ptr<uint8_t[]> damaged(const bytes& packet, damage kind, std::mt19937& rng, size_t& size) {
    // The damage is done on a copy, and the kinds other than truncate need a packet well over 44
    // bytes long.
    bytes b = packet;
    // Both ends are included, so an upper bound used as an index must be the last valid one.
    auto pick = [&](size_t lo, size_t hi) { return std::uniform_int_distribution<size_t>(lo, hi)(rng); };
    switch (kind) {
    case damage::truncate:
        // Anything from nothing at all to one byte short, so the cut may also fall inside the
        // header.
        b.resize(pick(0, b.size() - 1));
        break;
    case damage::flip_bits:
        // Starts at byte 44 to leave the header whole, so the damage reaches the decoder's parsing
        // of the frame. The count n is drawn once, before the loop.
        for (int i = 0, n = int(pick(1, 16)); i < n; ++i) b[pick(44, b.size() - 1)] ^= uint8_t(1u << pick(0, 7));
        break;
    case damage::start_codes:
        // Three bytes from at on may be written. At the smallest size let through, 51, at is at
        // most 47 and the last write lands on 49.
        for (int i = 0, n = int(pick(1, 6)); i < n && b.size() > 50; ++i) {
            const size_t at = pick(44, b.size() - 4);
            if (pick(0, 1)) {
                b[at] = 0;
                b[at + 1] = 0;
                b[at + 2] = 1;
            } else {
                b[at + 2] = 3;  // an emulation-prevention byte where none belongs
            }
        }
        break;
    case damage::header_sizes: {
        uint32_t* field = reinterpret_cast<uint32_t*>(b.data() + (pick(0, 1) ? 36 : 40));
        // Sizes around the edges. For a packet of 1000 bytes, b.size() claims 1000 and b.size() -
        // 43 claims 957, one more than the 956 bytes that follow offset 44. The last two are the
        // largest signed value and one that reads as -1 when signed.
        const uint32_t values[] = {0, 1, 4, uint32_t(b.size()), uint32_t(b.size() - 43), 0x7fffffff, 0xffffffff};
        *field = values[pick(0, 6)];
        // One time in four the first field is spoilt as well, with a negative number or one so
        // near the signed limit that adding 16 overflows.
        if (pick(0, 3) == 0) *reinterpret_cast<int32_t*>(b.data()) = int32_t(pick(0, 1)) ? -1 : 0x7ffffff0;
        break;
    }
    }
    size = b.size();
    // An emptied packet still gets a block of one byte, while the size handed back stays 0.
    auto out = std::make_unique<uint8_t[]>(size ? size : 1);
    std::copy(b.begin(), b.end(), out.get());
    return out;
}

uint32_t fourcc_of(const h26x_stream& s) { return s.codec == "h264" ? C::fourcc::H264 : C::fourcc::HEVC; }

class damaged_streams : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        std::string why;
        if (!h26x_streams_available(&why)) GTEST_SKIP() << why;
        // FFmpeg reports every damaged slice on the error stream.
        C::details::ffmpeg_dynamic_loading load;
        using set_level = void (*)(int);
        // The function is looked up by name at run time; if it is not found, the tests run all the
        // same, only with more output.
        if (auto* f = reinterpret_cast<set_level>(
                C::details::ffmpeg_avutil_library().symbol("av_log_set_level")))
            f(AV_LOG_QUIET);
    }
};

// Feeds damaged frames, then the intact stream from its first keyframe;
// gives the number of pictures of the intact run equal to the reference.
template <class Decoder>
void survive(Decoder& dec, const h26x_stream& s, bool check_pictures,
             const std::function<const uint8_t*(Decoder&, C::video_format&, int&, int&)>& take) {
    const uint32_t fourcc = fourcc_of(s);
    // The fixed seed repeats the same damage on each run. All kinds draw from this one generator,
    // so a change to one kind or to the number of rounds also changes the damage that follows.
    std::mt19937 rng(1234);
    C::video_format in = h26x_input(fourcc, s.width, s.height, 0);
    for (damage kind : {damage::truncate, damage::flip_bits, damage::start_codes, damage::header_sizes}) {
        for (int round = 0; round < 24; ++round) {
            // Goes round the stream, so keyframes are damaged too: with 10 frames, rounds 0, 10
            // and 20 take the first one.
            const size_t i = round % s.frames.size();
            const bytes packet = h26x_packet(fourcc, s.frames[i], i == 0);
            size_t size;
            auto d = damaged(packet, kind, rng, size);
            C::video_format out;
            // The result is left unchecked, since a damaged packet may be refused or accepted; it
            // only has to return.
            dec.prepare(out, in, d.get(), int64_t(size));
            int w, h;
            // take must move out on or return null, otherwise this loop would not end. It also
            // empties the decoder before the next packet.
            while (out.size != 0 && take(dec, out, w, h)) {
            }
        }
    }
    // From the next intact keyframe on the stream decodes as before (a
    // decoder that learnt to hold pictures back from the damage may give
    // them a frame later).
    std::vector<bytes> lumas;
    // The same decoder goes on, without being made anew, so whatever state the damage left has to
    // be overcome by the keyframe at i = 0.
    for (size_t i = 0; i < s.frames.size() + 4; ++i) {
        const bool tail = i >= s.frames.size();
        const bytes packet = h26x_packet(fourcc, s.frames[tail ? 0 : i], i == 0 || tail);
        C::video_format out;
        ASSERT_TRUE(dec.prepare(out, in, packet.data(), int64_t(packet.size()))) << i;
        int w = 0, h = 0;
        while (out.size != 0) {
            const uint8_t* luma = take(dec, out, w, h);
            if (!luma) break;
            // Copied at once, because the callers' take functions reuse one buffer for every
            // picture.
            lumas.emplace_back(luma, luma + size_t(w) * h);
        }
    }
    // Streams that are not compared must still have had every intact packet accepted above.
    if (!check_pictures) return;
    EXPECT_GE(lumas.size(), s.reference.size()) << typeid(Decoder).name();
    const size_t luma_bytes = size_t(s.width) * s.height;
    for (size_t k = 0; k < s.reference.size(); ++k) {
        // A reference starts with its luma, which at one byte a sample is the first width * height
        // bytes.
        const bytes want(s.reference[k].begin(), s.reference[k].begin() + long(luma_bytes));
        // Looked for anywhere in the list and not at place k, since pictures left over from the
        // damage may come out first.
        EXPECT_NE(std::find(lumas.begin(), lumas.end(), want), lumas.end()) << "picture " << k;
    }
}

TEST_P(damaged_streams, both_decoders_survive_and_recover_at_the_next_keyframe) {
    const h26x_stream& s = h26x_test_stream(GetParam());
    const bool check = s.name.find("ipp") != std::string::npos;  // no pictures held back
    const uint32_t fourcc = fourcc_of(s);
    const bytes first = h26x_packet(fourcc, s.frames[0], true);
    const auto in = h26x_input(fourcc, s.width, s.height, first.size());

    decode_h264 platform(in, first.data(), int64_t(first.size()), pvd::libavcodec_decode_platform(2),
                         std::make_shared<keep_frame>());
    ASSERT_EQ(platform.unusable, 0);
    std::vector<uint8_t> packed;
    // Decoder is named outright because it cannot be deduced from a lambda passed as a
    // std::function.
    survive<decode_h264>(platform, s, check, [&](decode_h264& d, C::video_format& out, int& w, int& h) {
        const pvd::picture* p = d.take_picture(out);
        // The cast gives both returns the same type, which the lambda's deduced return type
        // requires.
        if (!p) return static_cast<const uint8_t*>(nullptr);
        w = p->width;
        h = p->height;
        packed.clear();
        // Takes w bytes of each row, which is the whole row only for one-byte samples; ten-bit
        // streams run through here without being compared.
        for (int y = 0; y < h; ++y) packed.insert(packed.end(), p->plane[0] + y * p->stride[0], p->plane[0] + y * p->stride[0] + w);
        return static_cast<const uint8_t*>(packed.data());
    });

    ffmpeg adapter(in, first.data(), int64_t(first.size()), C::decoder_licensed, std::make_shared<keep_frame>());
    ASSERT_EQ(adapter.unusable, 0);
    survive<ffmpeg>(adapter, s, check, [&](ffmpeg& d, C::video_format& out, int& w, int& h) {
        // The frame is read before process is called, because process is what moves out on and so
        // ends the caller's loop.
        const AVFrame* f = d.current_frame();
        w = f->width;
        h = f->height;
        packed.clear();
        for (int y = 0; y < h; ++y) packed.insert(packed.end(), f->data[0] + y * f->linesize[0], f->data[0] + y * f->linesize[0] + w);
        // Four bytes and a stride of 0 are enough only because keep_frame writes nothing; a real
        // converter would run past them.
        uint8_t sink[4];
        C::video_format dest = out;
        d.process(out, dest, sink, 0);
        return static_cast<const uint8_t*>(packed.data());
    });
}

INSTANTIATE_TEST_SUITE_P(h26x, damaged_streams,
                         testing::Values("h264_ipp", "hevc_ipp", "h264_b", "h264_high10", "hevc_main10",
                                         "h264_interlaced"));

TEST_F(damaged_streams, a_hundred_thousand_slices_in_one_packet) {
    bytes frame;
    // Five bytes for each slice, 500,000 in all, so the cost of handling a single slice is
    // multiplied a hundred thousand times.
    for (int i = 0; i < 100000; ++i) frame.insert(frame.end(), {0, 0, 1, 0x41, 0x9a});
    const h26x_stream& s = h26x_test_stream("h264_ipp");
    const bytes first = h26x_packet(C::fourcc::H264, s.frames[0], true);
    const auto in = h26x_input(C::fourcc::H264, s.width, s.height, first.size());
    const bytes packet = h26x_packet(C::fourcc::H264, frame, false);
    decode_h264 platform(in, first.data(), int64_t(first.size()), pvd::libavcodec_decode_platform(1),
                         std::make_shared<keep_frame>());
    ffmpeg adapter(in, first.data(), int64_t(first.size()), C::decoder_licensed, std::make_shared<keep_frame>());
    C::video_format out;
    // The platform decoder must accept the packet, while the adapter below may answer either way
    // and only has to come back.
    EXPECT_TRUE(platform.prepare(out, in, packet.data(), int64_t(packet.size())));
    adapter.prepare(out, in, packet.data(), int64_t(packet.size()));
}

}  // namespace
