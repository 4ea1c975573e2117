/*
 * Exercises the checks a compressed frame passes before decoding: its header is held against the
 * buffer size, payload and extra data are located, the sequence number is compared with the last
 * one, and the gate accepts or refuses the frame. The sequence tests own the counter and pass it
 * by reference, while the gate keeps its state between frames, so the order of the sends in its
 * tests matters.
 */
#include "codecs/framework/compressed_frame_gate.h"
#include "codecs/framework/compressed_packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace C = Processing::VYN::Codecs;
using C::fourcc::H264;

namespace {

std::vector<uint8_t> packet(uint16_t sequence, bool key, uint32_t payload = 16, uint32_t extra = 0,
                            int32_t header_size = 44) {
    C::compressed_packet_header h;
    h.header_size = header_size;
    h.sequence = sequence;
    h.flags = key ? 1u : 0u;
    h.payload_size = payload;
    h.extra_size = extra;
    // At least 44 bytes are reserved for the header even if a smaller header_size is asked for, so
    // that there is room to write it.
    std::vector<uint8_t> b(size_t(header_size > 44 ? header_size : 44) + payload + extra, 0xab);
    C::write_compressed_packet_header(h, b.data());
    return b;
}

C::video_format fmt(uint32_t code, int w = 1920, int h = 1080) {
    C::video_format f;
    f.fourcc = code;
    f.width = w;
    f.height = h;
    return f;
}

}  // namespace

TEST(CompressedPacket, PayloadAndExtraOfVp90) {
    std::vector<uint8_t> b = packet(0, true, 1000, 20);
    const auto f = fmt(C::fourcc::VP90);
    auto p = C::compressed_packet_payload(f, b.data(), int64_t(b.size()));
    EXPECT_EQ(p.data(), b.data() + 44);
    EXPECT_EQ(p.size(), 1000u);
    auto e = C::compressed_packet_extra_data(f, b.data(), int64_t(b.size()));
    // Extra data follows the payload directly: 44 header bytes + 1000 payload bytes give offset
    // 1044.
    EXPECT_EQ(e.data(), b.data() + 1044);
    EXPECT_EQ(e.size(), 20u);
}

// These 100 bytes hold no packet header. Tavicor input, marked or not, is passed through whole,
// while UYVY, P216 and lower-case h264 yield an empty payload.
TEST(CompressedPacket, TavicorIsTheWholeBufferAndOthersHaveNone) {
    std::vector<uint8_t> b(100, 1);
    for (uint32_t code : {C::fourcc::TQC2, C::marked_fourcc(C::fourcc::TQC7)}) {
        auto p = C::compressed_packet_payload(fmt(code), b.data(), 100);
        EXPECT_EQ(p.data(), b.data());
        EXPECT_EQ(p.size(), 100u);
        EXPECT_TRUE(C::compressed_packet_extra_data(fmt(code), b.data(), 100).empty());
    }
    for (uint32_t code : {C::fourcc::UYVY, C::fourcc::P216, C::make_fourcc('h', '2', '6', '4')})
        EXPECT_TRUE(C::compressed_packet_payload(fmt(code), b.data(), 100).empty());
}

