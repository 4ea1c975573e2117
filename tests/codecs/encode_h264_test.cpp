/*
 * Checks which compress settings and input formats yield an H.264 encoder, and what its packets,
 * log lines and refusals look like. The helpers input and picture build a format and a matching
 * frame; encode gives them to prepare, which announces the oldest waiting packet, then calls
 * process until the announced format is empty, and read_packet splits each result into header and
 * NAL unit types. Prepare queues a packet and process removes one, so tests that need two packets
 * waiting call both directly. Tests that open an encoder skip when its library is absent.
 */
#include "codecs/framework/compressed_packet.h"
#include "codecs/framework/video_codec.h"
#include "codecs/framework/video_codec_factory.h"
#include "codecs/h264_encode/encode_h264.h"
#include "codecs/h264_encode/h264_compress_settings.h"
#include "core/diag/log_printf.h"
#include "platform/video_encode/h264_encoder.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace C = Processing::VYN::Codecs;
using C::details::video_codec_impl::encode_h264;
using C::details::video_codec_impl::parse_h264_compress_settings;

namespace {

constexpr const char* ask_h264 = "<compress FourCC=\"H264\"/>";
constexpr const char* ask_keyframe = "<compress FourCC=\"H264\" Keyframe=\"true\"/>";

// Metadata defaults to a plain H.264 request, so a test names it only to ask for something else;
// null is a valid argument and stands for no request at all.
C::video_format input(uint32_t fourcc, int w, int h, const char* metadata = ask_h264) {
    C::video_format f;
    f.fourcc = fourcc;
    f.width = w;
    f.height = h;
    f.frame_rate_n = 30000;
    f.frame_rate_d = 1001;
    f.aspect_ratio = 16.0f / 9;
    f.metadata = metadata;
    return f;
}

// A moving gradient in either input layout, rows at their tight pitch.
std::vector<uint8_t> picture(uint32_t fourcc, int w, int h, int frame) {
    // The frame number shifts the pattern, so successive frames differ and predicted frames have
    // something to code. Sizes must be even for the chroma to fit.
    std::vector<uint8_t> p;
    if (fourcc == C::fourcc::UYVY) {
        p.resize(size_t(2 * w * h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; x += 2) {
                uint8_t* q = &p[size_t(2 * (y * w + x))];
                q[0] = uint8_t(128 + (x - y) / 8);
                // Luma stays within 16 to 215 and moves by three levels a frame. The second pixel
                // of the pair uses x + 1, which keeps the gradient even across pairs.
                q[1] = uint8_t(16 + (x + y + 3 * frame) % 200);
                q[2] = uint8_t(128 + (y - x) / 16);
                q[3] = uint8_t(16 + (x + 1 + y + 3 * frame) % 200);
            }
    } else if (fourcc == C::fourcc::BGRA || fourcc == C::fourcc::BGR_) {
        const int n = fourcc == C::fourcc::BGRA ? 4 : 3;
        p.resize(size_t(n * w * h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* q = &p[size_t(n * (y * w + x))];
                q[0] = uint8_t(x * 2 + frame);
                q[1] = uint8_t(y * 3);
                q[2] = uint8_t(255 - x);
                if (n == 4) q[3] = 255;
            }
    } else {
        // Any other fourcc is laid out as NV12: 128x64 takes 8192 luma bytes and 128 x 32 = 4096
        // of chroma.
        p.resize(size_t(w * h + w * (h / 2)));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) p[size_t(y * w + x)] = uint8_t(16 + (x + y + 3 * frame) % 200);
        // The chroma does not depend on the frame number, so in this layout luma alone moves.
        for (size_t i = size_t(w * h); i < p.size(); ++i) p[i] = uint8_t(100 + i % 50);
    }
    return p;
}

struct log_capture {
    log_capture() {
        // The callback holds a pointer to this object, so the object must stay where it was built
        // and must outlive whatever logs during the test.
        set_log_callback([this](const char* text) {
            // The lock lets a line arrive from another thread while the test counts.
            std::lock_guard<std::mutex> hold(lock);
            lines.emplace_back(text);
        });
    }
    // Removes the callback before the lines and the lock it uses are destroyed.
    ~log_capture() { set_log_callback({}); }
    // Counts the lines that contain the text; a line holding it twice still counts once.
    int count(const std::string& part) {
        std::lock_guard<std::mutex> hold(lock);
        int n = 0;
        for (const auto& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
    std::mutex lock;
    std::vector<std::string> lines;
};

struct packet {
    C::compressed_packet_header header;
    std::vector<uint8_t> bytes;
    std::vector<int> unit_types;  // NAL unit types in order, from the start codes
};

packet read_packet(const std::vector<uint8_t>& bytes) {
    packet p;
    p.bytes = bytes;
    EXPECT_TRUE(C::read_compressed_packet_header(bytes.data(), int64_t(bytes.size()), p.header));
    // Starts behind the 44-byte header and finds units by four-byte start codes; a unit behind a
    // three-byte one would not be listed. The bound keeps the type byte, four places on, inside
    // the packet. The low five bits are the type: 0x67 gives 7, a sequence parameter set.
    for (size_t i = 44; i + 4 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 1)
            p.unit_types.push_back(bytes[i + 4] & 0x1f), i += 4;
    return p;
}

// Encodes one frame and collects every packet it announced.
std::vector<packet> encode(encode_h264& e, const C::video_format& in, const std::vector<uint8_t>& pic) {
    // Stays empty when prepare refuses the frame, so callers check the size before they index the
    // result.
    std::vector<packet> out;
    C::video_format next;
    if (!e.prepare(next, in, pic.data(), int64_t(pic.size()))) return out;
    // Process replaces next with the format of the following packet, and an empty one ends the
    // loop. The queue is therefore drained on return, and the next encode begins with its own
    // packet.
    while (!next.is_empty()) {
        std::vector<uint8_t> buffer(next.data_size);
        // Copied because process overwrites next while it still needs the format of the packet it
        // delivers.
        const C::video_format destination = next;
        EXPECT_TRUE(e.process(next, destination, buffer.data(), int64_t(buffer.size())));
        out.push_back(read_packet(buffer));
        // The announced size is exact: header and payload with nothing between or behind them.
        EXPECT_EQ(out.back().header.payload_size + 44, destination.data_size);
    }
    return out;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and has to
// leave the test itself.
#define REQUIRE_X264() \
    if (!vyn::platform::h264_encoding_available()) GTEST_SKIP() << vyn::platform::h264_library_name() << " is not installed"

}  // namespace

TEST(H264CompressSettings, AttributesFirstThenChildElementsExactValues) {
    // found tells whether a complete top-level compress element exists, even if its request is not
    // for H.264. An attribute beats a child element of the same name: with HEVC as attribute and
    // H264 as child the fourcc is 0. Element names are case-sensitive, the lower-case h264 value
    // is returned as written, and a keyframe needs exactly "true".
    struct row {
        const char* text;
        bool found;
        uint32_t fourcc;
        bool keyframe;
    } rows[] = {
        {"<compress FourCC=\"H264\"/>", true, C::fourcc::H264, false},
        {"<compress FourCC=\"h264\" Keyframe=\"true\"/>", true, C::make_fourcc('h', '2', '6', '4'), true},
        {"<compress><FourCC>H264</FourCC><Keyframe>true</Keyframe></compress>", true, C::fourcc::H264, true},
        {"<compress FourCC=\"H264\"><FourCC>TQC2</FourCC></compress>", true, C::fourcc::H264, false},
        {"<compress FourCC=\"HEVC\"><FourCC>H264</FourCC></compress>", true, 0, false},
        {"<compress FourCC=\"H264\" Keyframe=\"t\"/>", true, C::fourcc::H264, false},
        {"<compress FourCC=\"H264\" Keyframe=\"\"/>", true, C::fourcc::H264, false},
        {"<compress FourCC=\"H264\" Keyframe=\"TRUE\"/>", true, C::fourcc::H264, false},
        {"<compress FourCC=\"H264\" Keyframe=\"trueish\"/>", true, C::fourcc::H264, false},
        {"<Compress FourCC=\"H264\"/>", false, 0, false},
        {"<a/><compress FourCC=\"H264\"/>", true, C::fourcc::H264, false},
        {"<a><compress FourCC=\"H264\"/></a>", false, 0, false},
        {"<compress FourCC=\"H264\"", false, 0, false},
        {"", false, 0, false},
    };
    // Shared by all rows on purpose: text left from one parse must not leak into the next.
    std::string scratch;
    for (const row& r : rows) {
        const auto s = parse_h264_compress_settings(r.text, scratch);
        EXPECT_EQ(s.found, r.found) << r.text;
        EXPECT_EQ(s.output_fourcc, r.fourcc) << r.text;
        EXPECT_EQ(s.keyframe, r.keyframe) << r.text;
    }
    EXPECT_FALSE(parse_h264_compress_settings(nullptr, scratch).found);
}

TEST(EncodeH264, AcceptsItsInputsWhenAskedForH264) {
    REQUIRE_X264();
    EXPECT_FALSE(encode_h264(input(C::fourcc::UYVY, 64, 32)).unusable);
    EXPECT_FALSE(encode_h264(input(C::fourcc::NV12, 64, 32)).unusable);
    EXPECT_FALSE(encode_h264(input(C::fourcc::BGRA, 64, 32)).unusable);
    EXPECT_FALSE(encode_h264(input(C::fourcc::BGR_, 64, 32)).unusable);
    // A four-byte layout alone is not enough: BGRX is refused although BGRA, whose alpha goes
    // unused, is taken.
    EXPECT_TRUE(encode_h264(input(C::fourcc::BGRX, 64, 32)).unusable);
    EXPECT_TRUE(encode_h264(input(C::fourcc::UYVA, 64, 32)).unusable);
    // Without metadata, or with a compress element that names another codec or none, a supported
    // layout still gets no encoder.
    EXPECT_TRUE(encode_h264(input(C::fourcc::UYVY, 64, 32, nullptr)).unusable);
    EXPECT_TRUE(encode_h264(input(C::fourcc::UYVY, 64, 32, "<compress FourCC=\"TQC2\"/>")).unusable);
    EXPECT_TRUE(encode_h264(input(C::fourcc::UYVY, 64, 32, "<compress/>")).unusable);
}

TEST(EncodeH264, OnlyASenderHolderEncodes) {
    REQUIRE_X264();
    const C::video_format in = input(C::fourcc::UYVY, 64, 32);
    // What a receiver's decoder asks for: no encoder, whatever the metadata says.
    for (uint64_t flags : {uint64_t(0), uint64_t(C::decoder_licensed), uint64_t(C::decoder_hardware)})
        EXPECT_EQ(C::make_video_codec(in, nullptr, 0, flags), nullptr) << flags;
    // Same format as in the loop above, so the flag alone decides. No packet exists yet when an
    // encoder is made, hence the null data of size 0.
    auto codec = C::make_video_codec(in, nullptr, 0, C::codec_encoding_wanted);
    ASSERT_NE(codec, nullptr);
    // A non-null result could be some other codec, so the concrete type is checked too.
    EXPECT_NE(dynamic_cast<encode_h264*>(codec.get()), nullptr);
}

TEST(EncodeH264, PacketLayoutFieldByField) {
    REQUIRE_X264();
    for (uint32_t fourcc : {C::fourcc::UYVY, C::fourcc::NV12, C::fourcc::BGRA, C::fourcc::BGR_}) {
        SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&fourcc), 4));
        C::video_format in = input(fourcc, 128, 64);
        // One encoder codes all three frames, since the later ones must come out as predicted
        // frames of the same stream.
        encode_h264 e(in);
        ASSERT_FALSE(e.unusable);
        for (int frame = 0; frame < 3; ++frame) {
            in.timecode = 1000 + frame;
            // Set to a value far from the timecode, so that a packet stamped from the wrong field
            // fails the checks on pts and dts.
            in.timestamp = 5;  // the packet's times come from the timecode
            const auto packets = encode(e, in, picture(fourcc, 128, 64, frame));
            ASSERT_EQ(packets.size(), 1u) << "each frame's packet comes from its own prepare";
            const packet& p = packets[0];
            EXPECT_EQ(p.header.header_size, 44);
            EXPECT_EQ(p.header.fourcc, C::fourcc::H264);
            EXPECT_EQ(p.header.pts, 1000 + frame);
            EXPECT_EQ(p.header.dts, 1000 + frame);
            EXPECT_EQ(p.header.sequence, 0);
            EXPECT_EQ(p.header.extra_size, 0u);
            EXPECT_EQ(p.header.payload_size, p.bytes.size() - 44);
            for (int i = 26; i < 32; ++i) EXPECT_EQ(p.bytes[size_t(i)], 0) << "reserved byte " << i;
            ASSERT_GE(p.unit_types.size(), 1u);
            EXPECT_EQ(p.bytes[44], 0);
            EXPECT_EQ(p.bytes[47], 1) << "four-byte start code first";
            // Type 6 is supplemental enhancement information, which decoding does not need.
            for (int t : p.unit_types) EXPECT_NE(t, 6) << "no SEI, not even x264's version text";
            if (frame == 0) {
                EXPECT_EQ(p.header.flags, 1u);
                ASSERT_GE(p.unit_types.size(), 3u);
                // A keyframe opens with the sequence parameter set (7) and picture parameter set
                // (8), then its IDR slices (5), so a receiver can start decoding at this packet
                // alone.
                EXPECT_EQ(p.unit_types[0], 7);
                EXPECT_EQ(p.unit_types[1], 8);
                EXPECT_EQ(p.unit_types[2], 5);
            } else {
                EXPECT_EQ(p.header.flags, 0u);
                // Type 1 is a slice of a non-IDR picture; the parameter sets are not repeated
                // between keyframes.
                for (int t : p.unit_types) EXPECT_EQ(t, 1);
            }
        }
    }
}

TEST(EncodeH264, AnnouncedFormatCarriesTheInputsShape) {
    REQUIRE_X264();
    C::video_format in = input(C::fourcc::UYVY, 128, 64);
    // Set explicitly so that the check below shows the value being carried from the input.
    in.frame_format = C::frame_interleaved;
    encode_h264 e(in);
    const auto pic = picture(C::fourcc::UYVY, 128, 64, 0);
    C::video_format out;
    ASSERT_TRUE(e.prepare(out, in, pic.data(), int64_t(pic.size())));
    EXPECT_EQ(out.size, 80u);
    EXPECT_EQ(out.fourcc, C::fourcc::H264);
    EXPECT_EQ(out.width, 128);
    EXPECT_EQ(out.height, 64);
    EXPECT_FALSE(out.has_alpha);
    EXPECT_EQ(out.frame_format, C::frame_interleaved);
    EXPECT_EQ(out.frame_rate_n, 30000);
    EXPECT_EQ(out.frame_rate_d, 1001);
    EXPECT_FLOAT_EQ(out.aspect_ratio, 16.0f / 9);
    // More than the header alone, so a payload is already waiting when prepare returns.
    EXPECT_GT(out.data_size, 44u);

    // A change of rate alone keeps the stream and what it announces.
    C::video_format faster = in;
    faster.frame_rate_n = 60;
    faster.frame_rate_d = 1;
    std::vector<uint8_t> buffer(out.data_size);
    const C::video_format destination = out;
    // The first packet must be taken before the next prepare, which would otherwise announce this
    // one again instead of the second frame's.
    ASSERT_TRUE(e.process(out, destination, buffer.data(), int64_t(buffer.size())));
    ASSERT_TRUE(e.prepare(out, faster, pic.data(), int64_t(pic.size())));
    // The stream keeps the rate it was opened with, 30000/1001, although the second frame asks for
    // 60/1.
    EXPECT_EQ(out.frame_rate_n, 30000);
    std::vector<uint8_t> second(out.data_size);
    const C::video_format d2 = out;
    ASSERT_TRUE(e.process(out, d2, second.data(), int64_t(second.size())));
    EXPECT_EQ(read_packet(second).header.flags, 0u) << "no new stream, so no new keyframe";
}

TEST(EncodeH264, OneByteShortFailsAndTheNextPacketIsAnnounced) {
    REQUIRE_X264();
    C::video_format in = input(C::fourcc::NV12, 128, 64);
    encode_h264 e(in);
    C::video_format first, second;
    in.timecode = 1;
    const auto p0 = picture(C::fourcc::NV12, 128, 64, 0), p1 = picture(C::fourcc::NV12, 128, 64, 1);
    // Two prepares without a process between them leave two packets in the queue.
    ASSERT_TRUE(e.prepare(first, in, p0.data(), int64_t(p0.size())));
    in.timecode = 2;
    ASSERT_TRUE(e.prepare(second, in, p1.data(), int64_t(p1.size())));
    EXPECT_EQ(second.timecode, 1) << "the oldest packet is announced";
    std::vector<uint8_t> buffer(first.data_size);
    C::video_format next;
    // The failed call still removes the packet: next now describes the one with timecode 2, so a
    // caller cannot retry the first with a larger buffer.
    EXPECT_FALSE(e.process(next, first, buffer.data(), int64_t(first.data_size) - 1));
    EXPECT_EQ(next.timecode, 2);
    EXPECT_FALSE(next.is_empty());
    std::vector<uint8_t> b2(next.data_size);
    const C::video_format d2 = next;
    EXPECT_TRUE(e.process(next, d2, b2.data(), int64_t(b2.size())));
    // Both packets are gone, one dropped and one delivered.
    EXPECT_TRUE(next.is_empty());
    EXPECT_EQ(read_packet(b2).header.pts, 2);
    EXPECT_FALSE(e.process(next, d2, b2.data(), int64_t(b2.size()))) << "nothing queued";
}

TEST(EncodeH264, RefusesFramesWithoutTheirWholePicture) {
    REQUIRE_X264();
    for (uint32_t fourcc : {C::fourcc::UYVY, C::fourcc::NV12, C::fourcc::BGRA, C::fourcc::BGR_}) {
        const C::video_format in = input(fourcc, 128, 64);
        encode_h264 e(in);
        const auto pic = picture(fourcc, 128, 64, 0);
        C::video_format out;
        // Each refusal here is made on the same encoder, and the valid frame at the end must still
        // be coded, so a refused frame may leave nothing behind.
        EXPECT_FALSE(e.prepare(out, in, pic.data(), int64_t(pic.size()) - 1)) << "one byte short";
        EXPECT_FALSE(e.prepare(out, in, pic.data(), 0)) << "size 0 is no picture object here";
        EXPECT_FALSE(e.prepare(out, in, nullptr, int64_t(pic.size())));
        // The format differs from the one the encoder was built with, and UYVA is not an input it
        // takes at all.
        C::video_format other = in;
        other.fourcc = C::fourcc::UYVA;
        EXPECT_FALSE(e.prepare(out, other, pic.data(), int64_t(pic.size())));
        // None of the refused calls may announce a packet.
        EXPECT_TRUE(out.is_empty());
        EXPECT_TRUE(e.prepare(out, in, pic.data(), int64_t(pic.size())));
        EXPECT_FALSE(out.is_empty());
    }
}

TEST(EncodeH264, KeyframeRequestGivesAKeyframeAndLogsOnce) {
    REQUIRE_X264();
    // Declared before the encoder, so it is destroyed after it and catches lines logged while the
    // encoder shuts down.
    log_capture log;
    C::video_format in = input(C::fourcc::UYVY, 128, 64);
    encode_h264 e(in);
    // Uses up the stream's opening keyframe and leaves the queue empty, so a later keyframe can
    // come only from the request.
    for (int frame = 0; frame < 3; ++frame) encode(e, in, picture(C::fourcc::UYVY, 128, 64, frame));
    EXPECT_EQ(log.count("Requested a keyframe"), 0);

    // Two requests before the keyframe's packet is taken: one log line.
    in.metadata = ask_keyframe;
    C::video_format a, b;
    const auto p3 = picture(C::fourcc::UYVY, 128, 64, 3), p4 = picture(C::fourcc::UYVY, 128, 64, 4);
    ASSERT_TRUE(e.prepare(a, in, p3.data(), int64_t(p3.size())));
    ASSERT_TRUE(e.prepare(b, in, p4.data(), int64_t(p4.size())));
    // The second prepare finds the request still pending and adds no line of its own.
    EXPECT_EQ(log.count("******* Requested a keyframe *******"), 1);
    std::vector<uint8_t> buffer(a.data_size);
    C::video_format next;
    ASSERT_TRUE(e.process(next, a, buffer.data(), int64_t(buffer.size())));
    const packet key = read_packet(buffer);
    // The request takes effect on the frame that carried it, not on the one after.
    EXPECT_EQ(key.header.flags, 1u);
    ASSERT_GE(key.unit_types.size(), 3u);
    EXPECT_EQ(key.unit_types[0], 7);
    // This line belongs to process: it appears when the keyframe's packet is taken, not when it is
    // coded.
    EXPECT_EQ(log.count("Gots that sweet keyframe action in"), 1);
    std::vector<uint8_t> b2(next.data_size);
    const C::video_format d2 = next;
    ASSERT_TRUE(e.process(next, d2, b2.data(), int64_t(b2.size())));
    // Taking the second packet adds no further line, although its frame carried the request too.
    EXPECT_EQ(log.count("Gots that sweet keyframe action in"), 1) << "the request was cleared";

    // A later plain frame is no keyframe.
    in.metadata = ask_h264;
    const auto plain = encode(e, in, picture(C::fourcc::UYVY, 128, 64, 5));
    ASSERT_EQ(plain.size(), 1u);
    // A request holds for the frames that carry it and does not turn later ones into keyframes.
    EXPECT_EQ(plain[0].header.flags, 0u);
}

TEST(EncodeH264, SettingsOfTheEncoder) {
    REQUIRE_X264();
    C::video_format in = input(C::fourcc::UYVY, 1920, 1080);
    in.frame_rate_n = 60;
    in.frame_rate_d = 1;
    encode_h264 e(in);
    const auto pic = picture(C::fourcc::UYVY, 1920, 1080, 0);
    C::video_format out;
    ASSERT_TRUE(e.prepare(out, in, pic.data(), int64_t(pic.size())));
    // The limit is four threads, whatever the machine offers.
    EXPECT_EQ(e.encoder_config().threads <= 4, true);
    EXPECT_EQ(e.encoder_config().bitrate, vyn::platform::default_h264_bitrate(1920, 1080, 60, 1));
    // The default rate is proportional to the frame rate here, so the bits spent per frame are the
    // same at 30 and 60.
    EXPECT_EQ(vyn::platform::default_h264_bitrate(1920, 1080, 60, 1),
              2 * vyn::platform::default_h264_bitrate(1920, 1080, 30, 1));
}
