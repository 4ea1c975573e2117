#include "recv/video_stage/video_typed_header.h"

#include "codecs/framework/byte_fields.h"
#include "codecs/framework/fourcc.h"

namespace vyn::reference::recv {
namespace C = Processing::VYN::Codecs;

namespace {

using C::load_field;

constexpr uint32_t legacy_header_size = 48;
constexpr uint32_t timestamp_end = 56;

}  // namespace

std::optional<video_typed_header> read_video_typed_header(const uint8_t* bytes, uint32_t size,
                                                          uint16_t version) {
    version &= 0x7fff;
    if (bytes == nullptr || size < legacy_header_size) return std::nullopt;
    video_typed_header h;
    h.fourcc = load_field<uint32_t>(bytes + 0);
    h.width = load_field<int32_t>(bytes + 4);
    h.height = load_field<int32_t>(bytes + 8);
    h.frame_rate_n = load_field<int32_t>(bytes + 12);
    h.frame_rate_d = load_field<int32_t>(bytes + 16);
    h.aspect_ratio = load_field<float>(bytes + 20);
    h.frame_format = load_field<int32_t>(bytes + 24);
    h.stream = load_field<int32_t>(bytes + 28);
    h.reserved = load_field<int64_t>(bytes + 32);
    h.timecode = load_field<int64_t>(bytes + 40);
    if (version >= 3) {
        // Timestamp, then the metadata text and its NUL, which ends the header.
        if (size <= timestamp_end) return std::nullopt;
        if (bytes[size - 1] != 0) return std::nullopt;
        h.timestamp = load_field<int64_t>(bytes + 48);
        h.has_timestamp = true;
        const char* text = reinterpret_cast<const char*>(bytes + timestamp_end);
        if (text[0] != 0) h.metadata = text;
    }
    if (h.width < 0 || h.height < 0 || h.width > max_video_dimension ||
        h.height > max_video_dimension)
        return std::nullopt;
    return h;
}

bool fourcc_has_alpha(uint32_t code) {
    using namespace C::fourcc;
    const uint32_t lower3 = C::make_fourcc('t', 'q', 'c', '3');
    const uint32_t lower7 = C::make_fourcc('t', 'q', 'c', '7');
    switch (code) {
    case TQC3: case TQC7: case TQCB: case TQCD: case VYN3: case VYN7: case A264: case AEVC:
        return true;
    default:
        break;
    }
    return code == lower3 || code == lower7 || code == C::marked_fourcc(A264) ||
           code == C::marked_fourcc(AEVC);
}

video_format video_format_from_header(const video_typed_header& h, uint32_t payload_size,
                                      int64_t now_100ns) {
    video_format f;
    f.data_size = payload_size;
    f.fourcc = h.fourcc;
    f.has_alpha = fourcc_has_alpha(h.fourcc);
    if (h.frame_format >= 0 && h.frame_format < 4) f.frame_format = h.frame_format;
    f.width = h.width;
    f.height = h.height;
    f.frame_rate_n = h.frame_rate_n;
    f.frame_rate_d = h.frame_rate_d;
    f.aspect_ratio = h.aspect_ratio;
    if (h.stream >= 0 && h.stream < 2) f.stream_kind = h.stream;
    f.reserved = uint64_t(h.reserved);
    f.timecode = h.timecode;
    f.timestamp = h.has_timestamp ? h.timestamp : now_100ns;
    f.metadata = h.metadata;
    return f;
}

}  // namespace vyn::reference::recv