// A header whose sizes run past the buffer yields nothing, is no keyframe,
// and counts as a gap.
TEST(CompressedPacket, HeaderSizesAreCheckedAgainstTheBuffer) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> past = packet(5, true, 100);
    // The header still announces 44 + 100 = 144 bytes, one more than the 143 left.
    past.resize(past.size() - 1);
    std::vector<uint8_t> short_header = packet(5, true, 0);
    short_header.resize(43);
    std::vector<uint8_t> small_hs = packet(5, true, 10);
    small_hs[0] = 8;  // header_size 8 < 44
    std::vector<uint8_t> negative = packet(5, true, 10);
    negative[0] = negative[1] = negative[2] = negative[3] = 0xff;
    std::vector<uint8_t> wrap = packet(5, true, 10);
    wrap[36] = wrap[37] = wrap[38] = wrap[39] = 0xff;  // payload 4 GiB - 1
    // In 32 bits 44 + 0xffffffff + 0xffffffff wraps to 42, which would seem to fit the 54-byte
    // buffer, so the check must not rely on a 32-bit sum.
    wrap[40] = wrap[41] = wrap[42] = wrap[43] = 0xff;
    const Case cases[] = {{"payload past end", past},
                          {"shorter than header", short_header},
                          {"header size below 44", small_hs},
                          {"negative header size", negative},
                          {"sizes wrap in 32 bits", wrap}};
    const auto f = fmt(H264);
    for (const Case& c : cases) {
        const int64_t n = int64_t(c.bytes.size());
        EXPECT_TRUE(C::compressed_packet_payload(f, c.bytes.data(), n).empty()) << c.what;
        EXPECT_TRUE(C::compressed_packet_extra_data(f, c.bytes.data(), n).empty()) << c.what;
        EXPECT_FALSE(C::is_keyframe_or_intra(f, c.bytes.data(), n)) << c.what;
        // The packets carry sequence 5 and the key flag, so with last at 4 a valid header would
        // pass on either count. The reported gap therefore comes from the sizes, and last has to
        // stay untouched.
        uint16_t last = 4;
        EXPECT_TRUE(C::check_frame_sequence(last, f, c.bytes.data(), n)) << c.what;
        EXPECT_EQ(last, 4) << c.what;
    }
    EXPECT_FALSE(C::is_keyframe_or_intra(f, nullptr, 0));
}

// Opus bytes are the payload as they stand, with no header. AAC is packed like compressed video:
// payload at 44, extra data at 44 + 300 = 344.
TEST(CompressedPacket, AudioPayloads) {
    C::audio_format opus;
    opus.fourcc = C::fourcc::Opus;
    std::vector<uint8_t> raw(50, 0);
    auto p = C::compressed_audio_payload(opus, raw.data(), 50);
    EXPECT_EQ(p.data(), raw.data());
    EXPECT_EQ(p.size(), 50u);
    EXPECT_TRUE(C::compressed_audio_extra_data(opus, raw.data(), 50).empty());

    C::audio_format aac;
    aac.fourcc = C::fourcc::AAC;
    std::vector<uint8_t> b = packet(0, true, 300, 2);
    p = C::compressed_audio_payload(aac, b.data(), int64_t(b.size()));
    EXPECT_EQ(p.data(), b.data() + 44);
    EXPECT_EQ(p.size(), 300u);
    auto e = C::compressed_audio_extra_data(aac, b.data(), int64_t(b.size()));
    EXPECT_EQ(e.data(), b.data() + 344);
    EXPECT_EQ(e.size(), 2u);
    aac.fourcc = C::marked_fourcc(C::fourcc::AAC);
    EXPECT_EQ(C::compressed_audio_payload(aac, b.data(), int64_t(b.size())).size(), 300u);
    EXPECT_TRUE(C::compressed_audio_payload(aac, b.data(), 100).empty());
}

