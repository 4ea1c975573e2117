/*
 * Writes decoded pictures in the receiver's pixel layout. Every convert function takes the same
 * path: make_job checks the call and collects planes, strides and geometry, then a switch on the
 * destination layout runs the matching kernel. UYVA takes a second step, in which write_alpha adds
 * the alpha plane behind the packed rows. The picture's colour marks matter only for RGB
 * destinations, since the other cases pass no matrix or range. All working data sits in a local
 * job, so calls share nothing here.
 */
#include "convert/color_conversion.h"

#include "codecs/framework/fourcc.h"
#include "convert/decoded_rgb_kernels.h"
#include "convert/delivery_repack_kernels.h"
#include "convert/high_depth_rgb_kernels.h"
#include "convert/nv12_rgb_kernels.h"
#include "convert/plane_utilities.h"
#include "convert/repack_kernels.h"
#include "convert/yuv_rgb_601_kernels.h"
#include "convert/yuv_rgb_kernels.h"

namespace Processing::VYN::Codecs::details {
namespace color_conversion_impl {
namespace {

namespace cv = vyn::convert;

enum class layout { uyvy, uyva, nv12, p216, bgra, rgba, other };

layout destination_layout(uint32_t code) {
    using namespace fourcc;
    if (code == UYVY) return layout::uyvy;
    if (code == UYVA) return layout::uyva;
    if (code == NV12) return layout::nv12;
    if (code == P216) return layout::p216;
    // The X variants differ from the A variants only in what the fourth byte means, so they share
    // a layout and get the same bytes.
    if (code == BGRA || code == BGRX) return layout::bgra;
    if (code == RGBA || code == RGBX) return layout::rgba;
    return layout::other;
}

// What one call works on: planes and strides of the source, the destination
// geometry and its planes in the one buffer.
struct job {
    // All four source slots are kept, even for layouts with fewer planes, because NV12 may carry
    // an optional alpha in slot 3.
    const uint8_t* plane[4];
    int32_t pitch[4];
    int32_t width, height, stride;
    uint8_t* buffer;
    layout to;

