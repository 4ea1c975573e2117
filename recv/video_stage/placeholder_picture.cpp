#include "recv/video_stage/placeholder_picture.h"

#include "codecs/framework/fourcc.h"

namespace vyn::reference::recv {

std::span<const uint8_t> placeholder_picture() { return {}; }

Processing::VYN::Codecs::video_format placeholder_format() {
    namespace C = Processing::VYN::Codecs;
    C::video_format f;
    f.fourcc = C::fourcc::TQC2;
    f.width = 1920;
    f.height = 1080;
    f.frame_rate_n = 30000;
    f.frame_rate_d = 1001;
    f.aspect_ratio = 16.0f / 9.0f;
    f.frame_format = C::frame_progressive;
    f.stream_kind = 1;
    f.data_size = uint32_t(placeholder_picture().size());
    return f;
}

}  // namespace vyn::reference::recv