// Without packet data the FourCC alone decides. The first list reports no gap and the second
// reports one, but both reset last to 0, unlike an H264 packet with bad sizes, which leaves last
// alone.
TEST(FrameSequence, ClassesAndRules) {
    std::vector<uint8_t> none;
    uint16_t last = 7;
    for (uint32_t code : {C::fourcc::UYVY, C::fourcc::TQC2, C::marked_fourcc(C::fourcc::TQC0),
                          C::fourcc::YA44}) {
        last = 7;
        EXPECT_FALSE(C::check_frame_sequence(last, fmt(code), nullptr, 0));
        EXPECT_EQ(last, 0);
    }
    for (uint32_t code : {C::fourcc::P216, C::fourcc::PA16, C::fourcc::I420, C::fourcc::RGBA,
                          C::make_fourcc('h', '2', '6', '4'), C::fourcc::AAC}) {
        last = 7;
        EXPECT_TRUE(C::check_frame_sequence(last, fmt(code), nullptr, 0));
        EXPECT_EQ(last, 0);
    }
    // Jump by 2 is a gap and leaves last; continuing from last + 1 passes.
    auto key = packet(100, true);
    last = 0;
    // A keyframe restarts the count: going from 0 to 100 is no gap, and last takes its number.
    EXPECT_FALSE(C::check_frame_sequence(last, fmt(H264), key.data(), int64_t(key.size())));
    EXPECT_EQ(last, 100);
    auto jump = packet(102, false);
    EXPECT_TRUE(C::check_frame_sequence(last, fmt(H264), jump.data(), int64_t(jump.size())));
    EXPECT_EQ(last, 100);
    auto next = packet(101, false);
    EXPECT_FALSE(C::check_frame_sequence(last, fmt(H264), next.data(), int64_t(next.size())));
    EXPECT_EQ(last, 101);
    // Wrap without a gap.
    last = 65535;
    auto zero = packet(0, false);
    // 65535 + 1 is 0 in 16 bits, so this packet is the direct successor.
    EXPECT_FALSE(C::check_frame_sequence(last, fmt(H264), zero.data(), int64_t(zero.size())));
    EXPECT_EQ(last, 0);
}

TEST(Gate, KeyframeThenSequenceThenGap) {
    C::compressed_frame_gate gate;
    auto send = [&](uint32_t code, uint16_t seq, bool key, int w = 1920) {
        auto b = packet(seq, key);
        return C::accept_compressed_frame(gate, fmt(code, w), b.data(), int64_t(b.size()));
    };
    EXPECT_FALSE(send(H264, 99, false));  // new format needs a keyframe
    EXPECT_TRUE(send(H264, 100, true));
    EXPECT_TRUE(send(H264, 101, false));
    EXPECT_FALSE(send(H264, 103, false));
    EXPECT_FALSE(send(H264, 104, false));  // refused until the next keyframe
    // A keyframe is accepted although 7 does not follow 101, and the count goes on from it.
    EXPECT_TRUE(send(H264, 7, true));
    EXPECT_TRUE(send(H264, 8, false));

    // A non-key frame of a new size is refused; the old format stays.
    EXPECT_FALSE(send(H264, 9, false, 1280));
    EXPECT_EQ(gate.last_format.width, 1920);
    // Number 9 still follows 8 here, because the refused 1280 frame did not advance the sequence.
    EXPECT_TRUE(send(H264, 9, false));

    // Marked H264 gates like H264.
    const uint32_t marked = C::marked_fourcc(H264);
    EXPECT_FALSE(send(marked, 1, false));
    EXPECT_TRUE(send(marked, 1, true));
    EXPECT_TRUE(send(marked, 2, false));
}

// Tavicor frames need neither keyframe nor sequence number, so the same bytes pass twice. P216 and
// I420 are refused on the repeat too and do not replace last_format.
TEST(Gate, IntraPassesUnknownNever) {
    C::compressed_frame_gate gate;
    std::vector<uint8_t> tqc(64, 3);
    EXPECT_TRUE(C::accept_compressed_frame(gate, fmt(C::fourcc::TQC2), tqc.data(), 64));
    EXPECT_TRUE(C::accept_compressed_frame(gate, fmt(C::fourcc::TQC2), tqc.data(), 64));
    for (uint32_t code : {C::fourcc::P216, C::fourcc::I420}) {
        EXPECT_FALSE(C::accept_compressed_frame(gate, fmt(code), tqc.data(), 64));
        EXPECT_FALSE(C::accept_compressed_frame(gate, fmt(code), tqc.data(), 64));
    }
    EXPECT_EQ(gate.last_format.fourcc, C::fourcc::TQC2);
}
