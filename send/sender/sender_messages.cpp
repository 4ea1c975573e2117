// Float audio as "fowt", compressed audio and video passed through, and
// metadata, each built into one stream message and handed to the server.
#include <cmath>
#include <cstring>

#include "codecs/framework/fourcc.h"
#include "core/audio/s16_sample.h"
#include "core/bytes/little_endian.h"
#include "core/logging/logger.h"
#include "core/protocol/metadata_message.h"
#include "core/text/xml_helpers.h"
#include "send/sender/sender.h"
#include "send/sender/typed_header_fill.h"
#include "send/video_compressor/tqc_settings.h"

namespace vyn::reference::send {
namespace {

namespace codecs = Processing::VYN::Codecs;
using Processing::VYN::Config::log_trace;

constexpr uint32_t fowt = codecs::make_fourcc('f', 'o', 'w', 't');

// Null and malformed text both become an empty string, so callers can take strlen of the result
// and the media still goes out without its metadata. Empty text skips the XML check.
const char* valid_or_empty(const char* text) {
    if (!text || (*text && !is_valid_xml(text))) return "";
    return text;
}

// The top bit must be set in all four characters; a code with only some of them marked counts as
// plain.
bool is_protected(uint32_t fourcc) { return (fourcc & 0x80808080u) == 0x80808080u; }

// The marking bits are stripped first, so a marked code is treated like its plain form. HEVC
// belongs to this family too, despite the name.
bool h264_family(uint32_t fourcc) {
    const uint32_t plain = is_protected(fourcc) ? fourcc & 0x7F7F7F7Fu : fourcc;
    return plain == codecs::make_fourcc('H', '2', '6', '4') || plain == codecs::make_fourcc('A', '2', '6', '4') ||
           plain == codecs::make_fourcc('H', 'E', 'V', 'C') || plain == codecs::make_fourcc('A', 'E', 'V', 'C');
}

// Only the first three characters count, so the fourth may be anything. They must be all upper
// case or all lower case, and either all marked with the top bit or all unmarked.
bool tavicor_family(uint32_t fourcc) {
    const uint32_t three = fourcc & 0x00FFFFFFu;
    return three == (codecs::make_fourcc('T', 'Q', 'C', 0) & 0xFFFFFFu) ||
           three == (codecs::make_fourcc('t', 'q', 'c', 0) & 0xFFFFFFu) ||
           three == ((codecs::make_fourcc('T', 'Q', 'C', 0) | 0x808080u) & 0xFFFFFFu) ||
           three == ((codecs::make_fourcc('t', 'q', 'c', 0) | 0x808080u) & 0xFFFFFFu);
}

// Only fills the pack; the caller still has to pass it to hand_to_server. Kind is 1 for audio and
// 2 for metadata in the calls below.
void send_single(buffer_pack& pack, uint16_t kind, stream_buffer* item) {
    pack.reset(kind, true);
    pack.slots[0] = item;
}

}  // namespace

// The payload is a table with one float peak per channel, then interleaved 16-bit samples scaled
// to those peaks. A channel whose peak is zero keeps its table entry but sends no samples.
void sender::send_fltp_audio(const audio_frame& f, const char* metadata) {
    if (logger_ && logger_->enabled(log_trace))
        logger_->log(log_trace, "%s: %d samples, %d channels @ %d Hz", "send_fltp_audio", f.sample_count,
                     f.channel_count, f.sample_rate);
    if (!f.data || f.data_size == 0) return;
    // Counts that give no sound size are refused here too.
    if (f.sample_count < 0 || f.channel_count < 0 || uint64_t(f.data_size) < uint64_t(f.sample_count) * 4) return;
    // Room for the worst case, in which no channel is silent: 1600 samples in 2 channels need
    // (3200 + 4) * 2 = 6408 bytes. The sum is done in 64 bits so that large counts reach the limit
    // check without wrapping.
    const uint64_t capacity = (uint64_t(f.sample_count) * 2 + 4) * uint64_t(f.channel_count);
    if (capacity > stream_buffer::max_payload_size) return;
    metadata = valid_or_empty(metadata);
    const size_t length = std::strlen(metadata);
    stream_buffer* item = stream_buffer::make_pooled(1, 0, audio_header_size(length), uint32_t(capacity), audio_pool_);
    if (!item) return;
    fill_audio_header(item->type_header(), fowt, f.sample_count, f.channel_count, f.sample_rate, f.timecode,
                      f.timestamp, metadata, length);
    *item->time_field() = {uint32_t(f.sample_count), uint32_t(f.sample_rate)};
    *item->flag(compressed) = 0;
    *item->flag(high_bit_fourcc) = 0;

    const int32_t channels = f.channel_count, samples = f.sample_count;
    // With no channels the capacity is 0 and nothing is reserved. In that case, or if reserve
    // gives null, used stays 0 and the message goes out with its header alone.
    uint8_t* out = capacity ? item->reserve(size_t(capacity)) : nullptr;
    size_t used = 0;
    if (out) {
        // The loud channels must all be counted before any sample is written, because their number
        // is the interleaving stride of the second pass.
        int32_t loud = 0;
        for (int32_t c = 0; c < channels; ++c) {
            const float* x = reinterpret_cast<const float*>(f.data + size_t(c) * f.data_size);
            // The scale comes from the finite samples; an infinity clamps to
            // the loudest of them, full scale at least, and NaN is silence.
            float peak = 0.0f;
            bool infinite = false;
            for (int32_t i = 0; i < samples; ++i) {
                const float a = std::fabs(x[i]);
                if (std::isinf(a)) infinite = true;
                else if (peak < a) peak = a;
            }
            // Without this floor a channel holding nothing but infinities and zeros would keep a
            // peak of 0 and be dropped as silence.
            if (infinite && peak < 1.0f) peak = 1.0f;
            // Copied bytewise because the payload pointer carries no promise of float alignment.
            std::memcpy(out + size_t(c) * 4, &peak, 4);
            if (peak != 0.0f) ++loud;
        }
        uint8_t* samples_out = out + size_t(channels) * 4;
        int32_t column = 0;
        for (int32_t c = 0; c < channels; ++c) {
            float peak;
            std::memcpy(&peak, out + size_t(c) * 4, 4);
            // A silent channel does not advance column, so the loud ones stay packed side by side.
            if (peak == 0.0f) continue;
            const float* x = reinterpret_cast<const float*>(f.data + size_t(c) * f.data_size);
            // The loudest finite sample maps to 32767. With a peak of 0.5 the scale is 65534, and
            // a sample of 0.25 gives 16383.5 + 0.5 = 16384 before the conversion to 16 bits.
            const float scale = 32767.0f / peak;
            for (int32_t i = 0; i < samples; ++i) {
                const int16_t v = vyn::audio::s16_from_scaled(std::fmaf(scale, x[i], 0.5f));
                // With three channels and the middle one silent, loud is 2 and the third channel
                // takes column 1, so its sample 5 lands at byte (5 * 2 + 1) * 2 = 22.
                vyn::bytes::store_le16(samples_out + (size_t(i) * loud + column) * 2, uint16_t(v));
            }
            ++column;
        }
        // Often less than the capacity: 1600 samples in 2 channels with one silent use 8 + 3200 =
        // 3208 bytes.
        used = size_t(channels) * 4 + size_t(loud) * samples * 2;
    }
    item->set_payload_size(used);
    buffer_pack pack;
    send_single(pack, 1, item);
    hand_to_server(pack);
}

// With an owner the payload is sent from where it lies and the owner travels with the message.
// Without one the bytes are copied into a pooled message, so the caller's memory is not needed
// after the call.
void sender::send_compressed_audio(uint32_t fourcc, const audio_frame& f, std::shared_ptr<const void> owner,
                                   const char* metadata) {
    if (logger_ && logger_->enabled(log_trace))
        logger_->log(log_trace, "%s: %d samples, %d channels @ %d Hz", "send_compressed_audio", f.sample_count,
                     f.channel_count, f.sample_rate);
    if (!f.data || f.data_size == 0) return;
    metadata = valid_or_empty(metadata);
    const size_t length = std::strlen(metadata);
    stream_buffer* item;
    if (owner) {
        const payload_piece piece{f.data, f.data_size};
        item = stream_buffer::make_scatter(1, 0, audio_header_size(length), &piece, 1, std::move(owner));
    } else {
        item = stream_buffer::make_pooled(1, 0, audio_header_size(length), f.data_size, audio_pool_);
        // A failed append must release the message here, since nothing else refers to it yet; the
        // null then ends the call below.
        if (item && !item->append(f.data, f.data_size)) {
            item->release();
            item = nullptr;
        }
    }
    if (!item) return;
    fill_audio_header(item->type_header(), fourcc, f.sample_count, f.channel_count, f.sample_rate, f.timecode,
                      f.timestamp, metadata, length);
    *item->time_field() = {uint32_t(f.sample_count), uint32_t(f.sample_rate)};
    *item->flag(compressed) = 1;
    *item->flag(keyframe) = 1;
    *item->flag(high_bit_fourcc) = is_protected(fourcc) ? 1 : 0;
    buffer_pack pack;
    send_single(pack, 1, item);
    hand_to_server(pack);
}

stream_buffer* sender::build_compressed_video(const video_frame& frame, uint32_t fourcc, int stream,
                                              std::shared_ptr<const void>& owner, bool completion,
                                              const std::string& metadata, bool is_hdr) {
    if (frame.planes.empty()) return nullptr;
    // Without completion the payload is copied even if an owner was given. With completion and a
    // max_copy_size of 4096, a frame of 4000 bytes is copied and one of 5000 goes out in place,
    // unless always_copy is set.
    const bool copy = config_.copy.always_copy || frame.data_size <= config_.copy.max_copy_size || !completion;
    const uint32_t header_size = video_header_size(metadata.size());
    stream_buffer* item = nullptr;
    if (copy || !owner) {
        owner.reset();
        item = stream_buffer::make_pooled(0, 0, header_size, frame.data_size, stream == 1 ? full_pool_ : proxy_pool_);
        // The loop condition tests item as well, so a failed allocation or append ends it before
        // the pointer is used again.
        for (size_t i = 0; item && i < frame.planes.size(); ++i) {
            if (!item->append(frame.planes[i].data, size_t(frame.planes[i].size))) {
                item->release();
                item = nullptr;
            }
        }
    } else {
        // Up to four planes are described on the stack; a frame with more falls back to a vector.
        payload_piece inline_pieces[4];
        std::vector<payload_piece> many;
        payload_piece* pieces = inline_pieces;
        if (frame.planes.size() > 4) {
            many.resize(frame.planes.size());
            pieces = many.data();
        }
        for (size_t i = 0; i < frame.planes.size(); ++i)
            pieces[i] = {frame.planes[i].data, uint32_t(frame.planes[i].size)};
        item = stream_buffer::make_scatter(0, 0, header_size, pieces, frame.planes.size(), owner);
    }
    if (!item) return nullptr;
    // A single field lasts half as long as a frame, so the time field doubles the rate: 30000/1001
    // is stored as 60000 over 1001.
    const bool field = is_single_field(frame.frame_format);
    fill_video_header(item->type_header(),
                      {fourcc, frame.width, frame.height, frame.rate_n, frame.rate_d, frame.aspect,
                       frame.frame_format, stream, frame.timecode, frame.timestamp},
                      metadata.c_str(), metadata.size());
    *item->time_field() = {uint32_t(frame.rate_d), uint32_t(frame.rate_n) * (field ? 2u : 1u)};
    // Only this family can yield a message that is not a keyframe. Its mark is bit 0 of the
    // little-endian word at offset 32 of the first plane, and a plane under 44 bytes counts as no
    // keyframe.
    const bool h264 = h264_family(fourcc);
    *item->flag(compressed) = h264 ? 1 : 0;
    *item->flag(keyframe) =
        h264 ? (frame.planes[0].size >= 44 && (vyn::bytes::load_le32(frame.planes[0].data + 32) & 1u)) : 1;
    *item->flag(hdr) = is_hdr ? 1 : 0;
    *item->flag(high_bit_fourcc) = is_protected(fourcc) ? 1 : 0;
    // Both flags come from the bitstream's own header, and the short-DC one is set only for the
    // new header form. Other codecs leave the two untouched.
    if (tavicor_family(fourcc)) {
        const uint8_t* bits = frame.planes[0].data;
        const int64_t n = frame.planes[0].size;
        const bool new_form = codecs::tqc_header_is_new_format(bits, n);
        *item->flag(uses_skip_block) = new_form ? 1 : 0;
        *item->flag(uses_short_dc) = new_form && codecs::tqc_header_mode_bits_set(bits, n) ? 1 : 0;
    }
    return item;
}

bool sender::send_compressed_video(uint32_t fourcc, video_frame* full, std::shared_ptr<const void> full_owner,
                                   video_frame* proxy, std::shared_ptr<const void> proxy_owner, bool completion,
                                   const char* metadata, color_info* colour) {
    if (server_) {
        // Done before the planes are looked at, so it also takes effect for a call that goes on to
        // return false.
        server_->stop_repeating();
        if (!tavicor_family(fourcc)) server_->send_placeholders();
    }
    for (video_frame* f : {full, proxy})
        if (f && logger_ && logger_->enabled(log_trace))
            logger_->log(log_trace, "%s: %dx%d @ %d/%d %s", "send_compressed_video", f->width, f->height, f->rate_n,
                         f->rate_d, f->frame_format ? "interlaced" : "progressive");
    const bool any = (full && !full->planes.empty()) || (proxy && !proxy->planes.empty());
    if (!any) return false;
    const std::string text = valid_or_empty(metadata);
    color_info local;
    if (!colour) {
        local.reset();
        colour = &local;
    }
    // The HDR flag depends on colour data found in this frame's metadata; a colour object that was
    // already HDR does not set it by itself. A caller's object is updated by the parse.
    const bool found = !text.empty() && colour->parse(text.c_str(), "vyn_metadata_group");
    const bool is_hdr = found && colour->is_hdr();
    const bool h264 = h264_family(fourcc);
    buffer_pack pack;
    pack.reset(0, true);
    if (full) {
        // Slots 0 and 1 are for full-quality keyframes and other frames, 2 and 3 the same for the
        // proxy. Codecs outside the H.264 family use 0 and 2.
        if (stream_buffer* m = build_compressed_video(*full, fourcc, 1, full_owner, completion, text, is_hdr))
            pack.slots[!h264 || *m->flag(keyframe) ? 0 : 1] = m;
    }
    if (proxy) {
        if (stream_buffer* m = build_compressed_video(*proxy, fourcc, 0, proxy_owner, completion, text, is_hdr))
            pack.slots[!h264 || *m->flag(keyframe) ? 2 : 3] = m;
    }
    hand_to_server(pack);
    return true;
}

void sender::send_metadata(const char* text, int64_t timecode) {
    if (logger_ && logger_->enabled(log_trace)) logger_->log(log_trace, "%s: %s", "send_metadata", text ? text : "(null)");
    if (!text || !is_valid_xml(text)) return;
    // The trailing space is part of the 18 characters, so a longer element name with the same
    // start does not match. Capabilities are given to the server as a setting and are not sent as
    // a message here.
    if (std::strncmp(text, "<vyn_capabilities ", 18) == 0) {
        if (server_) server_->set_capabilities(text, timecode);
        return;
    }
    // The app_metadata flag below is set for text whose first element lacks the vyn_ prefix, which
    // separates the application's own XML from the library's.
    stream_buffer* item = protocol::make_metadata_message(text, timecode);
    if (!item) return;
    *item->flag(app_metadata) = std::strncmp(text, "<vyn_", 5) != 0 ? 1 : 0;
    buffer_pack pack;
    send_single(pack, 2, item);
    hand_to_server(pack);
}

}  // namespace vyn::reference::send
