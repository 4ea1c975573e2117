/*
 * Decodes AAC packets with libavcodec and delivers planar float blocks. prepare separates the
 * payload from the packet header, sends it and receives a frame into frame_; `out` then describes
 * that frame, whose samples stay there until process converts them into the caller's buffer and
 * receives the next one. timing_ carries the caller's timecode and timestamp across the decoder,
 * matched by dts. The constructor clears `unusable` only once the decoder is open, and prepare and
 * process refuse to work before that.
 */
#include "codecs/audio/ffmpeg_aac_decoder.h"

#include <algorithm>

#include "codecs/audio/aac_frame_size.h"

#include "codecs/ffmpeg/ffmpeg_extra_data.h"
#include "codecs/ffmpeg/ffmpeg_padded_packet.h"
#include "codecs/framework/compressed_packet.h"
#include "core/audio/audio_convert.h"

#include <cstring>

namespace Processing::VYN::Codecs::details::audio_codec_impl {
namespace {

// Checked before the channel count and rate are handed to FFmpeg.
bool valid_shape(const audio_format& in) {
    return in.channels >= 1 && in.channels <= ffmpeg::max_channels && in.sample_rate > 0 &&
           in.sample_rate <= 768000;
}

}  // namespace

ffmpeg::ffmpeg(const audio_format& in, const uint8_t* data, int64_t size) {
    const ffmpeg_state& f = details::ffmpeg();
    if (!f.avcodec_ready || !f.avutil_ready || !f.own_ready || in.fourcc != fourcc::AAC ||
        !valid_shape(in))
        return;
    // There is no platform wrapper ("aac_at") outside the platform that has one.
    const AVCodec* decoder = f.calls.avcodec_find_decoder_by_name("aac_at");
    // Reached when this FFmpeg build has no such wrapper; its own decoder then takes the stream.
    if (!decoder) decoder = f.calls.avcodec_find_decoder_by_name("aac");
    if (!decoder) return;
    parameters_ = f.calls.avcodec_parameters_alloc();
    if (!parameters_) return;
    parameters_->sample_rate = in.sample_rate;
    parameters_->frame_size = 1024;
    f.calls.av_channel_layout_default(&parameters_->ch_layout, in.channels);
    parameters_->codec_tag = in.fourcc;
    context_ = f.calls.avcodec_alloc_context3(decoder);
    if (!context_ || f.calls.avcodec_parameters_to_context(context_, parameters_) < 0) return;
    compressed_packet_header h;
    // Only a packet with flag bit 0 is searched for the decoder configuration. Finding none is
    // accepted, but configuration that cannot be stored leaves the codec unusable. This has to
    // precede avcodec_open2, which reads it.
    if (read_compressed_packet_header(data, size, h) && (h.flags & 1)) {
        const auto extra = compressed_audio_extra_data(in, data, size);
        if (!extra.empty() && !set_extra_data(extra.data(), extra.size())) return;
    }
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    packet_ = f.calls.av_packet_alloc();
    frame_ = f.calls.av_frame_alloc();
    if (!packet_ || !frame_) return;
    if (f.calls.avcodec_open2(context_, decoder, nullptr) < 0) return;
    // Each early return above skips this line, and the destructor frees whatever had been
    // allocated by then.
    unusable = 0;
}

ffmpeg::~ffmpeg() {
    // If the libraries were not ready the constructor allocated nothing, so the null checks keep
    // unresolved functions from being called.
    const ffmpeg_entry_points& c = details::ffmpeg().calls;
    if (context_) c.avcodec_free_context(&context_);  // frees the extra data too
    if (parameters_) c.avcodec_parameters_free(&parameters_);
    if (frame_) c.av_frame_free(&frame_);
    if (packet_) c.av_packet_free(&packet_);
}

const char* ffmpeg::decoder_name() const {
    return unusable || !context_ || !context_->codec ? nullptr : context_->codec->name;
}

bool ffmpeg::set_extra_data(const uint8_t* data, size_t size) {
    return ffmpeg_set_extra_data(*context_, data, size, size_t(1) << 20);
}

bool ffmpeg::prepare(audio_format& out, const audio_format& in, const uint8_t* data, int64_t size) {
    compressed_packet_header h;
    if (unusable || !read_compressed_packet_header(data, size, h)) {
        out = audio_format::empty();
        return false;
    }
    if (h.flags & 1) {
        const auto extra = compressed_audio_extra_data(in, data, size);
        if (!extra.empty()) set_extra_data(extra.data(), extra.size());
    }
    const auto payload = compressed_audio_payload(in, data, size);
    // The lower bound of 1 keeps a zero or negative channel count from making the product zero or,
    // converted to size_t, enormous.
    ffmpeg_point_at_padded_copy(*packet_, payload_, payload.data(), payload.size(),
                                max_aac_frame_bytes * size_t(std::max(in.channels, 1)));
    packet_->pts = h.pts;
    // The decoder copies this value to the frame's pkt_dts, by which receive finds the entry
    // pushed below.
    packet_->dts = h.dts;
    packet_->flags = (h.flags & 1) ? AV_PKT_FLAG_KEY : 0;
    const int sent = details::ffmpeg().calls.avcodec_send_packet(context_, packet_);
    // payload_ is reused for later packets, so the packet lets go of it once sent.
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0) {
        out = audio_format::empty();
        return false;
    }
    // Drops the oldest entry at the limit, so packets that never yield a frame cannot make the
    // queue grow without end. Only packets the decoder accepted are recorded.
    if (timing_.size() == timing_limit) timing_.pop_front();
    timing_.push_back({h.dts, in.timecode, in.timestamp});
    if (!receive(out, in)) {
        out = audio_format::empty();
        return false;
    }
    return true;
}

