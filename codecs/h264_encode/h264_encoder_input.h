#pragma once
// Brings an application's picture, rows at their tight pitch, to the 4:2:0
// layout the H.264 encoder takes. NV12 is passed through as it stands (its
// samples are studio range); UYVY, BGRA (alpha not read) and 24-bit "BGR "
// are converted into `scratch` by the library's BT.709 studio-range kernels.
#include "platform/video_encode/h264_encoder.h"

#include <cstdint>
#include <vector>

namespace Processing::VYN::Codecs::details::video_codec_impl {

// Input FourCCs the encoder takes.
bool h264_encoder_takes(uint32_t fourcc);

// Bytes a picture of this layout and size needs at its tight pitch; -1 for a
// layout the encoder does not take or a size that is not positive.
int64_t h264_input_bytes(uint32_t fourcc, int32_t width, int32_t height);

// False when `size` is below h264_input_bytes (nothing is read past `size`).
bool h264_input_to_nv12(uint32_t fourcc, const uint8_t* data, int64_t size, int32_t width,
                        int32_t height, std::vector<uint8_t>& scratch,
                        vyn::platform::nv12_picture& out);

}  // namespace Processing::VYN::Codecs::details::video_codec_impl
