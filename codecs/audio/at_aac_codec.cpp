/*
 * Decodes AAC packets to interleaved 16-bit PCM through an audio converter and delivers planar
 * float. Each prepare queues one packet, decodes a block and announces its format; process
 * converts that pending block and then decodes the next. The converter pulls packets through the
 * input callback while decode_block runs, and both take queue_mutex_, so the lock must be released
 * before the converter is called.
 */
#include "codecs/audio/at_aac_codec.h"

#include <algorithm>

#include "codecs/audio/aac_frame_size.h"
#include "codecs/audio/audio_codec_factory.h"
#include "codecs/framework/compressed_packet.h"
#include "core/audio/audio_convert.h"
#include "core/diag/log_printf.h"

namespace Processing::VYN::Codecs::details::audio_codec_impl {
namespace {

namespace ac = audio_converter;
constexpr const char* tag = "ATAAC";

void log_description(const ac::stream_description& d) {
    log_printf(tag, "Sample Rate:         %10.0f", d.sample_rate);
    log_printf(tag, "Format Flags:        %10X", d.format_flags);
    log_printf(tag, "Bytes per Packet:    %10d", int(d.bytes_per_packet));
    log_printf(tag, "Frames per Packet:   %10d", int(d.frames_per_packet));
    log_printf(tag, "Bytes per Frame:     %10d", int(d.bytes_per_frame));
    log_printf(tag, "Channels per Frame:  %10d", int(d.channels_per_frame));
    log_printf(tag, "Bits per Channel:    %10d", int(d.bits_per_channel));
}

}  // namespace

// The unusable mark is cleared only on the last line, so an early return leaves the object
// constructed but without a working decoder.
at_aac_codec::at_aac_codec(const audio_format& in, const uint8_t* data, int64_t size, uint64_t flags) {
    if ((flags & audio_no_platform_aac) || in.fourcc != fourcc::AAC || in.channels < 1 ||
        in.channels > 64 || in.sample_rate <= 0)
        return;
    source_.format_id = ac::format_mpeg4_aac;
    source_.format_flags = ac::aac_low_complexity;
    source_.sample_rate = in.sample_rate;
    source_.channels_per_frame = uint32_t(in.channels);
    // Must come before the destination is filled in, which copies its rate and channel count from
    // source_.
    if (ac::format_info(source_) != ac::no_error) return;
    destination_.format_id = ac::format_linear_pcm;
    destination_.format_flags = ac::pcm_signed_integer | ac::pcm_packed;
    destination_.sample_rate = source_.sample_rate;
    destination_.channels_per_frame = source_.channels_per_frame;
    // Uncompressed PCM has one frame to a packet, so both sizes are equal: 4 bytes for stereo.
    destination_.bits_per_channel = 16;
    destination_.frames_per_packet = 1;
    destination_.bytes_per_frame = 2 * destination_.channels_per_frame;
    destination_.bytes_per_packet = destination_.bytes_per_frame;
    if (ac::converter_new(source_, destination_, converter_) != ac::no_error) return;
    const auto extra = compressed_audio_extra_data(in, data, size);
    // Having no extra data is not an error, and a rejected cookie is only logged. Whether the
    // decoder opens decides if construction goes on.
    if (!extra.empty()) {
        const ac::status s = ac::set_magic_cookie(*converter_, extra.data(), uint32_t(extra.size()));
        if (s != ac::no_error)
            log_printf(tag,
                       "Could not Set kAudioConverterDecompressionMagicCookie on the Audio Converter.  "
                       "error %d.  extradata_size=%d !",
                       int(s), int(extra.size()));
        cookie_set_ = s == ac::no_error;
    }
    if (const ac::status s = ac::open_decoder(*converter_); s != ac::no_error) {
        log_printf(tag, "Could not open the AAC decoder.  error %d.  extradata_size=%d !", int(s),
                   int(extra.size()));
        return;
    }
    // Replaces the requested formats with the ones the converter settled on; the block size and
    // the checks in process rely on these.
    ac::current_descriptions(*converter_, source_, destination_);
    log_printf(tag, "Formats returned from AudioConverter:");
    log_printf(tag, "Source File format:");
    log_description(source_);
    log_printf(tag, "Destination File format:");
    log_description(destination_);
    block_.resize(size_t(block_frames) * destination_.channels_per_frame);
    // Every slot takes the largest raw frame, so that frame sizes varying from
    // packet to packet never grow one while the stream runs.
    queue_.for_each_slot(
        [&](packet& p) { p.bytes.reserve(max_aac_frame_bytes * size_t(source_.channels_per_frame)); });
    unusable = 0;
}

at_aac_codec::~at_aac_codec() {
    if (converter_) log_printf(tag, "Deleting apple_manly_aac_codec");
    ac::dispose(converter_);
}

// The count includes a front packet already given to the converter, since that one leaves only at
// the next input call or when a full queue drops it.
size_t at_aac_codec::queued_packets() {
    std::lock_guard<std::mutex> hold(queue_mutex_);
    return queue_.size();
}

// Called by the converter from within decode_block, and hands over one packet a call.
ac::status at_aac_codec::input(ac::converter&, uint32_t& packets, ac::buffer& data,
                               ac::packet_description** description, void* user) {
    auto& self = *static_cast<at_aac_codec*>(user);
    std::lock_guard<std::mutex> hold(self.queue_mutex_);
    // A new request means the converter is done with the previous packet, so its slot can be freed
    // now and not earlier.
    if (self.front_handed_out_ && !self.queue_.empty()) self.queue_.pop_front();
    self.front_handed_out_ = false;
    if (self.queue_.empty()) {
        // Zero packets without an error tells the converter that there is no more input for now.
        packets = 0;
        return ac::no_error;
    }
    // The front packet stays queued until the next call, so its bytes stay
    // valid while the converter reads them.
    packet& p = self.queue_.front();
    self.front_handed_out_ = true;
    packets = 1;
    data.data = p.bytes.data();
    data.byte_size = uint32_t(p.bytes.size());
    data.channels = self.source_.channels_per_frame;
    if (description) {
        // Kept in a member because the converter reads it after this function returns. AAC packets
        // vary in size, so the length has to travel with each one.
        self.handed_description_ = {0, 0, uint32_t(p.bytes.size())};
        *description = &self.handed_description_;
    }
    // Bytes leave the total when a packet is handed out, not when it is popped. The overflow path
    // in prepare depends on this to avoid subtracting them twice.
    self.queued_bytes_ -= p.bytes.size();
    // The first packet fed for a block supplies its times, and further packets for the same block
    // leave them alone.
    if (!self.block_times_seen_) {
        self.block_timestamp_ = p.timestamp;
        self.block_timecode_ = p.timecode;
        self.block_times_seen_ = true;
    }
    return ac::no_error;
}

// Starts by declaring that no block is pending, so every early return leaves an empty format and
// block_frames_ at zero.
void at_aac_codec::decode_block(audio_format& out) {
    out = audio_format::empty();
    block_frames_ = 0;
    {
        std::lock_guard<std::mutex> hold(queue_mutex_);
        if (queue_.size() < 2) return;  // one packet always stays ahead
    }
    // Goes in as the room in frames and comes back as the number decoded, which may be smaller.
    uint32_t frames = block_frames;
    ac::buffer buffer{destination_.channels_per_frame, uint32_t(block_.size() * sizeof(int16_t)), block_.data()};
    if (ac::fill_complex_buffer(*converter_, &input, this, frames, buffer) != ac::no_error) return;
    if (frames == 0) {
        log_printf(tag, "EOF?");
        return;
    }
    block_frames_ = frames;
    out.size = sizeof(audio_format);
    // Announces planar float although block_ holds 16-bit samples; process does the conversion.
    out.fourcc = fourcc::FLTp;
    out.samples = int32_t(frames);
    out.channels = int32_t(destination_.channels_per_frame);
    out.sample_rate = int32_t(destination_.sample_rate);
    out.timecode = block_timecode_;
    out.timestamp = block_timestamp_;
    // Cleared only after a block came out, so the times of packets fed without output carry over
    // to the next block.
    block_times_seen_ = false;
}

// True means the packet was queued, not that audio is ready: out stays empty when no block could
// be decoded. On false nothing was queued.
bool at_aac_codec::prepare(audio_format& out, const audio_format& in, const uint8_t* data, int64_t size) {
    out = audio_format::empty();
    compressed_packet_header h;
    if (unusable || !read_compressed_packet_header(data, size, h)) return false;
    const auto payload = compressed_audio_payload(in, data, size);
    // No raw AAC frame is larger: a bigger payload is not one.
    if (payload.size() > max_aac_frame_bytes * source_.channels_per_frame) return false;
    {
        std::lock_guard<std::mutex> hold(queue_mutex_);
        if (queue_.size() >= max_queued_packets) {  // the decoder is not keeping up: the oldest goes
            // A front packet already handed out has had its bytes subtracted by input, so only an
            // untouched one is subtracted here.
            if (!front_handed_out_) queued_bytes_ -= queue_.front().bytes.size();
            queue_.pop_front();
            front_handed_out_ = false;
        }
        packet& p = queue_.push_slot();
        // Copies the payload, so the caller's data need not outlive the call. Reused slots keep
        // their capacity, which avoids allocating.
        p.bytes.assign(payload.begin(), payload.end());
        p.timestamp = in.timestamp;
        p.timecode = in.timecode;
        queued_bytes_ += p.bytes.size();
    }
    decode_block(out);
    return true;
}

// The destination must repeat the announced rate, channels, format and sample count exactly. The
// result tells whether this block was written, while out describes the next one.
bool at_aac_codec::process(audio_format& out, const audio_format& destination, uint8_t* buffer,
                           int64_t channel_stride) {
    const bool fits = block_frames_ > 0 && buffer != nullptr &&
                      destination.sample_rate == int32_t(destination_.sample_rate) &&
                      destination.channels == int32_t(destination_.channels_per_frame) &&
                      destination.fourcc == fourcc::FLTp && destination.samples == int32_t(block_frames_);
    if (fits)
        audio_s16_to_planar_float(block_.data(), reinterpret_cast<float*>(buffer), channel_stride,
                                  block_frames_, destination.channels, 1.0f);
    decode_block(out);  // without a fit the pending block is lost
    return fits;
}

}  // namespace Processing::VYN::Codecs::details::audio_codec_impl
