/*
 * Decodes H.264 and HEVC packets through a platform session and hands the pictures out one at a
 * time, converted or as they are. `prepare` splits a packet into NAL units, renews the format
 * description and session when parameter sets ask for it, and submits the slices as one sample
 * under a rising number. The session answers through `on_output`, which uses that number to find
 * the pending record with the frame's timing and metadata, and puts the picture in a ring.
 * `process` and `take_picture` pop from that ring into `current_`, which holds the picture's
 * reference until the next pop.
 */
#include "codecs/h26x/decode_h264.h"

#include "codecs/framework/compressed_packet.h"
#include "core/diag/log_printf.h"

#include <cmath>
#include <cstring>

namespace Processing::VYN::Codecs::details::video_codec_impl {

namespace {

constexpr const char* tag = "VTMP4";
// Pictures come back at most this many frames after their own (libavcodec
// reorders at most 16); a record older than that got no picture.
constexpr int64_t reorder_window = 32;
// Twice the reorder window. `pending_slot` stops growing the list here and starts to reuse
// records.
constexpr size_t pending_limit = 64;

// One platform is shared by every decoder built with the short constructor. The function-local
// static makes the first call create it, even when several threads arrive together.
std::shared_ptr<pvd::decode_platform> library_platform() {
    static const auto& p = *new std::shared_ptr<pvd::decode_platform>(pvd::libavcodec_decode_platform(4));  // never destroyed: threads left running at exit still use it
    return p;
}

}  // namespace

decode_h264::decode_h264(const video_format& in, const uint8_t* data, int64_t size)
    : decode_h264(in, data, size, library_platform(), make_picture_converter()) {}

decode_h264::decode_h264(const video_format& in, const uint8_t* data, int64_t size,
                         std::shared_ptr<pvd::decode_platform> platform,
                         std::shared_ptr<picture_converter> converter)
    : codec_fourcc_(in.fourcc), platform_(std::move(platform)) {
    // Each early return in this constructor leaves `unusable` at 1, which makes `prepare`,
    // `process` and `take_picture` refuse to work.
    if (in.fourcc != fourcc::H264 && in.fourcc != fourcc::HEVC) return;
    if (!platform_ || size < 0) return;
    width_ = uint32_t(std::max(in.width, 0));
    height_ = uint32_t(std::max(in.height, 0));
    interlaced_ = in.frame_format != frame_progressive;
    // A display aspect from the network is used only when it is sensible;
    // otherwise the pixels count as square.
    const float aspect = in.aspect_ratio;
    // The display aspect is turned into a pixel aspect of height * aspect to width. For 720x480 at
    // 4:3 that is 640:720, and `describe_next_picture` gets back 640 * 720 / (720 * 480) = 1.333.
    if (std::isfinite(aspect) && aspect > 0.0f && aspect <= 100.0f && width_ > 0 && height_ > 0)
        set_pixel_aspect(uint32_t(float(height_) * aspect + 0.5f), width_);
    frame_rate_n_ = in.frame_rate_n;
    frame_rate_d_ = in.frame_rate_d;

    const auto payload = compressed_packet_payload(in, data, size);
    const auto extra = compressed_packet_extra_data(in, data, size);
    if (in.fourcc == fourcc::HEVC) {
        // The extra data is searched first, and the payload only when `found` is still zero. The
        // result matters when the default description is used below, because
        // `update_format_description` replaces it with the depth of the description it makes.
        uint8_t found = 0;
        if (!extra.empty())
            high_bit_depth_ = h26x::hevc_sps_high_bit_depth(extra.data(), uint32_t(extra.size()), &found);
        if (!found && !payload.empty())
            high_bit_depth_ =
                h26x::hevc_sps_high_bit_depth(payload.data(), uint32_t(payload.size()), nullptr);
    }
    // Three sources are tried in turn: the packet from its payload to its end, then the extra data
    // alone, then a default description built from the codec and size only.
    if (size >= 1 && data) {
        // The payload and the extra data behind it; the packet header is no
        // byte stream, and its flags would read as a start code.
        const uint8_t* from = payload.empty() ? data : payload.data();
        const uint64_t bytes = uint64_t(data + size - from);
        h26x::parameter_sets sets;
        if (h26x::find_parameter_sets(from, bytes, codec_fourcc_, sets))
            update_format_description(sets);
        log_printf(tag, "Format description created from bitstream itself -> %s",
                   description_ ? "SUCC" : "FAIL");
    }
    if (!description_ && !extra.empty()) {
        h26x::parameter_sets sets;
        if (h26x::find_parameter_sets(extra.data(), extra.size(), codec_fourcc_, sets))
            update_format_description(sets);
        log_printf(tag, "Format description created from extra data -> %s",
                   description_ ? "SUCC" : "FAIL");
    }
    if (!description_) {
        const uint32_t codec = codec_fourcc_ == fourcc::H264 ? pvd::codec_avc1 : pvd::codec_hvc1;
        if (platform_->create_default_description(codec, width_, height_, description_) != 0 ||
            !description_) {
            description_.reset();
            log_printf(tag, "Error creating a default format description");
            return;
        }
    }
    if (!create_session()) {
        log_printf(tag, "Error creating the decompression session");
        return;
    }
    // This comes last, so the decoder becomes usable only with a description, a session and a
    // converter all in place. A null converter keeps it unusable.
    converter_ = std::move(converter);
    if (converter_) unusable = 0;
}

decode_h264::~decode_h264() {
    // The session goes first because its callback writes to the ring that is emptied below. Each
    // waiting picture still holds the reference taken in `on_decoded_picture`, and it is given
    // back here.
    session_.reset();  // no callback after this
    release_current();
    while (count_ > 0) {
        queue_[head_].image->release();
        queue_[head_].image = nullptr;
        head_ = (head_ + 1) % queue_.size();
        --count_;
    }
}

// A ratio with a zero on either side becomes 1:1, so neither spacing is ever stored as zero.
void decode_h264::set_pixel_aspect(uint32_t horizontal, uint32_t vertical) {
    if (horizontal == 0 || vertical == 0) horizontal = vertical = 1;
    horizontal_spacing_ = horizontal;
    vertical_spacing_ = vertical;
}

// Builds a session for the current description, with `this` as the callback context, so the
// session must not outlive the decoder.
bool decode_h264::create_session() {
    pvd::session_options options;
    // The product is taken in 64 bits so that large sizes cannot wrap. 1280x720 gives exactly
    // 921600 and asks for hardware; 640x480 gives 307200 and does not.
    options.hardware_requested = uint64_t(width_) * height_ >= 921600;
    // Pixel types are named only for high bit depth, 10-bit ones ahead of 8-bit ones. Otherwise
    // the options keep their defaults.
    if (high_bit_depth_)
        options.pixel_types = {pvd::pixel_x420, pvd::pixel_xf20, pvd::pixel_420v, pvd::pixel_420f};
    return platform_->create_session(description_, options, &decode_h264::on_output, this,
                                     session_) == 0 &&
           session_ != nullptr;
}

// The old session is dropped before the new one is requested, so two sessions never deliver into
// the same ring.
bool decode_h264::recreate_session() {
    session_.reset();
    return create_session();
}

bool decode_h264::update_format_description(const h26x::parameter_sets& sets) {
    // The same sets again describe the same stream: keep what was made.
    if (description_ && description_->same_sets(sets.data, sets.size, sets.count())) return true;
    // The old description is dropped before the new one is made. After a failure there is none,
    // and `decode_nal_units` rejects slices until usable parameter sets arrive.
    description_.reset();
    const uint32_t codec = codec_fourcc_ == fourcc::H264 ? pvd::codec_avc1 : pvd::codec_hvc1;
    if (platform_->create_description(codec, sets.data, sets.size, sets.count(), description_) != 0 ||
        !description_) {
        description_.reset();
        log_printf(tag, "Failed to create format desc from param sets \n");
        return false;
    }
    const pvd::format_description& d = *description_;
    // From here the stream's own values replace those the packet header gave. The size is replaced
    // only when both dimensions are known, and a missing pixel aspect means square pixels.
    interlaced_ = d.field_count == 2;
    if (d.has_pixel_aspect)
        set_pixel_aspect(d.horizontal_spacing, d.vertical_spacing);
    else
        set_pixel_aspect(1, 1);
    if (d.width != 0 && d.height != 0) {
        width_ = d.width;
        height_ = d.height;
    }
    high_bit_depth_ = d.bits_per_component > 8;
    return true;
}

// True means that the packet was accepted, not that a picture is ready. While the decoder still
// holds frames back for reordering, `out` is empty and the result is still true.
bool decode_h264::prepare(video_format& out, const video_format& in, const uint8_t* data,
                          int64_t size) {
    if (unusable) {
        out = video_format::empty();
        return false;
    }
    const auto payload = compressed_packet_payload(in, data, size);
    if (!sample_.reserve(payload.size()) ||
        !decode_nal_units(in, payload.data(), payload.size())) {
        out = video_format::empty();
        return false;
    }
    describe_next_picture(out);
    return true;
}

// One pass over the frame's NAL units: delimiters and other units dropped,
// parameter sets applied in front of the slice they precede, slices gathered
// into one sample that is submitted at the end of the data.
bool decode_h264::decode_nal_units(const video_format& in, const uint8_t* data, uint64_t size) {
    if (!data || size <= 4) {
        log_printf(tag, "Packet buffer not big enough");
        return false;
    }
    const uint8_t* end = data + size;
    const uint8_t *start, *unit;
    if (!h26x::find_start_code(data, end, start, unit)) {
        log_printf(tag, "Packet doesn't even contain a NALU start code");
        return false;
    }
    if (start != data) log_printf(tag, "Packet does not begin with a NALU start code!");
    // Each round starts at a unit and ends by adding one slice to the sample. With delimiter, SPS,
    // PPS, slice, slice, the first round skips the delimiter, applies both sets and adds the first
    // slice; the second round adds the other slice and submits.
    for (;;) {
        h26x::nal_unit_kind kind = h26x::classify_nal_unit(codec_fourcc_, *unit);
        const uint8_t *next_start, *next_unit;
        if (kind == h26x::nal_access_unit_delimiter) {
            if (!h26x::find_start_code(unit + 1, end, next_start, next_unit)) {
                log_printf(tag, "Couldn't find another NALU after Access Unit Delimiter!");
                return false;
            }
            unit = next_unit;
            kind = h26x::classify_nal_unit(codec_fourcc_, *unit);
        }
        if (!h26x::is_slice(kind)) {
            h26x::parameter_sets sets;
            for (;;) {
                // A unit has no length of its own: it runs to the next start code, or to the end
                // of the data for the last one.
                const bool more = h26x::find_start_code(unit + 1, end, next_start, next_unit);
                sets.store(kind, unit, uint64_t((more ? next_start : end) - unit));
                if (!more) {
                    // Units after the last slice (suffix SEI, filler, end of
                    // stream) do not keep the slices before them from decoding.
                    if (sample_.size() > 0) return submit_sample(in);
                    log_printf(tag, "*** Couldn't find frame in NALU! ***");
                    return true;
                }
                unit = next_unit;
                kind = h26x::classify_nal_unit(codec_fourcc_, *unit);
                if (h26x::is_slice(kind)) break;
            }
            // Both sets must come in the same run of units. A run with only SEI, or with a PPS
            // alone, leaves the description and session as they are.
            if (sets.has(h26x::parameter_sets::sps) && sets.has(h26x::parameter_sets::pps)) {
                if (!update_format_description(sets)) {
                    log_printf(tag, "Failed to update parameter sets");
                    return false;
                }
                // A changed description does not always need a new session: it is replaced only
                // when it is missing or cannot take the new description. Repeated identical sets
                // keep the old description, so they cost little.
                if (!session_ || !session_->can_accept(description_)) {
                    log_printf(tag, "Format change!");
                    if (!recreate_session()) {
                        log_printf(tag, "Doh! Couldn't create new decompress session!");
                        return false;
                    }
                }
            }
        }
        // Reached without a description or session when an earlier update failed and this packet
        // brought no new sets.
        if (!description_ || !session_) return false;
        if (in.frame_rate_n != frame_rate_n_ || in.frame_rate_d != frame_rate_d_) {
            frame_rate_n_ = in.frame_rate_n;
            frame_rate_d_ = in.frame_rate_d;
            log_printf(tag, "Frame rate changed to %d / %d", frame_rate_n_, frame_rate_d_);
        }
        const bool more = h26x::find_start_code(unit + 1, end, next_start, next_unit);
        if (!sample_.append_nal_unit(unit, uint64_t((more ? next_start : end) - unit))) return false;
        if (!more) return submit_sample(in);
        unit = next_unit;
    }
}

// Finds a record for the next sample: a free one, else a new one up to the limit, else the one
// with the lowest key. The reference is into a vector, so it holds only until the list next grows.
decode_h264::pending_frame& decode_h264::pending_slot() {
    pending_frame* oldest = nullptr;
    for (auto& p : pending_) {
        if (!p.used) return p;
        if (!oldest || p.key < oldest->key) oldest = &p;
    }
    if (pending_.size() < pending_limit) return pending_.emplace_back();
    return *oldest;  // bounded: the oldest record without a picture goes
}

bool decode_h264::submit_sample(const video_format& in) {
    pending_frame& slot = pending_slot();
    // The record must be complete before `decode` is called, since the callback looks it up by key
    // and takes its format and metadata. The metadata text is copied because a picture can come
    // back long after this packet is gone.
    slot.used = true;
    slot.key = next_frame_++;
    slot.format = in;
    slot.metadata.assign(in.metadata ? in.metadata : "");
    const int32_t status = session_->decode(sample_.data(), sample_.size(), slot.key);
    // A decode error is logged but does not fail the packet. The record stays in use until its
    // callback comes, it grows too old, or `pending_slot` takes it.
    if (status != 0) log_printf(tag, "Decompression error %d", status);
    return true;
}

// The platform takes a plain function and a context pointer, so this static method leads back to
// the object.
void decode_h264::on_output(void* context, int64_t frame, int32_t status, uint32_t info_flags,
                            pvd::picture* image) {
    static_cast<decode_h264*>(context)->on_decoded_picture(frame, status, info_flags, image);
}

void decode_h264::on_decoded_picture(int64_t frame, int32_t status, uint32_t info_flags,
                                     pvd::picture* image) {
    // One pass finds the frame's record and frees those that fell out of the window. When frame 43
    // returns, key 10 is freed because 10 + 32 is below 43; key 11 is kept.
    pending_frame* record = nullptr;
    for (auto& p : pending_) {
        if (!p.used) continue;
        if (p.key == frame) record = &p;
        else if (p.key + reorder_window < frame) p.used = false;
    }
    // A picture whose record was already reused or freed is ignored, as its timing and metadata
    // are lost.
    if (!record) return;
    if (status != 0) {
        log_printf(tag, "Decompressed error: %d", status);
    } else if (image) {
        if (count_ == queue_.size()) {
            // Grow the ring, keeping the order.
            std::vector<decoded_picture> bigger(queue_.size() < 4 ? 4 : queue_.size() * 2);
            for (size_t i = 0; i < count_; ++i) bigger[i] = std::move(queue_[(head_ + i) % queue_.size()]);
            queue_ = std::move(bigger);
            head_ = 0;
        }
        // The slot after the newest picture, wrapping at the end: with 4 slots, head 3 and 2
        // waiting, entries 3 and 0 are taken and this is 1. The growth above ensures that the size
        // is not zero and that the slot is free.
        decoded_picture& slot = queue_[(head_ + count_) % queue_.size()];
        // The ring takes its own reference, to be released by `release_current` or the destructor.
        image->retain();
        slot.image = image;
        slot.format = record->format;
        slot.metadata.swap(record->metadata);
        ++count_;
        if (count_ >= 3) log_printf(tag, "****Yo the JX receive frame Q is strugglin!****");
    }
    if (info_flags & pvd::info_frame_dropped) log_printf(tag, "****BAD! Frame dropped!****");
    // The record is freed for errors and dropped frames too, since each frame is answered once.
    record->used = false;
}

// Describes the oldest waiting picture without removing it. Size, depth, aspect and frame rate
// come from the decoder's current state; timecode, timestamp and metadata come from the picture's
// own frame.
void decode_h264::describe_next_picture(video_format& out) const {
    if (count_ == 0) {
        out = video_format::empty();
        return;
    }
    const decoded_picture& p = queue_[head_];
    out.size = 80;
    out.fourcc = high_bit_depth_ ? fourcc::P216 : fourcc::UYVY;
    out.width = int32_t(width_);
    out.height = int32_t(height_);
    out.has_alpha = false;
    out.frame_rate_n = frame_rate_n_;
    out.frame_rate_d = frame_rate_d_;
    const double across = double(horizontal_spacing_) * width_;
    const double down = double(vertical_spacing_) * height_;
    out.aspect_ratio = down > 0 ? float(across / down) : 0.0f;
    out.frame_format = interlaced_ ? frame_interleaved : frame_progressive;
    out.timecode = p.format.timecode;
    out.timestamp = p.format.timestamp;
    out.stream_kind = p.format.stream_kind;
    out.reserved = p.format.reserved;
    // The pointer is borrowed from the waiting entry, so it must be read before that entry is
    // popped or the ring grows.
    out.metadata = p.metadata.empty() ? nullptr : p.metadata.c_str();
}

void decode_h264::release_current() {
    if (current_.image) current_.image->release();
    current_.image = nullptr;
    current_.metadata.clear();
}

// The picture handed out before is released even when the ring is empty. The reference moves from
// the ring to `current_` without a retain, so the slot is cleared to keep it from being released
// twice.
bool decode_h264::pop_front_into_current() {
    release_current();
    if (count_ == 0) return false;
    decoded_picture& front = queue_[head_];
    current_.image = front.image;
    current_.format = front.format;
    current_.metadata.swap(front.metadata);
    front.image = nullptr;
    head_ = (head_ + 1) % queue_.size();
    --count_;
    return true;
}

// The picture is consumed whatever the result: after a wrong size, an unknown pixel type or a null
// buffer, the next call goes on to the next picture.
bool decode_h264::deliver_picture(const video_format& destination, uint8_t* buffer, int64_t stride) {
    if (!pop_front_into_current()) return false;
    const pvd::picture& image = *current_.image;
    if (image.width != destination.width || image.height != destination.height) {
        log_printf(tag, "receive_frame asking for the wrong resolution");
        release_current();
        return false;
    }
    picture_layout layout;
    int format;
    // Pairs each platform pixel type with the converter's layout and the matching FFmpeg format.
    // Variants with the same memory layout share a case.
    switch (image.pixel_type) {
    case pvd::pixel_420v: case pvd::pixel_420f:
        layout = picture_layout::nv12;
        format = AV_PIX_FMT_NV12;
        break;
    case pvd::pixel_x420: case pvd::pixel_xf20:
        layout = picture_layout::p010;
        format = AV_PIX_FMT_P010LE;
        break;
    case pvd::pixel_y420:
        layout = picture_layout::i420;
        format = AV_PIX_FMT_YUV420P;
        break;
    case pvd::pixel_y4a0:
        layout = picture_layout::yuv420p10;
        format = AV_PIX_FMT_YUV420P10LE;
        break;
    case pvd::pixel_y422:
        // 4:2:2 streams (High 4:2:2): the decoder was chosen for them, so refusing would lose every picture.
        layout = picture_layout::yuv422p;
        format = AV_PIX_FMT_YUV422P;
        break;
    default:
        log_printf(tag, "Unexpected pixel format type decoded %d", int32_t(image.pixel_type));
        return false;
    }
    if (!buffer) return false;
    // The frame record is filled by hand and owns nothing: its planes point into the current
    // picture, which stays retained during the conversion. Zeroing it first removes a third plane
    // left by an earlier picture.
    std::memset(static_cast<void*>(&source_), 0, sizeof source_);
    const int planes = layout == picture_layout::nv12 || layout == picture_layout::p010 ? 2 : 3;
    for (int i = 0; i < planes; ++i) {
        source_.data[i] = const_cast<uint8_t*>(image.plane[i]);
        source_.linesize[i] = image.stride[i];
    }
    source_.format = format;
    source_.width = image.width;
    source_.height = image.height;
    return converter_->convert(layout, source_, destination, buffer, stride);
}

bool decode_h264::process(video_format& out, const video_format& destination, uint8_t* buffer,
                          int64_t pitch) {
    if (unusable) {
        out = video_format::empty();
        return false;
    }
    // The order matters: delivery pops a picture first, so `out` then describes the one after it,
    // and an empty `out` tells the caller that none is left.
    const bool ok = deliver_picture(destination, buffer, pitch);
    describe_next_picture(out);
    return ok;
}

// On success `out` describes the following picture, not the returned one. The decoder keeps the
// reference, so the caller must not release it.
const pvd::picture* decode_h264::take_picture(video_format& out) {
    if (unusable || !pop_front_into_current()) {
        describe_next_picture(out);
        return nullptr;
    }
    describe_next_picture(out);
    return current_.image;
}

}  // namespace Processing::VYN::Codecs::details::video_codec_impl