    // Widening before the multiplication matters for large pictures: 16384 rows of 131072 bytes
    // make 2147483648, one more than int32_t holds.
    uint8_t* second_plane() const { return buffer + int64_t(height) * stride; }
    // Alpha rows hold one byte per pixel where UYVY rows hold two: a stride of 3840 becomes 1920.
    int32_t alpha_stride() const { return stride / 2; }
};

// The job, or false when the call cannot be served: a null buffer or needed
// plane, or a stride the kernels' 32-bit strides cannot carry.
bool make_job(const AVFrame& s, const video_format& d, uint8_t* buffer, int64_t stride, int planes, job& j) {
    // The range test must come before the cast to int32_t below, which would otherwise silently
    // change an oversized stride.
    if (buffer == nullptr || stride < INT32_MIN || stride > INT32_MAX) return false;
    for (int i = 0; i < 4; ++i) {
        j.plane[i] = s.data[i];
        j.pitch[i] = s.linesize[i];
    }
    // Only the first planes entries are required. A later one may be null, and the caller of
    // make_job decides what that means.
    for (int i = 0; i < planes; ++i)
        if (j.plane[i] == nullptr) return false;
    j.width = d.width;
    j.height = d.height;
    j.stride = int32_t(stride);
    j.buffer = buffer;
    // An unknown code does not fail here: it becomes layout::other, which the switch in each
    // convert function answers with false.
    j.to = destination_layout(d.fourcc);
    return true;
}

// The alpha plane behind the UYVY rows: a copy of source plane 3, or 255
// where the source has none.
void write_alpha(const job& j, const uint8_t* alpha, int32_t alpha_pitch) {
    if (alpha != nullptr)
        cv::copy_plane_u8(alpha, alpha_pitch, j.second_plane(), j.alpha_stride(), j.width, j.height);
    else
        cv::fill_plane_u8(j.second_plane(), j.alpha_stride(), j.width, j.height, 255);
}

// The picture's own marks. Unmarked pictures (a zero-filled frame among them)
// keep the defaults: BT.709 video range for 8-bit sources.
bool marked_bt601(const AVFrame& s) {
    // These two marks stand for the 625-line and 525-line forms of BT.601, which share one matrix.
    // Any other mark, or none, counts as BT.709 for 8-bit pictures.
    return s.colorspace == AVCOL_SPC_BT470BG || s.colorspace == AVCOL_SPC_SMPTE170M;
}
// Only the JPEG mark means full range; an unspecified range is treated as video range. Of the
// converters, only convert_nv12 asks.
bool marked_full_range(const AVFrame& s) { return s.color_range == AVCOL_RANGE_JPEG; }
// The selectors' colour-space number for an 8-bit picture.
int32_t colour_space(const AVFrame& s) { return marked_bt601(s) ? 601 : 709; }
// 10-bit pictures default to BT.2020; those marked BT.709 take the 16-bit
// BT.709 members.
bool marked_bt709(const AVFrame& s) { return s.colorspace == AVCOL_SPC_BT709; }

}  // namespace

bool color_conversion_fxlib::convert_i420(const AVFrame& s, const video_format& d, uint8_t* buffer, int64_t stride) {
    job j;
    if (!make_job(s, d, buffer, stride, 3, j)) return false;
    const auto& p = j.plane;
    const auto& q = j.pitch;
    switch (j.to) {
    // Both destinations have the same packed rows, so one kernel serves them and UYVA just adds
    // its alpha plane afterwards.
    case layout::uyvy:
    case layout::uyva:
        cv::i420_to_uyvy(p[0], q[0], p[1], q[1], p[2], q[2], buffer, j.stride, j.width, j.height);
        // This source has no alpha, and the null pointer makes write_alpha fill the plane with
        // 255.
        if (j.to == layout::uyva) write_alpha(j, nullptr, 0);
        return true;
    case layout::nv12:
        // Both NV12 planes use the same stride: the chroma has half as many samples across, but
        // stores two bytes for each.
        cv::i420_to_nv12(p[0], q[0], p[1], q[1], p[2], q[2], buffer, j.stride, j.second_plane(), j.stride, j.width,
                         j.height);
        return true;
    case layout::bgra:
        // Only the matrix is chosen here. No range is passed, so a full-range mark does not alter
        // this result.
        cv::i420_to_bgra(p[0], q[0], p[1], q[1], p[2], q[2], buffer, j.stride, j.width, j.height, colour_space(s));
        return true;
    case layout::rgba:
        cv::i420_to_rgba(p[0], q[0], p[1], q[1], p[2], q[2], buffer, j.stride, j.width, j.height, colour_space(s));
        return true;
    default:
        return false;
    }
}

bool color_conversion_fxlib::convert_yuv422p(const AVFrame& s, const video_format& d, uint8_t* buffer,
                                             int64_t stride) {
    job j;
    // All three planes are needed for any destination. NV12 and P216 have no case below, so they
    // end in the default.
    if (!make_job(s, d, buffer, stride, 3, j)) return false;
    const auto& p = j.plane;
    const auto& q = j.pitch;
    switch (j.to) {
    case layout::uyvy:
    case layout::uyva:
        cv::yuv422p_to_uyvy(p[0], q[0], p[1], q[1], p[2], q[2], buffer, j.stride, j.width, j.height);
        if (j.to == layout::uyva) write_alpha(j, nullptr, 0);
        return true;
    case layout::bgra:
        cv::yuv422p_to_bgra(p[0], q[0], p[1], q[1], p[2], q[2], buffer, j.stride, j.width, j.height,
                            colour_space(s));
        return true;
    case layout::rgba:
        cv::yuv422p_to_rgba(p[0], q[0], p[1], q[1], p[2], q[2], buffer, j.stride, j.width, j.height,
                            colour_space(s));
        return true;
    default:
        return false;
    }
}

bool color_conversion_fxlib::convert_yuva422p(const AVFrame& s, const video_format& d, uint8_t* buffer,
                                              int64_t stride) {
    job j;
    // With four planes required, a picture without alpha is refused even for a UYVY destination,
    // which would not use it.
    if (!make_job(s, d, buffer, stride, 4, j)) return false;
    const auto& p = j.plane;
    const auto& q = j.pitch;
    switch (j.to) {
    case layout::uyvy:
    case layout::uyva:
        cv::yuv422p_to_uyvy(p[0], q[0], p[1], q[1], p[2], q[2], buffer, j.stride, j.width, j.height);
        // The source's own alpha is copied at its own stride, where the layouts without alpha pass
        // null.
        if (j.to == layout::uyva) write_alpha(j, p[3], q[3]);
        return true;
    case layout::bgra:
        // Alpha goes into the kernel together with the colour planes, since RGB destinations hold
        // it inside each pixel rather than in a plane of its own.
        cv::yuva422p_to_bgra(p[0], q[0], p[1], q[1], p[2], q[2], p[3], q[3], buffer, j.stride, j.width, j.height,
                             colour_space(s));
        return true;
    case layout::rgba:
        cv::yuva422p_to_rgba(p[0], q[0], p[1], q[1], p[2], q[2], p[3], q[3], buffer, j.stride, j.width, j.height,
                             colour_space(s));
        return true;
    default:
        return false;
    }
}

bool color_conversion_fxlib::convert_nv12(const AVFrame& s, const video_format& d, uint8_t* buffer, int64_t stride) {
    job j;
    // Just luma and chroma are required. Plane 3 may be null, and write_alpha then fills 255 for
    // UYVA.
    if (!make_job(s, d, buffer, stride, 2, j)) return false;
    const auto& p = j.plane;
    const auto& q = j.pitch;
    // Both choices affect only the two RGB cases; the YUV destinations keep the source values'
    // matrix and range.
    const auto matrix = marked_bt601(s) ? vyn::image::ycbcr_matrix::bt601 : vyn::image::ycbcr_matrix::bt709;
    const auto range = marked_full_range(s) ? vyn::image::ycbcr_range::full : vyn::image::ycbcr_range::video;
    switch (j.to) {
    case layout::uyvy:
    case layout::uyva:
        cv::nv12_to_uyvy(p[0], q[0], p[1], q[1], buffer, j.stride, j.width, j.height);
        if (j.to == layout::uyva) write_alpha(j, p[3], q[3]);
        return true;
    case layout::nv12:
        // The layouts match, but the strides may not, so source and destination strides are passed
        // separately.
        cv::copy_nv12(p[0], q[0], p[1], q[1], buffer, j.stride, j.second_plane(), j.stride, j.width, j.height);
        return true;
    case layout::p216:
        cv::nv12_to_p216(p[0], q[0], p[1], q[1], buffer, j.stride, j.second_plane(), j.stride, j.width, j.height);
        return true;
    // The platform conversion may fail: then no frame is delivered.
    case layout::bgra:
        return cv::nv12_to_bgra(p[0], q[0], p[1], q[1], buffer, j.stride, j.width, j.height, matrix, range);
    case layout::rgba:
        return cv::nv12_to_rgba(p[0], q[0], p[1], q[1], buffer, j.stride, j.width, j.height, matrix, range);
    default:
        return false;
    }
}

bool color_conversion_fxlib::convert_yuv420p10(const AVFrame& s, const video_format& d, uint8_t* buffer,
                                               int64_t stride) {
    job j;
    if (!make_job(s, d, buffer, stride, 3, j)) return false;
    const auto& p = j.plane;
    const auto& q = j.pitch;
    switch (j.to) {
    case layout::uyvy:
    case layout::uyva:
        cv::yuv420p10_to_uyvy(p[0], q[0], p[1], q[1], p[2], q[2], buffer, j.stride, j.width, j.height);
        if (j.to == layout::uyva) write_alpha(j, nullptr, 0);
        return true;
    case layout::nv12:
        // Mind the argument order: this kernel takes both destination pointers and then one stride
        // for both, whereas i420_to_nv12 takes a stride after each pointer. p010_to_nv12 follows
        // the same pattern as this one.
        cv::yuv420p10_to_nv12(p[0], q[0], p[1], q[1], p[2], q[2], buffer, j.second_plane(), j.stride, j.width,
                              j.height);
        return true;
    case layout::p216:
        cv::yuv420p10_to_p216(p[0], q[0], p[1], q[1], p[2], q[2], buffer, j.stride, j.second_plane(), j.stride,
                              j.width, j.height);
        return true;
    // The test is the reverse of the 8-bit one: only an explicit BT.709 mark leaves the default,
    // and every other mark gets the BT.2020 kernel. Both kernels share a signature, so the choice
    // is made between the functions and the arguments are written once.
    case layout::bgra:
        (marked_bt709(s) ? cv::i010_to_bgra_709 : cv::yuv420p10_to_bgra_2020)(p[0], q[0], p[1], q[1], p[2], q[2],
                                                                            buffer, j.stride, j.width, j.height);
        return true;
    case layout::rgba:
        (marked_bt709(s) ? cv::i010_to_rgba_709 : cv::yuv420p10_to_rgba_2020)(p[0], q[0], p[1], q[1], p[2], q[2],
                                                                            buffer, j.stride, j.width, j.height);
        return true;
    default:
        return false;
    }
}

// P010 differs from planar 10-bit input in two ways: chroma is interleaved in one plane, and
// samples sit in the high bits. A value of 512 is stored as 32768 here but as 512 in yuv420p10, so
// the kernels of the two are not interchangeable.
bool color_conversion_fxlib::convert_p010(const AVFrame& s, const video_format& d, uint8_t* buffer, int64_t stride) {
    job j;
    if (!make_job(s, d, buffer, stride, 2, j)) return false;
    const auto& p = j.plane;
    const auto& q = j.pitch;
    switch (j.to) {
    case layout::uyvy:
    case layout::uyva:
        cv::p010_to_uyvy(p[0], q[0], p[1], q[1], buffer, j.stride, j.width, j.height);
        if (j.to == layout::uyva) write_alpha(j, nullptr, 0);
        return true;
    case layout::nv12:
        cv::p010_to_nv12(p[0], q[0], p[1], q[1], buffer, j.second_plane(), j.stride, j.width, j.height);
        return true;
    case layout::p216:
        cv::p010_to_p216(p[0], q[0], p[1], q[1], buffer, j.stride, j.second_plane(), j.stride, j.width, j.height);
        return true;
    // The BT.709 choice can use the P016 kernels because a high-aligned 10-bit sample reads as a
    // 16-bit one with its low six bits zero.
    case layout::bgra:
        (marked_bt709(s) ? cv::p016_to_bgra_709 : cv::p010_to_bgra_2020)(p[0], q[0], p[1], q[1], buffer, j.stride,
                                                                        j.width, j.height);
        return true;
    case layout::rgba:
        (marked_bt709(s) ? cv::p016_to_rgba_709 : cv::p010_to_rgba_2020)(p[0], q[0], p[1], q[1], buffer, j.stride,
                                                                        j.width, j.height);
        return true;
    default:
        return false;
    }
}

}  // namespace color_conversion_impl

// Every call makes a new object, though the class has no data members and one instance could serve
// all callers.
std::shared_ptr<color_conversion> make_color_conversion() {
    return std::make_shared<color_conversion_impl::color_conversion_fxlib>();
}

}  // namespace Processing::VYN::Codecs::details
