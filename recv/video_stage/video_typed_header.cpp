/*
 * Turns the header bytes of a received video message into a video_format in two steps.
 * read_video_typed_header parses the bytes and rejects bad picture sizes, then
 * video_format_from_header copies the accepted fields over a default format, asking
 * fourcc_has_alpha for the alpha flag on the way.
 */
#include "recv/video_stage/video_typed_header.h"

#include "codecs/framework/fourcc.h"
#include "core/protocol/typed_headers.h"

namespace vyn::reference::recv {
namespace C = Processing::VYN::Codecs;

std::optional<video_typed_header> read_video_typed_header(const uint8_t* bytes, uint32_t size,
                                                          uint16_t version) {
    auto w = vyn::protocol::read_video_header(bytes, size, version);
    if (!w) return std::nullopt;
    // Both ends are accepted: 0 and 16384 pass, -1 and 16385 give nothing.
    if (w->width < 0 || w->height < 0 || w->width > max_video_dimension || w->height > max_video_dimension)
        return std::nullopt;
    video_typed_header h;
    h.fourcc = w->fourcc;
    h.width = w->width;
    h.height = w->height;
    h.frame_rate_n = w->frame_rate_n;
    h.frame_rate_d = w->frame_rate_d;
    h.aspect_ratio = w->aspect_ratio;
    h.frame_format = w->frame_format;
    h.stream = w->stream;
    h.reserved = w->quality_timestamp;
    h.timecode = w->timecode;
    // Bit 15 is masked off before comparing, so 0x8003 counts as version 3 and has a timestamp,
    // while 0x8002 counts as 2 and has none.
    h.has_timestamp = (version & 0x7fff) >= 3;
    h.timestamp = w->timestamp;
    // The text view ends at a NUL inside the header.
    if (!w->metadata.empty()) h.metadata = w->metadata.data();
    // The metadata pointer still refers to the header bytes, so they must outlive the result.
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
    // A value outside 0 to 3 does not reject the message; the format keeps its default. The stream
    // field below is treated alike.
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
