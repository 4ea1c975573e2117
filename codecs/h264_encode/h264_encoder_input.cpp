#include "codecs/h264_encode/h264_encoder_input.h"

#include "codecs/framework/fourcc.h"

#include <libyuv/planar_functions.h>

namespace Processing::VYN::Codecs::details::video_codec_impl {

bool h264_encoder_takes(uint32_t code) { return code == fourcc::UYVY || code == fourcc::NV12; }

int64_t h264_input_bytes(uint32_t code, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return -1;
    const int64_t w = width, h = height;
    if (code == fourcc::UYVY) return 2 * w * h;
    if (code == fourcc::NV12) return w * h + w * (h / 2);
    return -1;
}

bool h264_input_to_nv12(uint32_t code, const uint8_t* data, int64_t size, int32_t width,
                        int32_t height, std::vector<uint8_t>& scratch,
                        vyn::platform::nv12_picture& out) {
    const int64_t need = h264_input_bytes(code, width, height);
    if (need < 0 || data == nullptr || size < need) return false;
    if (code == fourcc::NV12) {
        out = {data, width, data + int64_t(width) * height, width};
        return true;
    }
    const int64_t luma = int64_t(width) * height;
    scratch.resize(size_t(luma + luma / 2));
    out = {scratch.data(), width, scratch.data() + luma, width};
    libyuv::UYVYToNV12(data, 2 * width, scratch.data(), width, scratch.data() + luma, width, width,
                       height);
    return true;
}

}  // namespace Processing::VYN::Codecs::details::video_codec_impl