// Takes the next frame into frame_ and describes it in `out`, starting from `base`. Fields not set
// here, such as the sample rate, keep the base's values.
bool ffmpeg::receive(audio_format& out, const audio_format& base) {
    const int got = details::ffmpeg().calls.avcodec_receive_frame(context_, frame_);
    if (got != 0) {
        out = audio_format::empty();
        // Needing more input is no failure: the result is true with an all-zero `out`. Other
        // codes, end of stream included, return false.
        return got == AVERROR(EAGAIN);
    }
    out = base;
    out.samples = frame_->nb_samples;
    out.channels = frame_->ch_layout.nb_channels;
    out.fourcc = fourcc::FLTp;
    while (!timing_.empty() && timing_.front().dts < frame_->pkt_dts) timing_.pop_front();
    // With entries for dts 100, 200 and 300 and a frame of dts 200, the loop above drops 100, this
    // takes the times of 200, and 300 stays. Without a match, `out` keeps the times of `base`.
    if (!timing_.empty() && timing_.front().dts == frame_->pkt_dts) {
        out.timecode = timing_.front().timecode;
        out.timestamp = timing_.front().timestamp;
        timing_.pop_front();  // used once, also when every packet has the same time
    }
    return true;
}

// Writes frame_ as one float row per channel, `stride` bytes apart. It leaves frame_ unchanged and
// returns false for a sample format it does not know.
bool ffmpeg::convert(uint8_t* buffer, int64_t stride) const {
    const int n = frame_->nb_samples, c = frame_->ch_layout.nb_channels;
    float* dst = reinterpret_cast<float*>(buffer);
    uint8_t* const* planes = frame_->extended_data;
    switch (frame_->format) {
    case AV_SAMPLE_FMT_S16:
        // In these first four formats planes[0] holds all channels interleaved, so one call
        // handles the whole frame.
        audio_s16_to_planar_float(reinterpret_cast<const int16_t*>(planes[0]), dst, stride, size_t(n), c, 1.0f);
        return true;
    case AV_SAMPLE_FMT_FLT:
        audio_float_scale(reinterpret_cast<const float*>(planes[0]), dst, stride, size_t(n), c, 1.0f);
        return true;
    case AV_SAMPLE_FMT_S32:
        audio_s32_to_planar_float(reinterpret_cast<const int32_t*>(planes[0]), dst, stride, size_t(n), c, 1.0f);
        return true;
    case AV_SAMPLE_FMT_DBL:
        audio_double_to_planar_float(reinterpret_cast<const double*>(planes[0]), dst, stride, size_t(n), c, 1.0f);
        return true;
    case AV_SAMPLE_FMT_FLTP: case AV_SAMPLE_FMT_S16P: case AV_SAMPLE_FMT_S32P: case AV_SAMPLE_FMT_DBLP:
        break;
    default:
        return false;  // no other layout is read as if it were one of these
    }
    // One plane a channel, from the full plane list (more than eight channels too).
    for (int ch = 0; ch < c; ++ch) {
        // The stride counts bytes, so it is applied before the cast: with 4096, channel 2 starts
        // at byte 8192.
        float* row = reinterpret_cast<float*>(buffer + ch * stride);
        const uint8_t* p = planes[ch];
        switch (frame_->format) {
        case AV_SAMPLE_FMT_FLTP:
            audio_convert_with_gain(reinterpret_cast<const float*>(p), 0, row, 0, size_t(n), 1, 1.0f);
            break;
        case AV_SAMPLE_FMT_S16P:
            audio_planar_s16_to_float(reinterpret_cast<const int16_t*>(p), 0, row, 0, size_t(n), 1, 1.0f);
            break;
        case AV_SAMPLE_FMT_S32P:
            audio_planar_s32_to_float(reinterpret_cast<const int32_t*>(p), 0, row, 0, size_t(n), 1, 1.0f);
            break;
        // Only planar double can arrive here, as the switch above returned for every format but
        // the four planar ones.
        default:
            audio_planar_double_to_float(reinterpret_cast<const double*>(p), 0, row, 0, size_t(n), 1, 1.0f);
            break;
        }
    }
    return true;
}

bool ffmpeg::process(audio_format& out, const audio_format& destination, uint8_t* buffer,
                     int64_t channel_stride) {
    // The destination must repeat the shape reported for the pending frame, since convert takes
    // its sizes from frame_ and not from the destination. After a receive that gave no frame,
    // nb_samples is 0 and the call is refused. A mismatch leaves frame_ in place.
    if (unusable || frame_->nb_samples <= 0 || destination.samples != frame_->nb_samples ||
        destination.channels != frame_->ch_layout.nb_channels || destination.fourcc != fourcc::FLTp ||
        buffer == nullptr || !convert(buffer, channel_stride)) {
        out = audio_format::empty();
        return false;
    }
    // Has to follow convert, because receiving overwrites frame_. A packet may hold several
    // frames; when no more are ready, the call still succeeds with an all-zero `out`.
    if (!receive(out, destination)) {
        out = audio_format::empty();
        return false;
    }
    return true;
}

}  // namespace Processing::VYN::Codecs::details::audio_codec_impl
