// Audio frames as a hostile sender could shape them. Each row goes through a
// holder after a good frame of its stream: it must be refused without any
// read or write outside the buffers (the sanitizer build checks that), and
// the stream's next good frame must decode.
#include "codecs/audio/audio_codec.h"
#include "codecs/audio/audio_codec_factory.h"
#include "support/aac_packets.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>
#include <opus/opus_multistream.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace C = Processing::VYN::Codecs;

namespace {

struct frame {
    C::audio_format format;
    std::vector<uint8_t> bytes;
    // Any negative value means the real byte count is used; decode makes that choice.
    int64_t claimed_size = -1;  // the size handed over, when it differs from the bytes
};

C::audio_format audio(uint32_t fourcc, int channels, int samples, int rate = 48000) {
    C::audio_format f;
    f.fourcc = fourcc;
    f.channels = channels;
    f.samples = samples;
    f.sample_rate = rate;
    return f;
}

// Builds one float scale per channel, followed by 16-bit samples for every channel. For 2 channels
// and 64 samples that is 8 + 256 = 264 bytes, the size the damaged rows are measured against.
frame fowt_frame(int channels, int samples) {
    frame f{audio(C::fourcc::fowt, channels, samples),
            std::vector<uint8_t>(size_t(4 * channels + 2 * channels * samples), 0x11)};
    const float scale = 0.5f;
    for (int c = 0; c < channels; ++c) std::memcpy(f.bytes.data() + 4 * c, &scale, 4);
    return f;
}

frame opus_frame(int channels) {
    std::vector<unsigned char> mapping(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) mapping[size_t(c)] = static_cast<unsigned char>(c);
    int error = 0;
    // Streams plus coupled streams must add up to the channel count for the identity mapping to
    // work: 2 channels give 1 + 1, and 3 channels give 2 + 1. The 960 samples per channel are 20
    // ms at 48000 Hz, a frame length Opus accepts.
    OpusMSEncoder* enc = opus_multistream_encoder_create(48000, channels, (channels + 1) / 2,
                                                         channels / 2, mapping.data(),
                                                         OPUS_APPLICATION_AUDIO, &error);
    std::vector<float> pcm(960 * size_t(channels), 0.1f);
    std::vector<uint8_t> out(4000);
    const int n = opus_multistream_encode_float(enc, pcm.data(), 960, out.data(), 4000);
    opus_multistream_encoder_destroy(enc);
    out.resize(size_t(n));
    return {audio(C::fourcc::Opus, channels, 960), out};
}

struct hostile_row {
    std::string name;
    frame good;
    frame bad;
    uint64_t flags = 0;  // of the holder
};

std::vector<hostile_row> hostile_rows() {
    std::vector<hostile_row> rows;
    const frame fowt = fowt_frame(2, 64);
    // Works on a copy, so every row starts from the same good frame and differs from it by one
    // change.
    auto fowt_changed = [&](std::function<void(frame&)> change) {
        frame f = fowt;
        change(f);
        return f;
    };
    rows.push_back({"fowt one byte short", fowt, fowt_changed([](frame& f) { f.bytes.pop_back(); })});
    // Two channels need 8 bytes of scales, so 6 bytes end in the middle of the second one.
    rows.push_back({"fowt scale table cut", fowt, fowt_changed([](frame& f) { f.bytes.resize(6); })});
    rows.push_back({"fowt empty", fowt, fowt_changed([](frame& f) { f.bytes.clear(); })});
    // With -64 the computed need is 8 - 256 = -248 bytes, which a plain comparison with the data
    // size would let through.
    rows.push_back({"fowt negative samples", fowt,
                    fowt_changed([](frame& f) { f.format.samples = -64; })});
    // 2 channels of 2-byte samples times 2^30 is 2^32 bytes, which wraps to 0 in 32-bit
    // arithmetic; the need has to be computed in 64 bits.
    rows.push_back({"fowt samples past the data", fowt,
                    fowt_changed([](frame& f) { f.format.samples = 1 << 30; })});
    // If the silent channel carries no samples, 128 samples of the other one fit exactly: 8 + 2 *
    // 128 = 264. With 129 the need is 266, the first count that is too large even with that
    // saving.
    rows.push_back({"fowt silent channel claims more samples", fowt, fowt_changed([](frame& f) {
                        std::memset(f.bytes.data(), 0, 4);  // one channel silent: fewer bytes needed
                        f.format.samples = 64 * 2 + 1;
                    })});
    const frame opus = opus_frame(2);
    frame garbage = opus;
    // The bytes run 0xff, 0xfe and so on. In Opus the first announces a packet with a frame count,
    // and the low six bits of the second give 62 frames of 20 ms, far over the 120 ms a packet may
    // hold.
    for (size_t i = 0; i < garbage.bytes.size(); ++i) garbage.bytes[i] = uint8_t(0xff - i);
    rows.push_back({"opus garbage", opus, garbage});
    frame long_opus = opus;
    // The low 32 bits equal the true length, so a size narrowed to int would look right and the
    // frame would decode. The full 64-bit value has to be checked.
    long_opus.claimed_size = int64_t(1) << 32 | int64_t(opus.bytes.size());
    rows.push_back({"opus length past 32 bits", opus, long_opus});
    // libopus treats a zero length as a lost packet and conceals it, so refusing an empty frame
    // cannot be left to the library.
    frame empty_opus = opus;
    empty_opus.bytes.clear();
    rows.push_back({"opus empty", opus, empty_opus});
    return rows;
}

// AAC rows need a real stream, made by the ffmpeg command line; empty without it.
std::vector<hostile_row> aac_rows() {
    std::vector<hostile_row> rows;
    if (!vyn::test::ffmpeg_cli_available()) return rows;
    scratch_folder dir;
    vyn::test::aac_fixture f;
    if (!vyn::test::make_aac_fixture(dir.path(), 2, 0.2, f)) return rows;
    // The same damage is built twice, because the flag decides which decoder the holder picks and
    // both must refuse it.
    for (uint64_t flags : {uint64_t(0), uint64_t(C::audio_no_platform_aac)}) {
        const std::string decoder = flags ? "ffmpeg aac " : "converter aac ";
        const frame good{vyn::test::aac_format(2, f.sample_rate, 0), f.packets[3]};
        auto changed = [&](std::function<void(std::vector<uint8_t>&)> change) {
            frame bad = good;
            change(bad.bytes);
            return bad;
        };
        // Copies bytes instead of storing through a pointer, so alignment does not matter. The
        // vector must already hold at + 4 bytes.
        auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
        rows.push_back({decoder + "payload past the data", good, changed([&](auto& b) { put32(b, 36, 1u << 20); })});
        rows.push_back({decoder + "extra data past the data", good, changed([&](auto& b) { put32(b, 40, 0xffffffffu); })});
        // Stored unsigned, -44 becomes 4294967252, so this row covers a size read as signed and
        // one read as unsigned.
        rows.push_back({decoder + "negative header size", good, changed([&](auto& b) { put32(b, 0, uint32_t(-44)); })});
        rows.push_back({decoder + "header size past the data", good, changed([&](auto& b) { put32(b, 0, 1u << 30); })});
        rows.push_back({decoder + "shorter than the header", good, changed([](auto& b) { b.resize(43); })});
        // The rows above are pushed without flags, so the last five get them here. The 5 must
        // match the number of pushes in this loop body; otherwise some rows would run on the wrong
        // decoder.
        for (size_t i = rows.size() - 5; i < rows.size(); ++i) rows[i].flags = flags;
    }
    return rows;
}

// Prepares one frame and then calls process until no samples are left, since one packet may need
// several calls. A frame whose prepare announces no samples counts as decoded. The loop ends
// because process updates out, so a codec must bring out.samples down to 0.
bool decode(C::audio_codec& holder, const frame& f) {
    C::audio_format out = C::default_planar_float_format();
    const int64_t size = f.claimed_size >= 0 ? f.claimed_size : int64_t(f.bytes.size());
    const bool ok = holder.prepare(out, f.format, f.bytes.data(), size);
    if (!ok) {
        EXPECT_EQ(out.fourcc, 0u);
        return false;
    }
    while (out.samples > 0 && out.channels > 0) {
        std::vector<float> planar(size_t(out.samples) * size_t(out.channels));
        // process writes to out while it reads the template, so the template is a separate copy.
        // The size passed below is that of one channel's plane: 64 samples give 256 bytes.
        C::audio_format dst = out;
        if (!holder.process(out, dst, reinterpret_cast<uint8_t*>(planar.data()),
                            int64_t(dst.samples) * 4))
            return false;
    }
    return true;
}

}  // namespace

