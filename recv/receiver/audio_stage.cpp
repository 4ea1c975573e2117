/*
 * Turns one audio message into one or more frames, either handing the compressed bytes on or
 * decoding them to planar float. decode_packet checks the header, picks the route and gives the
 * first block; decode_pending gives further blocks of the same message until it returns false.
 * Between these calls format_ describes the block that comes next, and an empty format means none
 * is left. Each frame given out carries data from the context's allocator and metadata from new[].
 */
#include "recv/receiver/audio_stage.h"

#include <cstring>

#include "core/messages/stream_buffer.h"
#include "core/time/clocks.h"
#include "core/protocol/typed_headers.h"
#include "recv/receiver/receiver_context.h"

namespace vyn::reference::recv {

namespace C = Processing::VYN::Codecs;

namespace {

char* copy_text(const char* text) {
    const std::size_t n = std::strlen(text) + 1;
    char* out = new char[n];
    std::memcpy(out, text, n);
    return out;
}

C::audio_format planar_float_default() {
    C::audio_format f;
    f.fourcc = VYNlib_fourcc_FLTp;
    f.samples = 0;
    f.channels = 2;
    f.sample_rate = 48000;
    return f;
}

}  // namespace

// Zero, negative and oversized counts from the sender are refused before anything is allocated or
// decoded from them.
bool audio_counts_acceptable(const protocol::audio_header& h) {
    return h.samples > 0 && h.samples <= max_audio_samples && h.channels > 0 && h.channels <= max_audio_channels &&
           h.sample_rate > 0 && h.sample_rate <= max_audio_rate;
}

audio_stage::audio_stage(receiver_context& context, audio_decoder_factory factory)
    : context_(context), factory_(std::move(factory)), format_(planar_float_default()) {
    if (!factory_) factory_ = &make_library_audio_decoder;
}

audio_stage::~audio_stage() = default;

bool audio_stage::passes(std::uint32_t fourcc) const {
    if (context_.audio_passthrough_level == 0) return false;
    const std::uint64_t m = context_.passthrough_mask;
    switch (fourcc) {
        case VYNlib_fourcc_AAC: return (m & mask_aac) != 0;
        case VYNlib_fourcc_Opus: return (m & mask_opus) != 0;
        // Protected formats need both bits, so the masked value is compared with the pair; a test
        // for non-zero would let either bit pass.
        case VYNlib_fourcc_AAC_protected: return (m & (mask_aac | mask_protected)) == (mask_aac | mask_protected);
        case VYNlib_fourcc_Opus_protected:
            return (m & (mask_opus | mask_protected)) == (mask_opus | mask_protected);
        default: return false;
    }
}

bool audio_stage::decode_packet(const stream_buffer& message, VYNlib_audio_frame_v3_t& frame) {
    if (message.type() != message_audio) return false;
    const auto h = protocol::read_audio_header(message.type_header(), message.type_header_size(), message.version());
    if (!h || !audio_counts_acceptable(*h)) return false;
    // The top bit of the version is masked off, so 0x8002 counts as 2. Older messages get the time
    // of decoding instead of a sender's timestamp.
    const bool has_timestamp = (message.version() & 0x7FFF) >= 2;
    const std::int64_t timestamp = has_timestamp ? h->timestamp : time_now_100ns();
    // The text ends before the header's final NUL, so its data is
    // NUL-terminated where it ends.
    const char* text = h->metadata.empty() ? nullptr : h->metadata.data();
    const std::uint8_t* payload = message.segment_data(0);
    const std::size_t size = message.segment_size(0);

    if (passes(h->fourcc)) {
        // Dropping the decoder makes decode_pending return false for this message, even if format_
        // still describes an earlier block. A later message that needs decoding starts with a
        // fresh one.
        decoder_.reset();
        frame.fourcc = h->fourcc;
        frame.sample_rate = h->sample_rate;
        frame.channel_count = h->channels;
        frame.sample_count = h->samples;
        frame.timecode = h->timecode;
        // For compressed data the stride carries the size in bytes, set before the allocator is
        // given the frame.
        frame.channel_stride = int(size);
        frame.timestamp = timestamp;
        // Here messages of version 2 or later get at least an empty string, while decoded frames
        // get null when there is no text.
        frame.metadata = has_timestamp ? copy_text(text != nullptr ? text : "") : nullptr;
        frame.data = nullptr;
        context_.audio_allocator.allocate(&frame);
        if (frame.data == nullptr) {
            delete[] frame.metadata;
            frame.metadata = nullptr;
            return false;
        }
        if (size != 0) std::memcpy(frame.data, payload, size);
        return true;
    }

    // The decoder is kept from message to message, so it can carry state across them.
    if (!decoder_) decoder_ = factory_();
    if (!decoder_) return false;
    C::audio_format in = planar_float_default();
    in.fourcc = h->fourcc;
    in.data_size = std::uint32_t(size);
    in.samples = h->samples;
    in.channels = h->channels;
    in.sample_rate = h->sample_rate;
    in.timecode = h->timecode;
    in.timestamp = timestamp;
    in.metadata = text;
    C::audio_format out = planar_float_default();
    // prepare fills out with the format of the first block; on failure the empty format keeps
    // decode_pending from going on with older data.
    if (!decoder_->prepare(out, in, payload, std::int64_t(size))) {
        format_ = C::audio_format::empty();
        return false;
    }
    format_ = out;
    has_metadata_ = in.metadata != nullptr;
    // Copied because the text points into the message, which this object does not own.
    if (has_metadata_) metadata_ = in.metadata;
    if (format_.samples <= 0 || format_.channels <= 0) return false;
    return pull_block(frame);
}

bool audio_stage::decode_pending(VYNlib_audio_frame_v3_t& frame) {
    // Cleared first, so that a false return leaves the caller no old pointers to free.
    frame.data = nullptr;
    frame.metadata = nullptr;
    if (format_.samples <= 0 || format_.channels <= 0 || !decoder_) return false;
    return pull_block(frame);
}

bool audio_stage::pull_block(VYNlib_audio_frame_v3_t& frame) {
    // Decoders report their own counts: held to the same limits as the
    // sender's before a buffer is sized from them.
    if (format_.channels > max_audio_channels || format_.samples > max_audio_samples ||
        format_.sample_rate <= 0) {
        format_ = C::audio_format::empty();
        return false;
    }
    frame.sample_rate = format_.sample_rate;
    frame.channel_count = format_.channels;
    frame.sample_count = format_.samples;
    frame.timecode = format_.timecode;
    frame.timestamp = format_.timestamp;
    frame.fourcc = VYNlib_fourcc_FLTp;
    frame.metadata = has_metadata_ ? copy_text(metadata_.c_str()) : nullptr;
    has_metadata_ = false;  // only the first block of a message carries it
    frame.data = nullptr;
    context_.audio_allocator.allocate(&frame);
    // A data pointer that is still null means that allocation failed; the metadata copy is freed
    // and the rest of the message dropped.
    if (frame.data == nullptr) {
        delete[] frame.metadata;
        frame.metadata = nullptr;
        format_ = C::audio_format::empty();
        return false;
    }
    C::audio_format destination = format_;
    destination.fourcc = VYNlib_fourcc_FLTp;
    C::audio_format next = C::audio_format::empty();
    // Writes the current block into the frame and describes the following one in next, which
    // becomes format_ only on success. On failure both buffers are released and the remaining
    // blocks are given up.
    if (!decoder_->process(next, destination, frame.data, frame.channel_stride)) {
        context_.audio_allocator.free(&frame);
        delete[] frame.metadata;
        frame.metadata = nullptr;
        frame.data = nullptr;
        format_ = C::audio_format::empty();
        return false;
    }
    format_ = next;
    return true;
}

// Blocks of one message share its timestamp, so repeats are moved on by their duration in 100 ns
// units. The comparison uses the timestamp as it arrived, not the corrected one, so a third block
// is still recognised as a repeat. With 1024 samples at 48000 Hz the duration rounds to 213333,
// and three blocks stamped T get T, T + 213333 and T + 426666.
void audio_stage::fix_timestamp(VYNlib_audio_frame_v3_t& frame) {
    if (frame.timestamp != last_timestamp_) {
        last_timestamp_ = frame.timestamp;
        next_timestamp_ = frame.timestamp;
        return;
    }
    const std::int64_t rate = frame.sample_rate;
    // Adding half the rate rounds to the nearest unit; a rate of zero or less gives no advance
    // instead of a division by zero.
    const std::int64_t duration = rate <= 0 ? 0 : (std::int64_t(frame.sample_count) * 10000000 + rate / 2) / rate;
    next_timestamp_ += duration;
    frame.timestamp = next_timestamp_;
}

}  // namespace vyn::reference::recv
