#pragma once
// AAC audio (FourCC 0x000000FF behind the compressed packet header) decoded
// through the audio converter into blocks of up to 1024 frames of planar
// float. Packets are queued as they come; the converter pulls them one at a
// time, and one packet always stays queued ahead, so the first frame of a
// stream yields no audio. The decoder is opened when the codec is made: one
// that cannot be opened leaves the codec unusable, so that the factory goes
// on to FFmpeg's decoder. Messages go to log_printf under "ATAAC".
#include "codecs/audio/audio_converter.h"
#include "codecs/framework/codec_interface.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/memory/ring_queue.h"

namespace Processing::VYN::Codecs::details::audio_codec_impl {

class at_aac_codec : public codec_interface::audio {
public:
    static constexpr uint32_t block_frames = 1024;
    // Packets waiting for the decoder: one stays ahead and each prepare
    // decodes, so a stream that runs holds two or three; past this the
    // decoder is not keeping up and the oldest packet is dropped.
    static constexpr size_t max_queued_packets = 16;

    // Flag bit 0 keeps it unusable.
    at_aac_codec(const audio_format& in, const uint8_t* data, int64_t size, uint64_t flags);
    ~at_aac_codec() override;
    at_aac_codec(const at_aac_codec&) = delete;
    at_aac_codec& operator=(const at_aac_codec&) = delete;

    bool prepare(audio_format& out, const audio_format& in, const uint8_t* data,
                 int64_t size) override;
    bool process(audio_format& out, const audio_format& destination, uint8_t* buffer,
                 int64_t channel_stride) override;

    size_t queued_packets();
    bool has_cookie() const { return cookie_set_; }

    uint8_t unusable = 1;

private:
    struct packet {
        std::vector<uint8_t> bytes;
        int64_t timestamp = 0;
        int64_t timecode = 0;
    };

    void decode_block(audio_format& out);
    static audio_converter::status input(audio_converter::converter& c, uint32_t& packets,
                                         audio_converter::buffer& data,
                                         audio_converter::packet_description** description, void* user);

    audio_converter::converter* converter_ = nullptr;
    audio_converter::stream_description source_, destination_;
    bool cookie_set_ = false;
    std::mutex queue_mutex_;
    // A taken packet's bytes stay in its slot for the next packet pushed there.
    vyn::reference::ring_queue<packet> queue_{max_queued_packets};
    uint64_t queued_bytes_ = 0;
    bool front_handed_out_ = false;
    audio_converter::packet_description handed_description_;
    std::vector<int16_t> block_;
    uint32_t block_frames_ = 0;  // frames of the pending block
    int64_t block_timestamp_ = 0;
    int64_t block_timecode_ = 0;
    bool block_times_seen_ = false;
};

}  // namespace Processing::VYN::Codecs::details::audio_codec_impl
