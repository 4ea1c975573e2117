/*
 * Sorts audio FourCCs into planar float, Opus and AAC, and decides whether a described frame may
 * be sent, answering with null or the text of the first rule it breaks. audio_frame_check
 * classifies the code, rules out missing data, and then applies the planar rules itself or passes
 * the frame to the Opus or AAC check. Nothing is stored between calls, and the frame is read but
 * not changed.
 */
#include <initializer_list>
#include <cstdint>

#include "core/bytes/little_endian.h"
#include "send/intake/audio_frame.h"

namespace vyn::reference::send {
namespace {

using vyn::bytes::load_le32;

constexpr uint32_t fltp = 0x70544C46u;
constexpr uint32_t opus = 0x7375704Fu;
// The protected codes are the plain ones with the top bit of each byte set: 0x7375704F becomes
// 0xF3F5F0CF.
constexpr uint32_t opus_protected = 0xF3F5F0CFu;
constexpr uint32_t aac = 0x000000FFu;
constexpr uint32_t aac_protected = 0x808080FFu;
constexpr uint32_t packet_header_bytes = 44;

// Index 13 and above gives 0, which matches no real sample rate.
int32_t aac_rate(uint32_t index) {
    static constexpr int32_t rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                          22050, 16000, 12000, 11025, 8000,  7350};
    return index < 13 ? rates[index] : 0;
}

// The index is not the count throughout: configuration 7 means 8 channels. Values from 8 on give
// -1.
int32_t aac_channels(uint32_t configuration) {
    static constexpr int32_t counts[8] = {0, 1, 2, 3, 4, 5, 6, 8};
    return configuration < 8 ? counts[configuration] : -1;
}

const char* opus_check(const audio_frame& f) {
    if (f.data_size == 0) return "The size of the audio data is not expected.";
    const int32_t r = f.sample_rate;
    if (r != 8000 && r != 12000 && r != 16000 && r != 24000 && r != 48000)
        return "OPUS audio format is not an expected sample rate.";
    const int64_t n = f.sample_count;
    // Packet lengths are compared by multiplication in 64 bits, which avoids rounding. This line
    // admits 60 ms, such as 2880 samples at 48000 Hz; the loop admits 2.5, 5, 10, 20 and 40 ms, so
    // 960 samples pass because 960 * 50 is 48000.
    bool fits = n * 50 == int64_t(3) * r;
    for (int64_t k : {400, 200, 100, 50, 25}) fits = fits || n * k == r;
    if (!fits) return "OPUS audio format is not an expected packet size.";
    return nullptr;
}

const char* aac_check(const audio_frame& f, bool plain_form) {
    if (f.data_size == 0) return "The size of the audio data is not expected.";
    // Must precede the loads below, which reach up to byte 43.
    if (f.data_size < packet_header_bytes) return "The size of the data is not large enough to be correct.";
    if (load_le32(f.data + 4) != aac) return "Unknown FourCC for compressed audio format";
    if ((load_le32(f.data + 32) & 1u) == 0) return "All AAC audio frames should be a key-frame.";
    // Held in 64 bits because the sum below could wrap in 32: a payload of 0xFFFFFFFF plus 44
    // would come out as 43.
    const uint64_t payload = load_le32(f.data + 36);
    const uint64_t extra = load_le32(f.data + 40);
    if (extra < 2) return "AAC audio must be in ADIF format.";
    // The configuration follows the payload; both must lie inside the frame.
    if (packet_header_bytes + payload + extra > f.data_size)
        return "The size of the data is not large enough to be correct.";
    // The protected form skips this part, so its configuration bytes are not compared with the
    // frame's rate and channels. The minimum of 2 extra bytes covers both reads.
    if (plain_form) {
        const uint8_t* config = f.data + packet_header_bytes + payload;
        if (config[0] == 0xFF && config[1] >= 0xF0)
            return "AAC audio must be in ADIF format, it looks like it is an ADTS header.";
        // After five leading bits come four for the rate and four for the channels. Bytes 0x11
        // 0x90 give index 3, 48000 Hz, and configuration 2, two channels.
        const uint32_t word = uint32_t(config[0]) << 8 | config[1];
        if (aac_rate((word >> 7) & 15) != f.sample_rate)
            return "AAC audio ADIF sample-rate does not match VYN frame header.";
        if (aac_channels((word >> 3) & 15) != f.channel_count)
            return "AAC audio ADIF channel count does not match the VYN frame header.";
    }
    if (f.sample_count != 1024) return "AAC audio sample count is not 1024 samples.";
    return nullptr;
}

}  // namespace

audio_fourcc_class classify_audio_fourcc(uint32_t fourcc) {
    switch (fourcc) {
        case fltp: return {true, false, false, false, fltp, "pcm"};
        case opus: return {true, true, false, false, opus, "opus"};
        case opus_protected: return {true, true, false, true, opus, "opus"};
        case aac: return {true, true, true, false, aac, "aac"};
        case aac_protected: return {true, true, true, true, aac, "aac"};
        default: return {};
    }
}

const char* audio_frame_check(const audio_frame& frame, uint32_t fourcc) {
    const audio_fourcc_class c = classify_audio_fourcc(fourcc);
    if (!c.known) return "Unknown audio FourCC.";
    if (!frame.data) return "No audio data provided.";
    if (!c.compressed) {
        if (frame.data_size == 0) return "Unknown channel stride for floating-point audio";
        if (frame.sample_count < 0 || frame.channel_count < 0)
            return "Floating-point audio has a negative sample or channel count.";
        // With 1024 samples the stride must be at least 4096 bytes. The negative counts are gone
        // by now, so the cast keeps the value.
        if (uint64_t(frame.data_size) < uint64_t(frame.sample_count) * 4)
            return "The channel stride of floating-point audio is below its samples.";
        return nullptr;
    }
    if (!c.aac) return opus_check(frame);
    return aac_check(frame, !c.protected_form);
}

}  // namespace vyn::reference::send
