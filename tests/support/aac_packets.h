/*
 * Builds AAC test input by having ffmpeg encode generated sine tones, then wrapping each ADTS
 * frame in a compressed packet. The reference samples are decoded from that same encoded file, so
 * they already contain the encoder's loss and can be compared with another decoder's output.
 * Packet times and the format helper both count 1024 samples a frame.
 */
#pragma once
// AAC streams made by the ffmpeg command line's aac encoder, split into the
// library's compressed packets (44-byte header, raw frame, the
// AudioSpecificConfig as extra data on keyframes), with ffmpeg's own float
// decode of the same stream as reference. Header-only, for tests.
#include "codecs/framework/compressed_packet.h"
#include "codecs/framework/video_format.h"
#include "support/ffmpeg_cli.h"
#include "support/media_streams.h"

#include <cstring>
#include <string>
#include <vector>

namespace vyn::test {

struct aac_fixture {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<float> reference;  // interleaved
    std::vector<uint8_t> config;
    int channels = 0;
    int sample_rate = 0;
};

// Payload and extra data follow the header without padding: a 200-byte frame with 2 extra bytes
// gives 246 bytes, the extra at 244.
inline std::vector<uint8_t> aac_packet(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& extra,
                                       int64_t time, bool keyframe) {
    namespace C = Processing::VYN::Codecs;
    C::compressed_packet_header h;
    h.header_size = 44;
    h.fourcc = C::fourcc::AAC;
    h.pts = time;
    h.dts = time;
    h.flags = keyframe ? 1 : 0;
    h.payload_size = uint32_t(frame.size());
    h.extra_size = uint32_t(extra.size());
    std::vector<uint8_t> p(44 + frame.size() + extra.size());
    C::write_compressed_packet_header(h, p.data());
    // An empty vector may return a null data pointer, which memcpy must not get even for zero
    // bytes.
    if (!frame.empty()) std::memcpy(p.data() + 44, frame.data(), frame.size());
    if (!extra.empty()) std::memcpy(p.data() + 44 + frame.size(), extra.data(), extra.size());
    return p;
}

// `dir` ends in '/'. False when ffmpeg failed.
inline bool make_aac_fixture(const std::string& dir, int channels, double seconds, aac_fixture& out,
                             bool config_on_keyframes = true) {
    // The file names are fixed, so fixtures made in one directory share them.
    const std::string adts = dir + "a.aac", raw = dir + "a.f32";
    std::string source = "aevalsrc=";
    // Each channel gets its own tone, 220, 330, 440 Hz and so on, which makes swapped channels
    // visible.
    for (int c = 0; c < channels; ++c)
        source += (c ? "|" : "") + std::string("0.4*sin(2*PI*") + std::to_string(220 + 110 * c) + "*t)";
    source += ":s=48000:d=" + std::to_string(seconds);
    if (!run_ffmpeg("-f lavfi -i \"" + source + "\" -c:a aac -b:a " + std::to_string(64 * channels) +
                    "k -f adts " + adts))
        return false;
    if (!run_ffmpeg("-i " + adts + " -f f32le -c:a pcm_f32le " + raw)) return false;
    const aac_stream s = adts_frames(read_binary_file(adts));
    const auto ref = read_binary_file(raw);
    // Reached only after both ffmpeg runs succeeded; an earlier failure leaves out untouched.
    out = {};
    out.reference.resize(ref.size() / 4);
    std::memcpy(out.reference.data(), ref.data(), out.reference.size() * 4);
    out.config = s.config;
    out.channels = s.channels;
    out.sample_rate = s.sample_rate;
    // Every packet is flagged as a keyframe, even when config_on_keyframes is false and the extra
    // data stays empty. Packet 3 gets time 3072.
    for (size_t i = 0; i < s.frames.size(); ++i)
        out.packets.push_back(aac_packet(s.frames[i], config_on_keyframes ? s.config : std::vector<uint8_t>{},
                                         int64_t(i) * 1024, true));
    return !out.packets.empty();
}

// Different bases keep timecode and timestamp apart: index 5 gives 1005 and 2005.
inline Processing::VYN::Codecs::audio_format aac_format(int channels, int rate, int64_t index) {
    Processing::VYN::Codecs::audio_format f;
    f.fourcc = Processing::VYN::Codecs::fourcc::AAC;
    f.channels = channels;
    f.sample_rate = rate;
    f.samples = 1024;
    f.timecode = 1000 + index;
    f.timestamp = 2000 + index;
    return f;
}

}  // namespace vyn::test
