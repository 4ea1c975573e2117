#include "codecs/h26x/picture_conversion.h"

namespace Processing::VYN::Codecs::details {
namespace {

// Until the colour converter is part of the build no destination is written.
class no_conversion final : public picture_converter {
public:
    bool convert(picture_layout, const AVFrame&, const video_format&, uint8_t*, int64_t) override {
        return false;
    }
};

}  // namespace

std::shared_ptr<picture_converter> make_picture_converter() {
    return std::make_shared<no_conversion>();
}

}  // namespace Processing::VYN::Codecs::details