// The first good frame puts a codec in place before the damaged one arrives. The last good frame
// has the same format, so it would fail if the holder took the bad frame for a refused format and
// remembered it.
TEST(AudioHostilePackets, RefusedWithoutHarmAndTheNextGoodFrameDecodes) {
    auto rows = hostile_rows();
    for (auto& r : aac_rows()) rows.push_back(std::move(r));
    for (const hostile_row& row : rows) {
        SCOPED_TRACE(row.name);
        C::audio_codec holder(row.flags);
        ASSERT_TRUE(decode(holder, row.good));
        // A copy in a buffer of its own size, so that any read past it is seen.
        frame bad = row.bad;
        EXPECT_FALSE(decode(holder, bad));
        EXPECT_TRUE(decode(holder, row.good));
    }
}

TEST(AudioHostilePackets, ChannelCountsNoDecoderTakes) {
    struct row {
        uint32_t fourcc;
        int channels;
    } rows[] = {{C::fourcc::Opus, 0}, {C::fourcc::Opus, 256}, {C::fourcc::Opus, -1},
                {C::fourcc::Opus, 1 << 30}, {C::fourcc::fowt, 0}, {C::fourcc::fowt, -3},
                {C::fourcc::AAC, 0}, {C::fourcc::AAC, -2}, {C::fourcc::AAC, 1 << 20}};
    const std::vector<uint8_t> bytes(64, 0);
    for (const row& r : rows) {
        // A new holder for each row keeps a codec or a remembered refusal from one row out of the
        // next.
        C::audio_codec holder;
        C::audio_format out = C::default_planar_float_format();
        EXPECT_FALSE(holder.prepare(out, audio(r.fourcc, r.channels, 16), bytes.data(), 64))
            << r.channels;
        EXPECT_EQ(out.fourcc, 0u);
    }
}
