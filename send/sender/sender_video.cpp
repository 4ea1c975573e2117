// Uncompressed video: conversion to an encoder input, the field split, and
// the full-quality encode on the caller's thread beside the proxy encode on
// the "vyns:lowQ" worker.
#include <cstring>

#include "codecs/framework/bitrate_estimate.h"
#include "convert/repack_kernels.h"
#include "convert/rgb_uyvy_kernels.h"
#include "core/bytes/little_endian.h"
#include "core/logging/logger.h"
#include "core/text/xml_helpers.h"
#include "send/proxy/proxy_scale.h"
#include "send/sender/sender.h"
#include "send/sender/typed_header_fill.h"
#include "send/video_compressor/tqc_settings.h"

namespace vyn::reference::send {

namespace codecs = Processing::VYN::Codecs;

// Borrows its planes and frees nothing, so the frame or scratch buffer behind it must last until
// both encodes are done. Copying one is cheap, which the field split and the proxy rely on.
struct sender::picture {
    const uint8_t* planes[3] = {};
    int32_t strides[3] = {};
    int count = 0;
    int32_t input = 0;  // 0 UYVY (+ alpha), 8 16-bit planar (+ alpha)
    int32_t width = 0, height = 0, rate_n = 0, rate_d = 0, format = 0;
    float aspect = 0;
    int64_t timecode = 0, timestamp = 0;
    // Alpha is told from the plane count alone: a second plane beside packed UYVY, or a third
    // beside the 16-bit luma and chroma planes.
    bool alpha() const { return (input == 0 && count == 2) || (input == 8 && count == 3); }
};

// Lives on the stack of encode_and_send. The worker writes result, and the poster may read it only
// after waiting.
struct sender::proxy_job {
    const picture* pic = nullptr;
    const color_info* colour = nullptr;
    const char* metadata = nullptr;
    stream_buffer* result = nullptr;
};

namespace {

constexpr int32_t max_picture_side = 16384;

// Both bounds are inclusive, so passing the same number twice demands exactly that many planes.
bool planes_usable(const video_frame& f, size_t from, size_t to) {
    if (f.planes.size() < from || f.planes.size() > to) return false;
    for (size_t i = 0; i < f.planes.size(); ++i)
        if (!f.planes[i].data || f.planes[i].size == 0) return false;
    return true;
}

}  // namespace

// RGB and 4:2:0 input becomes UYVY (with an alpha plane for BGRA and RGBA)
// in the conversion buffer; the frame's planes then point there.
bool sender::convert_to_uyvy(video_frame& frame, colorspace_type input) {
    namespace cv = vyn::convert;
    const bool with_alpha = input == colorspace_type::bgra || input == colorspace_type::rgba;
    size_t planes_needed = 1;
    if (input == colorspace_type::nv12) planes_needed = 2;
    if (input == colorspace_type::i420 || input == colorspace_type::yv12) planes_needed = 3;
    if (int32_t(input) < 1 || int32_t(input) > 7 || !planes_usable(frame, planes_needed, planes_needed)) return false;
    const int32_t w = frame.width, h = frame.height;
    // UYVY takes 2 bytes per pixel and alpha one more: 1920x1080 with alpha needs 6220800 + 32
    // bytes, without it 4147200 + 32.
    const size_t need = with_alpha ? size_t(w) * h * 3 + 32 : size_t(2) * w * h + 32;
    // The buffer only grows here, so frames of a steady size do not allocate. Its address is taken
    // afterwards because a resize may move it.
    if (conversion_.size() < need) conversion_.resize(need);
    uint8_t* uyvy = conversion_.data();
    uint8_t* alpha = uyvy + size_t(2) * w * h;
    const plane* p = &frame.planes[0];
    const plane p1 = planes_needed > 1 ? frame.planes[1] : plane{}, p2 = planes_needed > 2 ? frame.planes[2] : plane{};
    switch (input) {
        case colorspace_type::bgra: cv::bgra_to_uyva(p->data, p->size, uyvy, 2 * w, alpha, w, w, h, nullptr); break;
        case colorspace_type::rgba: cv::rgba_to_uyva(p->data, p->size, uyvy, 2 * w, alpha, w, w, h, nullptr); break;
        case colorspace_type::bgrx: cv::bgrx_to_uyvy(p->data, p->size, uyvy, 2 * w, w, h); break;
        case colorspace_type::rgbx: cv::rgbx_to_uyvy(p->data, p->size, uyvy, 2 * w, w, h); break;
        case colorspace_type::i420:
            cv::i420_to_uyvy(p->data, p->size, p1.data, p1.size, p2.data, p2.size, uyvy, 2 * w, w, h);
            break;
        // YV12 stores V before U, so the two chroma planes are swapped to use the I420 kernel.
        case colorspace_type::yv12:
            cv::i420_to_uyvy(p->data, p->size, p2.data, p2.size, p1.data, p1.size, uyvy, 2 * w, w, h);
            break;
        default: cv::nv12_to_uyvy(p->data, p->size, p1.data, p1.size, uyvy, 2 * w, w, h); break;
    }
    // Must come after the kernels, because p points into this vector and clearing it would leave p
    // dangling.
    frame.planes.clear();
    frame.planes.push_back({uyvy, 2 * w});
    if (with_alpha) frame.planes.push_back({alpha, w});
    return true;
}

// Adjusts the caller's frame as it goes: the size may be rounded down and, after a conversion, the
// planes point into the sender's buffer. All refusals come before the first encode, so false means
// nothing went out.
bool sender::send_video(video_frame& frame, colorspace_type input, const char* metadata, color_info* colour,
                        uint32_t* fourcc_out) {
    if (logger_ && logger_->enabled(Processing::VYN::Config::log_trace))
        logger_->log(Processing::VYN::Config::log_trace, "%s: %dx%d @ %d/%d %s", "send_video", frame.width,
                     frame.height, frame.rate_n, frame.rate_d, frame.frame_format ? "interlaced" : "progressive");
    if (frame.planes.empty()) return false;
    const bool field = is_single_field(frame.frame_format);
    // UYVY stores pixels in pairs, so a width of 1921 becomes 1920. Height is evened only for
    // whole frames, which may be split into two fields; a single field may have an odd height.
    frame.width &= ~1;
    if (!field) frame.height &= ~1;
    if (frame.width < 2 || (!field && frame.height < 2) || frame.height < 1) return false;
    // Beyond what the codec codes: refused before any buffer is sized for it.
    if (frame.width > max_picture_side || frame.height > max_picture_side) return false;
    // Malformed metadata is dropped without refusing the picture, and later code can rely on a
    // non-null string.
    if (!metadata || (*metadata && !is_valid_xml(metadata))) metadata = "";
    color_info local;
    if (!colour) {
        local.reset();
        colour = &local;
    }
    if (*metadata) colour->parse(metadata, "vyn_metadata_group");

    picture pic;
    switch (input) {
        case colorspace_type::uyvy:
            if (!planes_usable(frame, 1, 4)) return false;
            pic.input = 0;
            // Only exactly two planes mean UYVY with alpha; with three or four, the first alone is
            // used.
            pic.count = frame.planes.size() == 2 ? 2 : 1;
            break;
        case colorspace_type::p216:
            if (!planes_usable(frame, 2, 3)) return false;
            pic.input = 8;
            pic.count = int(frame.planes.size());
            break;
        default:
            if (!convert_to_uyvy(frame, input)) return false;
            pic.input = 0;
            pic.count = int(frame.planes.size());
            break;
    }
    for (int i = 0; i < pic.count; ++i) {
        pic.planes[i] = frame.planes[size_t(i)].data;
        // For uncompressed planes the size member holds the line stride in bytes, not the plane's
        // total size.
        pic.strides[i] = frame.planes[size_t(i)].size;
    }
    pic.width = frame.width;
    pic.height = frame.height;
    pic.rate_n = frame.rate_n;
    pic.rate_d = frame.rate_d;
    pic.aspect = frame.aspect;
    pic.format = frame.frame_format;
    pic.timecode = frame.timecode;
    pic.timestamp = frame.timestamp;

    // The fields are split without copying: each view has half the height and twice the stride,
    // and the second starts one line down. A 1080-line frame gives two fields of 540.
    if (frame.frame_format == wire_interleaved) {
        picture f0 = pic, f1 = pic;
        f0.format = wire_field_0;
        f1.format = wire_field_1;
        f0.height = f1.height = pic.height / 2;
        for (int i = 0; i < pic.count; ++i) {
            f0.strides[i] = f1.strides[i] = pic.strides[i] * 2;
            f1.planes[i] = pic.planes[i] + pic.strides[i];
        }
        // Frame duration in ticks of ten million per second, rounded to nearest: 30000/1001 gives
        // 333667, so the second field's timecode is 166833 later. A zero rate gives no offset
        // rather than a division by zero.
        const int64_t duration = pic.rate_n ? (int64_t(pic.rate_d) * 10000000 + pic.rate_n / 2) / pic.rate_n : 0;
        f1.timecode += duration / 2;
        encode_and_send(f0, *colour, metadata);
        // The second field carries only the colour description, so the application's metadata is
        // delivered once per frame. The string outlives the call, which waits for the worker
        // before returning.
        const std::string colour_xml = colour->write_xml();
        encode_and_send(f1, *colour, colour_xml.c_str());
    } else if (frame.frame_format >= wire_progressive && frame.frame_format <= wire_field_1) {
        encode_and_send(pic, *colour, metadata);
    }
    // Chosen from the whole picture, before the remapping by codec settings that encode_video
    // applies.
    if (fourcc_out) *fourcc_out = codecs::choose_tqc_fourcc(pic.width, pic.height, field, pic.alpha());
    return true;
}

void sender::run_proxy_job(async_worker*, void* self, void* job) {
    auto* j = static_cast<proxy_job*>(job);
    j->result = static_cast<sender*>(self)->encode_proxy(*j->pic, *j->colour, j->metadata);
}

// The proxy is posted first so that the two encodes overlap. Both read the same picture and
// neither changes it.
void sender::encode_and_send(const picture& pic, const color_info& colour, const char* metadata) {
    proxy_job job{&pic, &colour, metadata, nullptr};
    // If the job cannot be posted, result stays null and the full picture stands in for the proxy
    // below.
    const bool posted = async_worker::post(proxy_worker_.get(), &run_proxy_job, this, &job);
    stream_buffer* full = encode_video(pic, 1, colour, metadata);
    // Must come before job.result is read and before any return, since the worker holds pointers
    // to this stack frame.
    if (posted) async_worker::wait(proxy_worker_.get());
    stream_buffer* proxy = job.result;
    if (!full && !proxy) return;
    // A picture without a proxy puts the same message in both slots. Each slot needs its own
    // reference, hence the extra add_ref.
    if (!proxy) {
        full->add_ref();
        proxy = full;
    }
    buffer_pack pack;
    pack.reset(0, true);
    // Slots 0 and 2 are the keyframe slots of the two streams; every picture encoded here is
    // marked as a keyframe.
    pack.slots[0] = full;
    pack.slots[2] = proxy;
    hand_to_server(pack);
}

// Runs on the caller's thread for stream 1 and on the worker for stream 0, each with its own
// compressor and pool. Returns null if no message could be made or the encoder wrote nothing.
stream_buffer* sender::encode_video(const picture& pic, int stream, const color_info& colour, const char* metadata) {
    codecs::video_compressor& compressor = stream == 1 ? full_compressor() : proxy_compressor();
    block_pool& pool = stream == 1 ? full_pool_ : proxy_pool_;
    const bool alpha = pic.alpha();
    const bool field = is_single_field(pic.format);
    const int64_t max_payload = codecs::max_compressed_size(pic.width, pic.height, alpha);
    const size_t length = std::strlen(metadata);
    // Sized for the largest possible result, because the encoder writes straight into the message
    // and its real length is known only afterwards.
    stream_buffer* item = stream_buffer::make_pooled(0, 0, video_header_size(length), uint32_t(max_payload), pool);
    if (!item) return nullptr;
    const uint32_t fourcc =
        codecs::remap_tqc_fourcc(config_.codec, codecs::choose_tqc_fourcc(pic.width, pic.height, field, alpha));
    fill_video_header(item->type_header(),
                      {fourcc, pic.width, pic.height, pic.rate_n, pic.rate_d, pic.aspect, pic.format, stream,
                       pic.timecode, pic.timestamp},
                      metadata, length);
    *item->time_field() = {uint32_t(pic.rate_d), uint32_t(pic.rate_n) * (field ? 2u : 1u)};
    *item->flag(compressed) = 0;
    *item->flag(keyframe) = 1;
    *item->flag(hdr) = colour.is_hdr() ? 1 : 0;
    *item->flag(high_bit_fourcc) = 0;

    int32_t written = 0;
    {
        // Held over both configure and encode, so that no other holder of the lock can change the
        // compressor between the two.
        std::lock_guard<std::mutex> g(compressor.mutex());
        compressor.configure(uint32_t(pic.input), alpha, pic.width, pic.height, pic.rate_n, pic.rate_d, pic.format,
                             fourcc, uint32_t(encoder_mode_), &config_.codec.quality_factor);
        // Asked after configure and under the lock, so the answer belongs to the settings used for
        // this picture.
        if (compressor.is_legacy()) {
            // The legacy form declares version 1 and a 48-byte typed header.
            vyn::bytes::store_le16(item->wire_header(), 1);
            vyn::bytes::store_le32(item->wire_header() + 4, 48);
        }
        uint8_t* out = item->reserve(size_t(max_payload));
        if (out && pic.input == 0)
            written = compressor.encode(pic.planes[0], pic.strides[0], alpha ? pic.planes[1] : nullptr,
                                        alpha ? pic.strides[1] : 0, pic.format, out, size_t(max_payload));
        else if (out)
            written = compressor.encode_planes(pic.planes[0], pic.strides[0], pic.planes[1], pic.strides[1],
                                               alpha ? pic.planes[2] : nullptr, alpha ? pic.strides[2] : 0,
                                               pic.format, out, size_t(max_payload));
    }
    // Also catches a failed reserve, where no encode ran and written is still 0.
    if (written <= 0) {
        item->release();
        return nullptr;
    }
    // Cuts the reserved maximum down to the bytes really written. The bitstream header is then
    // read to set the two codec flags.
    item->set_payload_size(size_t(written));
    const uint8_t* bits = item->segment_data(0);
    const bool new_form = codecs::tqc_header_is_new_format(bits, written);
    *item->flag(uses_skip_block) = new_form ? 1 : 0;
    *item->flag(uses_short_dc) = new_form && codecs::tqc_header_mode_bits_set(bits, written) ? 1 : 0;
    return item;
}

// Scales the picture into proxy_scratch_ and encodes that as stream 0. Only one call may run at a
// time, as the scratch buffer has no lock of its own; encode_and_send keeps to this by waiting for
// each job.
stream_buffer* sender::encode_proxy(const picture& pic, const color_info& colour, const char* metadata) {
    const bool field = is_single_field(pic.format);
    const proxy_shape shape = proxy_size(pic.width, pic.height, field);
    if (!shape.present || (pic.input != 0 && pic.input != 8)) return nullptr;
    const int32_t w = shape.width, h = shape.height;
    picture proxy = pic;
    proxy.width = w;
    proxy.height = h;
    // The proxy is always progressive, so a field's doubled rate is written into rate_n here.
    // encode_video doubles only for fields, so a 30000/1001 field has 60000 over 1001 in the time
    // field of both streams.
    proxy.format = wire_progressive;
    if (field) proxy.rate_n = pic.rate_n * 2;
    const bool alpha = pic.alpha();
    // Space for alpha is counted even when there is none: 3 bytes per pixel for UYVY, 6 for three
    // 16-bit planes. A 640x360 proxy needs 691200 + 32 or 1382400 + 32 bytes.
    const size_t need = pic.input == 0 ? size_t(h) * w * 3 + 32 : size_t(h) * 2 * w * 3 + 32;
    if (proxy_scratch_.size() < need) proxy_scratch_.resize(need);
    uint8_t* out = proxy_scratch_.data();
    if (pic.input == 0) {
        scale_uyvy_bilinear_luma(pic.planes[0], pic.strides[0], pic.width, pic.height, out, 2 * w, w, h);
        proxy.planes[0] = out;
        proxy.strides[0] = 2 * w;
        if (alpha) {
            // Alpha follows directly after the 2 * w * h bytes of UYVY.
            uint8_t* a = out + size_t(2) * w * h;
            scale_plane8_bilinear(pic.planes[1], pic.strides[1], pic.width, pic.height, a, w, w, h);
            proxy.planes[1] = a;
            proxy.strides[1] = w;
        }
    } else {
        // Luma, chroma and alpha lie one after another and take the same space: the chroma plane
        // has half as many positions per line, but two 16-bit values at each.
        const size_t plane = size_t(2) * w * h;
        scale_plane16_bilinear(pic.planes[0], pic.strides[0], pic.width, pic.height, out, 2 * w, w, h);
        scale_uv16_nearest(pic.planes[1], pic.strides[1], pic.width, pic.height, out + plane, 2 * w, w, h);
        proxy.planes[0] = out;
        proxy.planes[1] = out + plane;
        proxy.strides[0] = proxy.strides[1] = 2 * w;
        if (alpha) {
            scale_plane16_bilinear(pic.planes[2], pic.strides[2], pic.width, pic.height, out + 2 * plane, 2 * w, w, h);
            proxy.planes[2] = out + 2 * plane;
            proxy.strides[2] = 2 * w;
        }
    }
    return encode_video(proxy, 0, colour, metadata);
}

}  // namespace vyn::reference::send
