#pragma once
// The `compress` element of a picture's metadata that asks for Tavicor
// compression: child elements FourCC, Q and version, whose text is the value.
#include <cstdint>
#include <optional>

namespace Processing::VYN::Codecs::details::video_codec_impl::tavicor {

struct compress_settings {
    uint32_t fourcc = 0;          // TQC0, TQC2, TQC3 or TQC7; 0 for none
    bool automatic_fourcc = false;  // "TQC"
    int32_t quality = -1;         // -1 automatic, else 50..99
    int32_t version = 0;

    bool names_fourcc() const { return fourcc != 0 || automatic_fourcc; }
};

// Empty when the text is null, not XML, or has no top-level `compress` element.
std::optional<compress_settings> parse_compress_settings(const char* metadata);

}  // namespace Processing::VYN::Codecs::details::video_codec_impl::tavicor
