/*
 * Splits double-height decoded pictures by rows: the top half is colour, the luma of the bottom
 * half is alpha. prepare checks the packet header and the size, passes the packet on with twice
 * the height and queues the frame's times and aspect ratio; process decodes into work_ and lets
 * write_8bit or write_16bit produce the caller's layout. Both send a non-empty output format
 * through adjust, which halves the height, renames the layout and records the depth in
 * high_bit_depth_. The next process call sizes work_ and picks its writer by that flag, so the
 * depth must have been reported before deep pixels are fetched.
 */
#include "codecs/h26x_alpha/codec_h264_hevc_alpha.h"

#include "codecs/framework/compressed_packet.h"
#include "codecs/tavicor/output/uyvy_rgb_rows.h"
#include "convert/delivery_repack_kernels.h"
#include "convert/plane_utilities.h"
#include "convert/repack_kernels.h"

namespace Processing::VYN::Codecs::details::video_codec_impl {
namespace {

namespace cv = vyn::convert;

bool accepted(uint32_t code) { return code == fourcc::A264 || code == fourcc::AEVC; }

// Largest picture taken: the work picture must stay addressable by 32-bit
// strides and offsets.
bool sane_size(int32_t w, int32_t h) { return w > 0 && h > 0 && int64_t(w) * h <= (int64_t(1) << 26); }

// UYVY colour rows (pitch 2 x w) with an alpha plane (pitch w) to 32-bit RGB.
void write_rgb(const uint8_t* colour, const uint8_t* alpha, bool rgba_order, uint8_t* buffer, int32_t pitch,
               int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = colour + int64_t(y) * 2 * w;
        const uint8_t* a = alpha + int64_t(y) * w;
        uint8_t* dst = buffer + int64_t(y) * pitch;
        if (rgba_order) vyn::tavicor::uyva_to_rgba_709_row(row, a, dst, w);
        else vyn::tavicor::uyva_to_bgra_709_row(row, a, dst, w);
    }
}

// The X layouts take the same path as RGBA and BGRA, so alpha is handed to their row writers too.
bool rgba_order(uint32_t code) { return code == fourcc::RGBA || code == fourcc::RGBX; }

}  // namespace

codec_h264_hevc_alpha::codec_h264_hevc_alpha(const video_format& in, uint64_t flags)
    : codec_h264_hevc_alpha(in, flags, {}) {}

codec_h264_hevc_alpha::codec_h264_hevc_alpha(const video_format& in, uint64_t flags,
                                             video_codec::factory_fn inner)
    : inner_(flags, {}, std::move(inner)) {
    // unusable starts at 1; while it stays set, prepare and process return false with an empty
    // output format.
    if (accepted(in.fourcc)) unusable = 0;
}

void codec_h264_hevc_alpha::adjust(video_format& out) {
    // Must be read before fourcc is replaced below; any layout other than P216 counts as 8-bit.
    high_bit_depth_ = out.fourcc == fourcc::P216;
    out.height /= 2;
    out.fourcc = high_bit_depth_ ? fourcc::PA16 : fourcc::UYVA;
    out.has_alpha = true;
    // The frame's own entry, found by its times; older entries got no picture.
    for (size_t i = 0; i < aspects_.size(); ++i) {
        const aspect_entry& e = aspects_[i];
        if (e.timecode != out.timecode || e.timestamp != out.timestamp) continue;
        out.aspect_ratio = e.aspect;
        // Drops the match and everything ahead of it: with frames 1, 2, 3 queued and a picture for
        // 2, only 3 stays.
        aspects_.erase(aspects_.begin(), aspects_.begin() + long(i) + 1);
        return;
    }
    // None matched: the inner decoder's own aspect stands.
}

bool codec_h264_hevc_alpha::prepare(video_format& out, const video_format& in, const uint8_t* data,
                                    int64_t size) {
    compressed_packet_header header;
    // The packet header picks the inner codec, not in.fourcc: an A264 frame whose header says HEVC
    // is decoded as HEVC.
    if (unusable || !read_compressed_packet_header(data, size, header) ||
        (header.fourcc != fourcc::H264 && header.fourcc != fourcc::HEVC) ||
        !sane_size(in.width, in.height)) {
        out = video_format::empty();
        return false;
    }
    video_format inner = in;
    inner.fourcc = header.fourcc;
    inner.height = in.height * 2;
    // A refused packet leaves no aspect entry behind, as the queue is touched only after this
    // succeeds.
    if (!inner_.prepare(out, inner, data, size)) return false;
    if (aspects_.size() == aspect_limit) aspects_.pop_front();
    // Queued before adjust runs, so that a picture coming out at once finds its own entry.
    aspects_.push_back({in.timecode, in.timestamp, in.aspect_ratio});
    if (!out.is_empty()) adjust(out);
    return true;
}

bool codec_h264_hevc_alpha::process(video_format& out, const video_format& destination,
                                    uint8_t* buffer, int64_t pitch) {
    const int32_t w = destination.width, h = destination.height;
    if (unusable || !sane_size(w, h) || buffer == nullptr) {
        out = video_format::empty();
        return false;
    }
    // Two pictures of w x h at 2 bytes per pixel for UYVY, twice that for P216. At 1920 x 1080
    // this is 8294400 or 16588800 bytes; the size limit keeps it within 512 MiB.
    const size_t need = size_t(w) * size_t(h) * (high_bit_depth_ ? 8 : 4);
    if (work_.size() < need) work_.resize(need);  // grows, never shrinks
    // Kept from before the inner call, since adjust may change the flag while work_ is still laid
    // out for this depth.
    const bool deep = high_bit_depth_;
    video_format inner = destination;
    inner.fourcc = deep ? fourcc::P216 : fourcc::UYVY;
    inner.height = h * 2;
    // A row takes 2 x w bytes in either layout: packed 8-bit UYVY, or one 16-bit P216 plane.
    if (!inner_.process(out, inner, work_.data(), 2 * int64_t(w))) return false;
    if (!out.is_empty()) adjust(out);
    // The writers narrow the pitch to 32 bits, so it has to fit.
    if (pitch <= 0 || pitch > INT32_MAX) return false;
    return deep ? write_16bit(destination, buffer, pitch) : write_8bit(destination, buffer, pitch);
}

