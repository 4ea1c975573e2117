/*
 * Adapts the colour converter to the `picture_converter` interface: `make_picture_converter` wraps
 * it, and `convert` sends each source layout to its own operation and passes the result back.
 */
#include "codecs/h26x/picture_conversion.h"

#include "convert/color_conversion.h"

namespace Processing::VYN::Codecs::details {
namespace {

// The colour converter, each layout to its operation.
class library_conversion final : public picture_converter {
public:
    explicit library_conversion(std::shared_ptr<color_conversion> c) : c_(std::move(c)) {}
    bool convert(picture_layout layout, const AVFrame& s, const video_format& d, uint8_t* b,
                 int64_t stride) override {
        switch (layout) {
        case picture_layout::i420: return c_->convert_i420(s, d, b, stride);
        case picture_layout::yuv422p: return c_->convert_yuv422p(s, d, b, stride);
        case picture_layout::yuva422p: return c_->convert_yuva422p(s, d, b, stride);
        case picture_layout::nv12: return c_->convert_nv12(s, d, b, stride);
        case picture_layout::yuv420p10: return c_->convert_yuv420p10(s, d, b, stride);
        case picture_layout::p010: return c_->convert_p010(s, d, b, stride);
        }
        // Reached only by a value outside the enumeration, since each named layout returns above.
        return false;
    }

private:
    std::shared_ptr<color_conversion> c_;
};

}  // namespace

std::shared_ptr<picture_converter> make_picture_converter() {
    auto c = make_color_conversion();
    // Null is passed on rather than wrapped, so `c_` is set whenever `convert` runs, and a decoder
    // given null stays unusable.
    if (!c) return nullptr;
    return std::make_shared<library_conversion>(std::move(c));
}

}  // namespace Processing::VYN::Codecs::details
