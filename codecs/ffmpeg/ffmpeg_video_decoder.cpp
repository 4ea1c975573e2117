#include "codecs/ffmpeg/ffmpeg_video_decoder.h"
#include "codecs/ffmpeg/ffmpeg_padded_packet.h"

#include "codecs/ffmpeg/ffmpeg_extra_data.h"

#include "codecs/framework/compressed_packet.h"
#include "codecs/framework/video_codec_factory.h"

#include <cmath>
#include <cstring>

namespace Processing::VYN::Codecs::details::video_codec_impl {
namespace {

constexpr int64_t reorder_window = 32;

AVCodecID codec_of(uint32_t fourcc) {
    switch (fourcc) {
    case fourcc::H264: return AV_CODEC_ID_H264;
    case fourcc::HEVC: return AV_CODEC_ID_HEVC;
    case fourcc::VP90: return AV_CODEC_ID_VP9;
    default: return AV_CODEC_ID_NONE;  // Tavicor among them: FFmpeg has no decoder
    }
}

uint32_t announced_fourcc(int format) {
    switch (format) {
    case AV_PIX_FMT_YUVA422P: return fourcc::UYVA;
    case AV_PIX_FMT_YUV420P10LE: case AV_PIX_FMT_P010LE: return fourcc::P216;
    default: return fourcc::UYVY;
    }
}

bool layout_of(int format, picture_layout& layout) {
    switch (format) {
    case AV_PIX_FMT_YUV420P: case AV_PIX_FMT_YUVJ420P: layout = picture_layout::i420; return true;
    case AV_PIX_FMT_YUV422P: layout = picture_layout::yuv422p; return true;
    case AV_PIX_FMT_YUVA422P: layout = picture_layout::yuva422p; return true;
    case AV_PIX_FMT_NV12: layout = picture_layout::nv12; return true;
    case AV_PIX_FMT_YUV420P10LE: layout = picture_layout::yuv420p10; return true;
    case AV_PIX_FMT_P010LE: layout = picture_layout::p010; return true;
    default: return false;
    }
}

}  // namespace

ffmpeg::ffmpeg(const video_format& in, const uint8_t* data, int64_t size, uint64_t flags)
    : ffmpeg(in, data, size, flags, make_picture_converter()) {}

ffmpeg::ffmpeg(const video_format& in, const uint8_t* data, int64_t size, uint64_t flags,
               std::shared_ptr<picture_converter> converter) {
    const ffmpeg_state& f = details::ffmpeg();
    if (!f.avcodec_ready || !f.avutil_ready || !f.own_ready || !(flags & decoder_licensed) || size < 0) return;
    const AVCodecID id = codec_of(in.fourcc);
    if (id == AV_CODEC_ID_NONE) return;
    const AVCodec* decoder = f.calls.avcodec_find_decoder(id);
    if (!decoder) return;
    context_ = f.calls.avcodec_alloc_context3(decoder);
    if (!context_) return;
    context_->codec_tag = in.fourcc;
    context_->width = in.width;
    context_->height = in.height;
    // The display aspect ratio, as a ratio over the height; nothing reads it back.
    const float aspect = in.aspect_ratio;
    if (std::isfinite(aspect) && aspect > 0.0f && aspect <= 100.0f && in.height > 0)
        context_->sample_aspect_ratio = {int(std::lround(double(in.height) * aspect)), in.height};
    if (is_keyframe_or_intra(in, data, size)) {
        const auto extra = compressed_packet_extra_data(in, data, size);
        if (!extra.empty() && !set_extra_data(extra.data(), extra.size())) return;
    }
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Every packet holds a whole picture, so FFmpeg is not told that input
    // may come in pieces: with that, one cut-off frame from the network left
    // the H.264 decoder waiting for its rest and it never gave a picture again.
    packet_ = f.calls.av_packet_alloc();
    frame_ = f.calls.av_frame_alloc();
    if (!packet_ || !frame_) return;
    if (f.calls.avcodec_open2(context_, decoder, nullptr) < 0) return;
    queue_.resize(queue_limit);
    converter_ = std::move(converter);
    if (converter_) unusable = 0;
}

ffmpeg::~ffmpeg() {
    const ffmpeg_entry_points& c = details::ffmpeg().calls;
    if (frame_) c.av_frame_free(&frame_);
    if (packet_) c.av_packet_free(&packet_);
    if (context_) c.avcodec_free_context(&context_);  // frees the extra data too
}

bool ffmpeg::set_extra_data(const uint8_t* data, size_t size) {
    return details::ffmpeg_set_extra_data(*context_, data, size, size_t(1) << 24);
}

void ffmpeg::push_entry(int64_t key, const video_format& in) {
    if (count_ == queue_.size()) pop_entry();  // bounded: the oldest goes
    entry& e = queue_[(head_ + count_) % queue_.size()];
    e.used = true;
    e.key = key;
    e.timecode = in.timecode;
    e.timestamp = in.timestamp;
    e.metadata.assign(in.metadata ? in.metadata : "");
    ++count_;
}

void ffmpeg::pop_entry() {
    queue_[head_].used = false;
    head_ = (head_ + 1) % queue_.size();
    --count_;
}

bool ffmpeg::prepare(video_format& out, const video_format& in, const uint8_t* data, int64_t size) {
    if (unusable) {
        out = video_format::empty();
        return false;
    }
    compressed_packet_header header;
    if (!read_compressed_packet_header(data, size, header)) {
        out = video_format::empty();
        return false;
    }
    if ((header.flags & 1) && header.extra_size > 0)
        set_extra_data(data + header.header_size + header.payload_size, header.extra_size);
    // FFmpeg reads past the end of a packet: hand it a copy with its padding.
    const uint8_t* payload = data + header.header_size;
    ffmpeg_point_at_padded_copy(*packet_, payload_, payload, header.payload_size);
    // Our own number rides along as the presentation time: FFmpeg hands it
    // back with the picture, reordered as the picture is.
    const int64_t key = next_key_++;
    packet_->pts = key;
    packet_->dts = key;
    packet_->flags = (header.flags & 1) ? AV_PKT_FLAG_KEY : 0;
    const int sent = details::ffmpeg().calls.avcodec_send_packet(context_, packet_);
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0) {
        out = video_format::empty();
        return false;
    }
    push_entry(key, in);
    return receive(out, in);
}

