// Audio and metadata through a send context: block lists, timing, the AAC
// sequence, the checks, and the audio properties.
#include <cstring>
#include <memory>

#include "core/bytes/little_endian.h"
#include "core/logging/logger.h"
#include "core/text/xml_helpers.h"
#include "send/context/send_context.h"
#include "send/intake/audio_frame.h"

using namespace vyn::reference;
using namespace vyn::reference::send;

namespace {

constexpr const char* reject_audio_fourcc = "its FourCC is not an audio FourCC the sender takes";
constexpr const char* reject_audio_blocks = "its audio data blocks are of a negative or too large size";

}  // namespace

// The reason text is what rejections_.first decides on, so frames dropped for different reasons
// can each get a line of their own. The logged figures come from the caller's frame, not from the
// adjusted timing or the gathered size.
void vynlib_send_context::note_dropped_audio(const char* reason, const VYNlib_audio_frame_v3_t& frame) {
    if (!rejections_.first(reason)) return;
    logger_->log(Processing::VYN::Config::log_warning,
                 "audio frame dropped: %s (FourCC 0x%08x, %d Hz, %d channels, %d samples, channel stride %d); later "
                 "frames dropped for this reason are not logged",
                 reason, unsigned(frame.fourcc), int(frame.sample_rate), int(frame.channel_count),
                 int(frame.sample_count), int(frame.channel_stride));
}

void vynlib_send_context::send_audio(const VYNlib_audio_frame_v3_t& frame, const VYNlib_frame_scatter_t* scatter) {
    // Blocks: a single one is used in place; several are gathered only for
    // compressed audio.
    const uint8_t* single = nullptr;
    uint64_t total = 0;
    size_t count = 0;
    bool bad_block = false;
    if (scatter && scatter->data_blocks && scatter->data_block_sizes) {
        // The list ends at the first null block or zero size, so one of the two arrays must hold
        // such an end. A negative size stops the walk before it can be added to total.
        for (size_t i = 0; scatter->data_blocks[i] && scatter->data_block_sizes[i] != 0; ++i) {
            if (scatter->data_block_sizes[i] < 0) {
                bad_block = true;
                break;
            }
            if (count == 0) single = scatter->data_blocks[i];
            total += uint64_t(scatter->data_block_sizes[i]);
            ++count;
        }
    } else if (frame.data && frame.channel_stride != 0) {
        if (frame.channel_stride < 0) bad_block = true;
        single = frame.data;
        total = uint64_t(frame.channel_stride);
        count = 1;
    }
    if (total > stream_buffer::max_payload_size) bad_block = true;

    int64_t timecode = frame.timecode, timestamp = frame.timestamp;
    // Timing runs ahead of the checks and outside audio_lock_, so a frame that is dropped below
    // has still gone through pacers_[3] and clocks_[0].
    apply_audio_timing(timecode, timestamp, frame.sample_count, frame.sample_rate, pace_audio_, pacers_[3], clocks_[0]);

    // Held to the end of the call, so that taking a sequence number, handing the frame over and
    // comparing audio_cache_ form one step and concurrent calls hand frames over in sequence
    // order.
    std::lock_guard<std::mutex> g(audio_lock_);
    const audio_fourcc_class c = classify_audio_fourcc(frame.fourcc);
    if (!c.known || bad_block) {
        note_dropped_audio(!c.known ? reject_audio_fourcc : reject_audio_blocks, frame);
        return;
    }
    std::shared_ptr<uint8_t[]> gathered;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    // One block is sent from the caller's memory and leaves gathered empty. Planar float in
    // several blocks matches neither branch, so data stays null and audio_frame_check turns the
    // frame down, as it does when there is no block.
    if (count == 1) {
        data = single;
        size = uint32_t(total);
    } else if (count > 1 && c.compressed) {
        gathered.reset(new uint8_t[total]);
        size_t at = 0;
        for (size_t i = 0; i < count; ++i) {
            std::memcpy(gathered.get() + at, scatter->data_blocks[i], size_t(scatter->data_block_sizes[i]));
            at += size_t(scatter->data_block_sizes[i]);
        }
        data = gathered.get();
        size = uint32_t(total);
    }
    if (c.compressed) {
        // The number is taken before audio_frame_check, so a compressed frame that fails there
        // still uses one up: if it took 7, the next compressed frame gets 8.
        const uint16_t sequence = audio_sequence_++;
        // Bytes 24 to 31 of the 44-byte header receive the sequence, low byte first, and six
        // zeros. A shorter AAC frame is left untouched here and refused by aac_check.
        if (data && size >= 44 && c.aac) {
            uint8_t* header = const_cast<uint8_t*>(data);
            vyn::bytes::store_le16(header + 24, sequence);
            std::memset(header + 26, 0, 6);
        }
    }
    audio_frame d;
    d.data = data;
    d.data_size = size;
    d.sample_count = frame.sample_count;
    d.channel_count = frame.channel_count;
    d.sample_rate = frame.sample_rate;
    d.timecode = timecode;
    d.timestamp = timestamp;
    d.codec_name = c.codec_name;
    if (const char* reason = audio_frame_check(d, frame.fourcc)) {
        note_dropped_audio(reason, frame);
        return;
    }
    if (sender_) {
        if (c.compressed) sender_->send_compressed_audio(frame.fourcc, d, gathered, frame.metadata);
        else sender_->send_fltp_audio(d, frame.metadata);
    }
    // Passing the plain FourCC means that a switch between the plain and protected form of one
    // codec does not count as a change of properties.
    publish_audio(c.plain, c.codec_name, frame.channel_count, frame.sample_rate);
}

void vynlib_send_context::publish_audio(uint32_t fourcc, const char* codec, int32_t channels, int32_t rate) {
    audio_cache& a = audio_cache_;
    // The codec name needs no comparison because it follows from the FourCC. A repeat of the same
    // format leaves status_ alone.
    if (a.valid && a.fourcc == fourcc && a.channels == uint32_t(channels) && a.rate == uint32_t(rate)) return;
    a = {true, fourcc, uint32_t(channels), uint32_t(rate)};
    status_.update({{"audio-present", "true"},
                    {"audio-codec", codec},
                    {"audio-channels", std::to_string(channels)},
                    {"audio-sample-rate", std::to_string(rate)}});
}

void vynlib_send_context::send_metadata(const VYNlib_metadata_frame_t& frame) {
    // Metadata that is null or not valid XML is dropped without a log line and before the clock is
    // consulted.
    if (!frame.data || !is_valid_xml(frame.data)) return;
    std::lock_guard<std::mutex> g(metadata_lock_);
    const int64_t timecode = metadata_timecode(frame.timecode, clocks_[0]);
    if (sender_) sender_->send_metadata(frame.data, timecode);
}