bool codec_h264_hevc_alpha::write_8bit(const video_format& d, uint8_t* buffer, int64_t pitch) {
    const int32_t w = d.width, h = d.height, s = int32_t(pitch);
    const int32_t work_pitch = 2 * w;
    uint8_t* colour = work_.data();
    // Alpha starts h rows of 2 x w bytes into the work picture.
    uint8_t* alpha = work_.data() + size_t(2) * size_t(w) * size_t(h);
    switch (d.fourcc) {
    case fourcc::UYVY:
        cv::copy_plane_u16(colour, work_pitch, buffer, s, w, h);
        return true;
    case fourcc::UYVA:
        cv::copy_plane_u16(colour, work_pitch, buffer, s, w, h);
        // The alpha plane follows the h colour rows at half their pitch, having one byte per pixel
        // instead of two.
        cv::alpha_plane_from_uyvy(alpha, work_pitch, buffer + int64_t(h) * s, s / 2, w, h);
        return true;
    case fourcc::NV12: {
        // The layout has height / 2 chroma rows: an odd last row gives its luma only.
        const int32_t even = h & ~1;
        // Chroma starts behind all h luma rows, the odd one included: with h = 5 it begins at row
        // 5 and has two rows.
        uint8_t* uv = buffer + int64_t(h) * s;
        if (even > 0) cv::uyvy_to_nv12(colour, work_pitch, buffer, s, uv, s, w, even);
        if (h & 1) cv::alpha_plane_from_uyvy(colour + int64_t(even) * work_pitch, work_pitch,
                                             buffer + int64_t(even) * s, s, w, 1);
        return true;
    }
    case fourcc::RGBA: case fourcc::RGBX: case fourcc::BGRA: case fourcc::BGRX:
        // The alpha plane is written over the alpha picture, ahead of which it never runs.
        cv::alpha_plane_from_uyvy(alpha, work_pitch, alpha, w, w, h);
        write_rgb(colour, alpha, rgba_order(d.fourcc), buffer, s, w, h);
        return true;
    default:
        return false;
    }
}

bool codec_h264_hevc_alpha::write_16bit(const video_format& d, uint8_t* buffer, int64_t pitch) {
    const int32_t w = d.width, h = d.height, s = int32_t(pitch);
    const int32_t work_pitch = 2 * w;
    const uint8_t* luma = work_.data();
    const uint8_t* alpha = work_.data() + size_t(2) * size_t(w) * size_t(h);
    // The luma plane is 2 x h rows high, so chroma begins at 4 x w x h. Only its top half is used:
    // the rows beside the alpha picture carry no alpha.
    const uint8_t* chroma = work_.data() + size_t(4) * size_t(w) * size_t(h);
    const cv::delivery_repack_kernels& narrow = cv::active_delivery_repack_kernels();
    switch (d.fourcc) {
    case fourcc::P216:
    case fourcc::PA16:
        // Widths are in bytes here: w samples of 16 bits make 2 x w.
        cv::copy_plane_u8(luma, work_pitch, buffer, s, 2 * w, h);
        cv::copy_plane_u8(chroma, work_pitch, buffer + int64_t(h) * s, s, 2 * w, h);
        if (d.fourcc == fourcc::PA16)
            cv::copy_plane_u8(alpha, work_pitch, buffer + 2 * int64_t(h) * s, s, 2 * w, h);
        return true;
    case fourcc::UYVY:
    case fourcc::UYVA:
        narrow.p216_to_uyvy(luma, work_pitch, chroma, work_pitch, buffer, s, w, h);
        if (d.fourcc == fourcc::UYVA)
            narrow.plane_u16_to_u8(alpha, work_pitch, buffer + int64_t(h) * s, s / 2, w, h);
        return true;
    case fourcc::RGBA: case fourcc::RGBX: case fourcc::BGRA: case fourcc::BGRX: {
        // 8-bit colour and alpha first, then the same rows as 8-bit pictures take.
        rgb_buffer_.resize(size_t(4) * size_t(w) * size_t(h));
        // Colour takes the first 2 x w x h bytes and alpha the next w x h, the arrangement
        // write_rgb expects.
        uint8_t* colour8 = rgb_buffer_.data();
        uint8_t* alpha8 = colour8 + size_t(2) * size_t(w) * size_t(h);
        narrow.p216_to_uyvy(luma, work_pitch, chroma, work_pitch, colour8, work_pitch, w, h);
        narrow.plane_u16_to_u8(alpha, work_pitch, alpha8, w, w, h);
        write_rgb(colour8, alpha8, rgba_order(d.fourcc), buffer, s, w, h);
        return true;
    }
    default:
        // NV12 would need 4:2:0 chroma, which a 4:2:2 picture does not give without filtering.
        return false;
    }
}

}  // namespace Processing::VYN::Codecs::details::video_codec_impl