bool ffmpeg::receive(video_format& out, const video_format& format) {
    const int got = details::ffmpeg().calls.avcodec_receive_frame(context_, frame_);
    if (got == AVERROR(EAGAIN)) {
        out = video_format::empty();
        return true;
    }
    if (got < 0) {
        out = video_format::empty();
        return false;
    }
    out = format;
    out.width = frame_->width;
    out.height = frame_->height;
    out.has_alpha = frame_->format == AV_PIX_FMT_YUVA422P;
    out.fourcc = announced_fourcc(frame_->format);
    // A picture comes back at most a few frames after its own; entries older
    // than that got none.
    const int64_t key = frame_->pts;
    while (count_ > 0 && (!queue_[head_].used || queue_[head_].key + reorder_window < key)) pop_entry();
    for (size_t i = 0; i < count_; ++i) {
        entry& e = queue_[(head_ + i) % queue_.size()];
        if (!e.used || e.key != key) continue;
        out.timecode = e.timecode;
        out.timestamp = e.timestamp;
        current_metadata_.swap(e.metadata);
        out.metadata = current_metadata_.empty() ? nullptr : current_metadata_.c_str();
        e.used = false;  // a matched entry is used once
        break;
    }
    while (count_ > 0 && !queue_[head_].used) pop_entry();
    return true;
}

bool ffmpeg::process(video_format& out, const video_format& destination, uint8_t* buffer,
                     int64_t pitch) {
    picture_layout layout;
    if (unusable || !buffer || frame_->data[0] == nullptr || destination.width != frame_->width ||
        destination.height != frame_->height || !layout_of(frame_->format, layout) ||
        !converter_->convert(layout, *frame_, destination, buffer, pitch)) {
        out = video_format::empty();
        return false;
    }
    receive(out, destination);
    return true;
}

}  // namespace Processing::VYN::Codecs::details::video_codec_impl
