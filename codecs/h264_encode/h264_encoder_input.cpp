/*
 * Checks an input picture's size and presents it as NV12, either in place or converted into
 * `scratch`. The resulting picture owns nothing: it points into the caller's data for NV12 input
 * and into `scratch` otherwise, so that memory must stay unchanged while the picture is in use.
 */
#include "codecs/h264_encode/h264_encoder_input.h"

#include "codecs/framework/fourcc.h"
#include "convert/repack_kernels.h"
#include "convert/rgb_uyvy_kernels.h"

namespace Processing::VYN::Codecs::details::video_codec_impl {

bool h264_encoder_takes(uint32_t code) {
    return code == fourcc::UYVY || code == fourcc::NV12 || code == fourcc::BGRA || code == fourcc::BGR_;
}

int64_t h264_input_bytes(uint32_t code, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return -1;
    // Widened before multiplying: 32768 x 16384 BGRA needs 2,147,483,648 bytes, one more than an
    // `int32_t` holds.
    const int64_t w = width, h = height;
    if (code == fourcc::UYVY) return 2 * w * h;
    if (code == fourcc::BGRA) return 4 * w * h;
    if (code == fourcc::BGR_) return 3 * w * h;  // 24-bit B, G, R
    if (code == fourcc::NV12) return w * h + w * (h / 2);
    return -1;
}

bool h264_input_to_nv12(uint32_t code, const uint8_t* data, int64_t size, int32_t width,
                        int32_t height, std::vector<uint8_t>& scratch,
                        vyn::platform::nv12_picture& out) {
    const int64_t need = h264_input_bytes(code, width, height);
    // This also turns away unknown layouts, which is why the last `else` below can take BGR for
    // granted.
    if (need < 0 || data == nullptr || size < need) return false;
    if (code == fourcc::NV12) {
        out = {data, width, data + int64_t(width) * height, width};
        return true;
    }
    // RGB goes through UYVY (BT.709 studio range) on its way to 4:2:0; the
    // UYVY picture sits after the NV12 one.
    const int64_t luma = int64_t(width) * height;
    const int64_t nv12 = luma + luma / 2;
    const bool rgb = code != fourcc::UYVY;
    // Sized before any pointer into it is taken, since growing may move the storage. At 1920x1080,
    // UYVY input needs 3,110,400 bytes, while BGRA adds 4,147,200 for the UYVY step.
    scratch.resize(size_t(nv12 + (rgb ? 2 * luma : 0)));
    out = {scratch.data(), width, scratch.data() + luma, width};
    const uint8_t* uyvy = data;
    if (rgb) {
        uint8_t* to = scratch.data() + nv12;
        if (code == fourcc::BGRA) vyn::convert::bgrx_to_uyvy(data, 4 * width, to, 2 * width, width, height);
        else vyn::convert::bgr24_to_uyvy_709(data, 3 * width, to, 2 * width, width, height);
        uyvy = to;
    }
    vyn::convert::uyvy_to_nv12(uyvy, 2 * width, scratch.data(), width, scratch.data() + luma, width, width,
                               height);
    return true;
}

}  // namespace Processing::VYN::Codecs::details::video_codec_impl
