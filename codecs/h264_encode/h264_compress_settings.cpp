/*
 * Reads the H.264 request from a frame's metadata by parsing a copy of the text and looking up two
 * settings in its top-level `compress` element.
 */
#include "codecs/h264_encode/h264_compress_settings.h"

#include "codecs/framework/fourcc.h"
#include "core/text/xml_helpers.h"

#include <cstring>
#include <string_view>

namespace Processing::VYN::Codecs::details::video_codec_impl {
namespace {

// The attribute's value, else the first child element's text; null when
// neither is there.
bool setting(const rapidxml::xml_node<char>& compress, const char* name, std::string_view& value) {
    // An attribute wins even if a child element of the same name says otherwise.
    if (const auto* a = compress.first_attribute(name, 0, true)) {
        value = std::string_view(a->value(), a->value_size());
        return true;
    }
    if (const auto* c = compress.first_node(name, 0, true)) {
        value = std::string_view(c->value(), c->value_size());
        return true;
    }
    return false;
}

}  // namespace

h264_compress_settings parse_h264_compress_settings(const char* metadata, std::string& scratch) {
    h264_compress_settings s;
    // This cheap search spares most unrelated metadata the copy and the parse. The word may stand
    // anywhere in the text, so a hit still has to be confirmed by the parse.
    if (metadata == nullptr || std::strstr(metadata, "compress") == nullptr) return s;
    scratch.assign(metadata);
    rapidxml::xml_document<char> doc;
    if (!xml_parse_string(scratch, doc, false)) return s;
    const rapidxml::xml_node<char>* compress = doc.first_node("compress", 0, true);
    if (compress == nullptr) return s;
    s.found = true;
    std::string_view v;
    // Any other FourCC leaves `output_fourcc` at 0 while `found` stays true, so callers must check
    // both.
    if (setting(*compress, "FourCC", v)) {
        if (v == "H264") s.output_fourcc = fourcc::H264;
        else if (v == "h264") s.output_fourcc = make_fourcc('h', '2', '6', '4');
    }
    // `v` still holds the FourCC text when there is no Keyframe setting; the `&&` keeps it from
    // being compared.
    s.keyframe = setting(*compress, "Keyframe", v) && v == "true";
    return s;
}

}  // namespace Processing::VYN::Codecs::details::video_codec_impl
