#pragma once
// The seam between the decoders and the colour converter: a decoded picture
// in one of six source layouts, given as FFmpeg's frame record (planes and
// strides set), into the layout the destination descriptor names.
#include "codecs/framework/video_format.h"

#include <cstdint>
#include <memory>

struct AVFrame;

namespace Processing::VYN::Codecs::details {

enum class picture_layout { i420, yuv422p, yuva422p, nv12, yuv420p10, p010 };

class picture_converter {
public:
    virtual ~picture_converter() = default;
    // False when the destination FourCC is not written from this layout.
    virtual bool convert(picture_layout layout, const AVFrame& source, const video_format& destination,
                         uint8_t* buffer, int64_t stride) = 0;
};

// The library's converter; null when it cannot be made.
std::shared_ptr<picture_converter> make_picture_converter();

}  // namespace Processing::VYN::Codecs::details
