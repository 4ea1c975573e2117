/*
 * Pulls AAC packets through a caller's procedure and decodes them with libavcodec into 16-bit
 * interleaved PCM. A caller creates a converter from two descriptions, may set a cookie, opens the
 * decoder or lets the first fill open it, and then fills buffers repeatedly. A fill first drains
 * the decoded frame the converter still holds and asks for another packet only when that is used
 * up. The FFmpeg functions come from one table looked up once per process; no converter is created
 * unless that table is complete, so its methods call through it unchecked.
 */
#include "codecs/audio/audio_converter.h"

#include "codecs/audio/aac_frame_size.h"
#include "codecs/ffmpeg/ffmpeg_extra_data.h"
#include "codecs/ffmpeg/ffmpeg_padded_packet.h"
#include "codecs/ffmpeg/ffmpeg_loading.h"
#include "core/audio/s16_sample.h"
#include "core/dynlib/dynamic_library.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

namespace Processing::VYN::Codecs::details::audio_converter {
namespace {

// The converter's own entry points, looked up in the libraries the FFmpeg
// loader opened.
struct entry_points {
    decltype(&::avcodec_find_decoder_by_name) find_decoder_by_name = nullptr;
    decltype(&::avcodec_alloc_context3) alloc_context3 = nullptr;
    decltype(&::avcodec_open2) open2 = nullptr;
    decltype(&::avcodec_send_packet) send_packet = nullptr;
    decltype(&::avcodec_receive_frame) receive_frame = nullptr;
    decltype(&::avcodec_free_context) free_context = nullptr;
    decltype(&::av_packet_alloc) packet_alloc = nullptr;
    decltype(&::av_packet_free) packet_free = nullptr;
    decltype(&::av_frame_alloc) frame_alloc = nullptr;
    decltype(&::av_frame_free) frame_free = nullptr;
    decltype(&::av_channel_layout_default) channel_layout_default = nullptr;
    bool ready = false;
};

const entry_points& calls() {
    // Built on first use and then kept, a failed lookup included: libraries that appear later are
    // not tried again.
    static const entry_points e = [] {
        ffmpeg_dynamic_loading load;
        entry_points c;
        const ffmpeg_state& state = ffmpeg();
        if (!state.avcodec_ready || !state.avutil_ready) return c;
        const dynamic_library& codec = ffmpeg_avcodec_library();
        const dynamic_library& util = ffmpeg_avutil_library();
        auto bind = [](const dynamic_library& lib, auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(lib.symbol(name));
            return fn != nullptr;
        };
        // The chain stops at the first name not found, which leaves the later pointers null and
        // `ready` false.
        c.ready = bind(codec, c.find_decoder_by_name, "avcodec_find_decoder_by_name") &&
                  bind(codec, c.alloc_context3, "avcodec_alloc_context3") &&
                  bind(codec, c.open2, "avcodec_open2") &&
                  bind(codec, c.send_packet, "avcodec_send_packet") &&
                  bind(codec, c.receive_frame, "avcodec_receive_frame") &&
                  bind(codec, c.free_context, "avcodec_free_context") &&
                  bind(codec, c.packet_alloc, "av_packet_alloc") &&
                  bind(codec, c.packet_free, "av_packet_free") &&
                  bind(util, c.frame_alloc, "av_frame_alloc") &&
                  bind(util, c.frame_free, "av_frame_free") &&
                  bind(util, c.channel_layout_default, "av_channel_layout_default");
        return c;
    }();
    return e;
}

constexpr uint32_t max_channels = 64;

// The limits also keep the later conversions of rate and channel count to int in range.
bool aac_source(const stream_description& s) {
    return s.format_id == format_mpeg4_aac && s.format_flags == aac_low_complexity &&
           s.channels_per_frame >= 1 && s.channels_per_frame <= max_channels && s.sample_rate >= 1 &&
           s.sample_rate <= 768000;
}

// Rate and channel count must equal the source's because nothing here resamples or mixes. For
// stereo, bytes_per_frame and bytes_per_packet must both be 4.
bool s16_destination(const stream_description& s, const stream_description& source) {
    return s.format_id == format_linear_pcm && s.format_flags == (pcm_signed_integer | pcm_packed) &&
           s.bits_per_channel == 16 && s.frames_per_packet == 1 &&
           s.bytes_per_frame == 2 * s.channels_per_frame && s.bytes_per_packet == s.bytes_per_frame &&
           s.channels_per_frame == source.channels_per_frame && s.sample_rate == source.sample_rate;
}

// Scaling by 32767 keeps both ends symmetric: 1.0 gives 32767 and -1.0 gives -32767. Louder input
// is clamped first.
int16_t to_s16(float v) {
    return vyn::audio::s16_from_scaled(std::nearbyint(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
}

}  // namespace

// Owns the FFmpeg objects of one stream and the frame being handed out. open must have succeeded
// before decode or take is called; fill_complex_buffer sees to that.
class converter {
public:
    stream_description source, destination;
    std::vector<uint8_t> cookie;
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int frame_position = 0;  // samples of `frame` already handed out
    bool tried = false;  // opening is tried once; a failure stays
    status open_status = no_error;
    std::vector<uint8_t> payload;  // the packet with FFmpeg's zeroed padding

    // Also cleans up after an open_once that stopped halfway, since that returns without freeing
    // what it had allocated.
    ~converter() {
        const entry_points& c = calls();
        if (context) c.free_context(&context);
        if (frame) c.frame_free(&frame);
        if (packet) c.packet_free(&packet);
    }

    // Opened at the first fill, so that a cookie set after creation counts.
    status open() {
        // Set before the attempt, so a failed open is not repeated and set_magic_cookie is refused
        // from here on.
        if (!tried) {
            tried = true;
            open_status = open_once();
        }
        return open_status;
    }

    status open_once() {
        const entry_points& c = calls();
        const AVCodec* decoder = c.find_decoder_by_name("aac");
        if (!decoder) return error_unavailable;
        context = c.alloc_context3(decoder);
        packet = c.packet_alloc();
        frame = c.frame_alloc();
        if (!context || !packet || !frame) return error_unavailable;
        context->sample_rate = int(source.sample_rate);
        c.channel_layout_default(&context->ch_layout, int(source.channels_per_frame));
        // Must come before open2, because the decoder reads its extra data while it is being
        // opened.
        if (!cookie.empty() && !ffmpeg_set_extra_data(*context, cookie.data(), cookie.size(), cookie.size()))
            return error_unavailable;
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (c.open2(context, decoder, nullptr) < 0) return error_unsupported_format;
        return no_error;
    }

    // Zero before the first decode, after a packet that gave no frame and after a refused frame,
    // so callers need no separate check for these cases.
    int frame_left() const { return frame && frame->data[0] ? frame->nb_samples - frame_position : 0; }

    // Copies up to `count` frames of the decoded frame, as 16-bit interleaved.
    int take(int16_t* out, int count) {
        const int n = std::min(count, frame_left());
        const int channels = frame->ch_layout.nb_channels;
        for (int ch = 0; ch < channels; ++ch) {
            // extended_data lists the planes of all channels, while data holds only the first
            // eight.
            const float* plane = reinterpret_cast<const float*>(frame->extended_data[ch]) + frame_position;
            // Sample i of channel ch lands at i * channels + ch; in stereo, sample 3 of the right
            // channel goes to index 7.
            for (int i = 0; i < n; ++i) out[i * channels + ch] = to_s16(plane[i]);
        }
        frame_position += n;
        return n;
    }

    // Sends one packet and receives at most one frame. The frame held before is lost, so this is
    // called only when frame_left is 0.
    status decode(const uint8_t* data, uint32_t size) {
        const entry_points& c = calls();
        ffmpeg_point_at_padded_copy(*packet, payload, data, size,
                                    audio_codec_impl::max_aac_frame_bytes * source.channels_per_frame);
        const int sent = c.send_packet(context, packet);
        // The packet merely borrowed `payload`, which may be reallocated for the next one, so it
        // must not go on pointing there.
        packet->data = nullptr;
        packet->size = 0;
        if (sent < 0) return error_decoder;
        frame_position = 0;
        const int got = c.receive_frame(context, frame);
        // Receiving has already emptied `frame`, so frame_left is 0 and the fill loop asks for
        // another packet.
        if (got == AVERROR(EAGAIN)) return no_error;  // no frame from this packet
        if (got < 0) return error_decoder;
        // take reads float planes and writes as many channels as the frame has, so a frame with
        // more channels than the destination would run past the caller's buffer.
        if (frame->format != AV_SAMPLE_FMT_FLTP ||
            uint32_t(frame->ch_layout.nb_channels) != destination.channels_per_frame ||
            frame->sample_rate != int(destination.sample_rate)) {
            frame_position = frame->nb_samples;  // refused: nothing of it is handed out
            return error_unsupported_format;
        }
        return no_error;
    }
};

// Leaves the sample rate unchecked; converter_new does that. Zero in the byte and bit fields means
// that compressed packets have no fixed size.
status format_info(stream_description& d) {
    if (d.format_id != format_mpeg4_aac) return error_unsupported_format;
    if (d.format_flags != aac_low_complexity || d.channels_per_frame < 1 || d.channels_per_frame > max_channels)
        return error_unsupported_format;
    d.bytes_per_packet = 0;  // variable
    d.frames_per_packet = 1024;
    d.bytes_per_frame = 0;
    d.bits_per_channel = 0;
    return no_error;
}

// On success the caller owns `out` and releases it with dispose; on failure it is null. The
// decoder is not opened yet, so success here does not mean the stream can be decoded.
status converter_new(const stream_description& source, const stream_description& destination,
                     converter*& out) {
    out = nullptr;
    if (!calls().ready) return error_unavailable;
    if (!aac_source(source) || !s16_destination(destination, source)) return error_unsupported_format;
    out = new converter;
    out->source = source;
    out->destination = destination;
    return no_error;
}

status set_magic_cookie(converter& c, const void* cookie, uint32_t size) {
    if (c.tried) return error_bad_property;
    // Up to 65536 bytes are accepted. The bytes are copied, so the caller may free its own after
    // the call.
    if (size == 0 || size > (1u << 16) || cookie == nullptr) return error_bad_property;
    const auto* p = static_cast<const uint8_t*>(cookie);
    c.cookie.assign(p, p + size);
    return no_error;
}

status open_decoder(converter& c) { return c.open(); }

status current_descriptions(const converter& c, stream_description& source,
                            stream_description& destination) {
    source = c.source;
    destination = c.destination;
    return no_error;
}

// `frames` goes in as the number wanted and comes out as the number written. Fewer with no_error
// means that the input ran dry or the buffer was too small.
status fill_complex_buffer(converter& c, input_procedure input, void* user, uint32_t& frames,
                           buffer& out) {
    const uint32_t asked = frames;
    frames = 0;
    if (const status s = c.open()) return s;
    const uint32_t frame_bytes = c.destination.bytes_per_frame;
    if (out.data == nullptr || (out.channels != 1 && out.channels != c.destination.channels_per_frame))
        return error_bad_property;
    // The smaller of request and space: a 4096-byte stereo buffer has room for 4096 / 4 = 1024
    // frames, even if 2000 were asked for. With no room, no packet is pulled.
    const uint32_t room = std::min<uint32_t>(asked, out.byte_size / frame_bytes);
    auto* pcm = static_cast<int16_t*>(out.data);
    while (frames < room) {
        if (c.frame_left() > 0) {
            // A longer frame is split across calls: with 2048 samples decoded and room for 1024,
            // the second half waits in `frame` for the next fill.
            frames += uint32_t(c.take(pcm + size_t(frames) * c.destination.channels_per_frame, int(room - frames)));
            continue;
        }
        uint32_t packets = 1;
        buffer in;
        packet_description one;
        // Points at a zeroed description, so the procedure must fill it, point to its own, or set
        // the pointer to null to have the buffer's size used.
        packet_description* described = &one;
        // The input procedure's own error code goes back to the caller unchanged, and `frames`
        // keeps the count written so far.
        if (const status s = input(c, packets, in, &described, user)) return s;
        if (packets == 0) break;
        // Taking the smaller size keeps a description from reaching past the end of the buffer it
        // describes.
        const uint32_t size = described ? std::min(described->byte_size, in.byte_size) : in.byte_size;
        if (in.data == nullptr && size != 0) return error_decoder;
        if (const status s = c.decode(static_cast<const uint8_t*>(in.data), size)) return s;
    }
    // Shrinks the byte count from the space offered to the bytes filled.
    out.byte_size = frames * frame_bytes;
    return no_error;
}

void dispose(converter* c) { delete c; }

}  // namespace Processing::VYN::Codecs::details::audio_converter
