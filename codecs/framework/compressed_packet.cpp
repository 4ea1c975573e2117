/*
 * Parses and writes the packet header, sorts FourCCs into classes, and uses both to find payloads,
 * extra data, keyframes and gaps. Each reading function looks at the FourCC first, since only some
 * classes carry a header, and then goes through read_compressed_packet_header, which does the
 * bounds checks. The returned spans point into the caller's buffer and last no longer than it
 * does.
 */
#include "codecs/framework/compressed_packet.h"

#include "codecs/framework/byte_fields.h"

#include <cstring>

namespace Processing::VYN::Codecs {

bool read_compressed_packet_header(const uint8_t* data, int64_t size, compressed_packet_header& out) {
    if (data == nullptr || size < compressed_packet_header_size) return false;
    // Filled locally so that `out` stays unchanged when a check fails.
    compressed_packet_header h;
    h.header_size = load_field<int32_t>(data + 0);
    h.fourcc = load_field<uint32_t>(data + 4);
    h.pts = load_field<int64_t>(data + 8);
    h.dts = load_field<int64_t>(data + 16);
    h.sequence = load_field<uint16_t>(data + 24);
    h.flags = load_field<uint32_t>(data + 32);
    h.payload_size = load_field<uint32_t>(data + 36);
    h.extra_size = load_field<uint32_t>(data + 40);
    if (h.header_size < compressed_packet_header_size) return false;
    // Summed in 64 bits because two 32-bit sizes could wrap. A header of 44, payload of 1000 and
    // extra of 30 need a buffer of at least 1074 bytes; trailing bytes are allowed.
    const int64_t end = int64_t(h.header_size) + int64_t(h.payload_size) + int64_t(h.extra_size);
    if (end > size) return false;
    out = h;
    return true;
}

void write_compressed_packet_header(const compressed_packet_header& h, uint8_t* out) {
    // Clears bytes 26 to 31, which no field covers. `out` must have room for all 44 bytes.
    std::memset(out, 0, compressed_packet_header_size);
    store_field(out + 0, h.header_size);
    store_field(out + 4, h.fourcc);
    store_field(out + 8, h.pts);
    store_field(out + 16, h.dts);
    store_field(out + 24, h.sequence);
    store_field(out + 32, h.flags);
    store_field(out + 36, h.payload_size);
    store_field(out + 40, h.extra_size);
}

packet_class classify_fourcc(uint32_t code) {
    using namespace fourcc;
    switch (code) {
    case H264: case HEVC: case A264: case AEVC: case M2V1: case VP90:
        return packet_class::inter_coded;
    case TQC0: case TQC2: case TQC3: case TQC7:
        return packet_class::in_house;
    case UYVY: case UYVA: case BGRA: case BGRX: case BGR_: case NV12: case NV16: case NV24:
    case YV12: case YUY2: case AYUV: case YA20: case YA22: case YA44:
        return packet_class::uncompressed;
    case AAC:
        return packet_class::audio_with_header;
    default:
        break;
    }
    if (is_marked_fourcc(code)) {
        switch (unmarked_fourcc(code)) {
        case H264: case HEVC: case A264: case AEVC:
            return packet_class::inter_coded;
        case TQC0: case TQC2: case TQC3: case TQC7:
            return packet_class::in_house;
        default:
            break;
        }
    }
    // AAC is compared by marking it, not by unmarking the code: its value 0xff already has bit 7
    // set, so unmarking would give 0x7f and never match.
    if (code == marked_fourcc(AAC)) return packet_class::audio_with_header;
    return packet_class::other;
}

bool is_keyframe_or_intra(const video_format& format, const uint8_t* data, int64_t size) {
    // Classes without keyframes answer true, even `other`; refusing unknown codes is left to
    // check_frame_sequence.
    if (classify_fourcc(format.fourcc) != packet_class::inter_coded) return true;
    compressed_packet_header h;
    if (!read_compressed_packet_header(data, size, h)) return false;
    return (h.flags & 1u) != 0;
}

bool check_frame_sequence(uint16_t& last_sequence, const video_format& format, const uint8_t* data,
                          int64_t size) {
    switch (classify_fourcc(format.fourcc)) {
    case packet_class::in_house:
    case packet_class::uncompressed:
        last_sequence = 0;
        return false;
    case packet_class::inter_coded: {
        compressed_packet_header h;
        if (!read_compressed_packet_header(data, size, h)) return true;
        // A keyframe restarts the count at its own number, whatever came before.
        if (h.flags & 1u) {
            last_sequence = h.sequence;
            return false;
        }
        // The cast makes 65535 wrap to 0. After a gap last_sequence stays put: with 7 stored,
        // frame 9 is refused and so is 10, until 8 or a keyframe arrives.
        const uint16_t next = uint16_t(last_sequence + 1);
        if (h.sequence != next) return true;
        last_sequence = next;
        return false;
    }
    default:
        last_sequence = 0;
        return true;
    }
}

std::span<const uint8_t> compressed_packet_payload(const video_format& format, const uint8_t* data,
                                                   int64_t size) {
    switch (classify_fourcc(format.fourcc)) {
    case packet_class::in_house:
        if (data == nullptr || size <= 0) return {};
        return {data, size_t(size)};
    case packet_class::inter_coded: {
        compressed_packet_header h;
        if (!read_compressed_packet_header(data, size, h)) return {};
        // Starts at the header's own size, which may be larger than 44.
        return {data + h.header_size, h.payload_size};
    }
    default:
        return {};
    }
}

std::span<const uint8_t> compressed_packet_extra_data(const video_format& format,
                                                      const uint8_t* data, int64_t size) {
    if (classify_fourcc(format.fourcc) != packet_class::inter_coded) return {};
    compressed_packet_header h;
    if (!read_compressed_packet_header(data, size, h)) return {};
    // Extra data follows the payload, at 1044 for a 44-byte header and 1000 bytes of payload. The
    // cast keeps the offset from wrapping in 32 bits.
    return {data + int64_t(h.header_size) + h.payload_size, h.extra_size};
}

std::span<const uint8_t> compressed_audio_payload(const audio_format& format, const uint8_t* data,
                                                  int64_t size) {
    using namespace fourcc;
    const uint32_t c = format.fourcc;
    if (c == AAC || c == marked_fourcc(AAC)) {
        compressed_packet_header h;
        if (!read_compressed_packet_header(data, size, h)) return {};
        return {data + h.header_size, h.payload_size};
    }
    // These formats have no packet header, so the whole buffer is the payload.
    if (c == PCMp || c == FLTp || c == fowt || c == sowt || c == twos || c == Opus) {
        if (data == nullptr || size <= 0) return {};
        return {data, size_t(size)};
    }
    return {};
}

std::span<const uint8_t> compressed_audio_extra_data(const audio_format& format,
                                                     const uint8_t* data, int64_t size) {
    if (format.fourcc != fourcc::AAC && format.fourcc != marked_fourcc(fourcc::AAC)) return {};
    compressed_packet_header h;
    if (!read_compressed_packet_header(data, size, h)) return {};
    return {data + int64_t(h.header_size) + h.payload_size, h.extra_size};
}

}  // namespace Processing::VYN::Codecs
