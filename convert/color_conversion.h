#pragma once
// The decoders' colour converter: a decoded picture (an AVFrame's planes 0-3
// and their strides) written in the layout that the receiver asked for. Each
// operation takes one source layout and picks the kernel by the destination
// FourCC; false means the FourCC is not handled there (or the call is
// unusable: a null buffer or plane, a stride beyond 32 bits), and then
// nothing is written. Geometry comes from the destination descriptor. UYVA,
// NV12 and P216 put their second plane at buffer + height x stride (UYVA's
// alpha with stride / 2). No state: one converter may serve several threads.
//
// Colours follow the picture's marks where a kernel for them exists: NV12
// marked BT.601 or full range converts with that matrix and range, I420 and
// 4:2:2 with or without alpha marked BT.601 to RGB with the BT.601 members,
// 10-bit pictures marked BT.709 with the 16-bit BT.709 members. Unmarked
// pictures get BT.709 video range (8-bit) and BT.2020 (10-bit). NV12 to RGB
// answers false when its platform conversion could not run, and the frame is
// not delivered.
#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

#include "codecs/framework/video_format.h"

namespace Processing::VYN::Codecs::details {

class color_conversion {
public:
    virtual ~color_conversion() = default;
    // 8-bit planar 4:2:0: planes 0 = Y, 1 = U, 2 = V.
    virtual bool convert_i420(const AVFrame& source, const video_format& destination, uint8_t* buffer,
                              int64_t stride) = 0;
    // 8-bit planar 4:2:2.
    virtual bool convert_yuv422p(const AVFrame& source, const video_format& destination, uint8_t* buffer,
                                 int64_t stride) = 0;
    // 8-bit planar 4:2:2 with plane 3 = alpha.
    virtual bool convert_yuva422p(const AVFrame& source, const video_format& destination, uint8_t* buffer,
                                  int64_t stride) = 0;
    // NV12: planes 0 = Y, 1 = UV; plane 3 = alpha for a UYVA destination (255 when absent).
    virtual bool convert_nv12(const AVFrame& source, const video_format& destination, uint8_t* buffer,
                              int64_t stride) = 0;
    // Planar 4:2:0, 10 bits in the low bits of 16-bit words.
    virtual bool convert_yuv420p10(const AVFrame& source, const video_format& destination, uint8_t* buffer,
                                   int64_t stride) = 0;
    // Two planes of 16-bit words, the value in the high bits.
    virtual bool convert_p010(const AVFrame& source, const video_format& destination, uint8_t* buffer,
                              int64_t stride) = 0;
};

namespace color_conversion_impl {

class color_conversion_fxlib final : public color_conversion {
public:
    bool convert_i420(const AVFrame& source, const video_format& destination, uint8_t* buffer,
                      int64_t stride) override;
    bool convert_yuv422p(const AVFrame& source, const video_format& destination, uint8_t* buffer,
                         int64_t stride) override;
    bool convert_yuva422p(const AVFrame& source, const video_format& destination, uint8_t* buffer,
                          int64_t stride) override;
    bool convert_nv12(const AVFrame& source, const video_format& destination, uint8_t* buffer,
                      int64_t stride) override;
    bool convert_yuv420p10(const AVFrame& source, const video_format& destination, uint8_t* buffer,
                           int64_t stride) override;
    bool convert_p010(const AVFrame& source, const video_format& destination, uint8_t* buffer,
                      int64_t stride) override;
};

}  // namespace color_conversion_impl

std::shared_ptr<color_conversion> make_color_conversion();

}  // namespace Processing::VYN::Codecs::details
