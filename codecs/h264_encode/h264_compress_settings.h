#pragma once
// The `compress` element of a frame's metadata that asks for H.264: FourCC
// "H264" or "h264", and a keyframe request, each given as an attribute or,
// without the attribute, as a child element's text. Names and values are
// compared exactly; a keyframe is asked for by "true" only.
#include <cstdint>
#include <string>

namespace Processing::VYN::Codecs::details::video_codec_impl {

struct h264_compress_settings {
    bool found = false;         // a top-level `compress` element is there
    uint32_t output_fourcc = 0;  // "H264", "h264", or 0
    bool keyframe = false;
};

// `scratch` receives a copy of the text for the in-place parse; its storage
// is reused from frame to frame.
h264_compress_settings parse_h264_compress_settings(const char* metadata, std::string& scratch);

}  // namespace Processing::VYN::Codecs::details::video_codec_impl
