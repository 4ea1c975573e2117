#pragma once
// Opus audio, one packet per frame with no header, decoded by libopus's
// multistream decoder into planar float. With n channels the stream holds
// (n + 1) / 2 streams of which n / 2 are coupled, mapped in channel order:
// channels 2k and 2k + 1 come from coupled stream k, an odd last channel from
// the one mono stream.
#include "codecs/framework/codec_interface.h"

#include <cstdint>
#include <vector>

struct OpusMSDecoder;

namespace Processing::VYN::Codecs::details::audio_codec_impl {

class opus : public codec_interface::audio {
public:
    static constexpr int32_t max_channels = 255;
    static constexpr int32_t max_packet_samples = 5760;  // 120 ms at 48 kHz

    explicit opus(const audio_format& in);
    ~opus() override;
    opus(const opus&) = delete;
    opus& operator=(const opus&) = delete;

    // Decodes the packet at once; a block not collected by process is
    // dropped by the next prepare.
    bool prepare(audio_format& out, const audio_format& in, const uint8_t* data,
                 int64_t size) override;
    bool process(audio_format& out, const audio_format& destination, uint8_t* buffer,
                 int64_t channel_stride) override;

    uint8_t unusable = 1;

private:
    OpusMSDecoder* decoder_ = nullptr;
    int32_t sample_rate_ = 0;
    int32_t channels_ = 0;
    std::vector<float> pending_;  // interleaved, empty when nothing is pending
};

}  // namespace Processing::VYN::Codecs::details::audio_codec_impl
