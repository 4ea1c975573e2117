#pragma once
// An audio converter in the shape of the platform audio converters that pull
// their input: the caller describes source and destination streams, may hand
// the decoder configuration over as a "magic cookie", and asks for a number
// of output frames; the converter calls the caller's input procedure for one
// packet at a time until it has them. This one turns AAC LC packets into
// 16-bit interleaved PCM with libavcodec's "aac" decoder, found at run time
// through the library's FFmpeg loader, and keeps the rest of a decoded frame
// that was longer than asked for. Frames of another channel count or sample
// rate than the destination's are refused.
#include <cstdint>

namespace Processing::VYN::Codecs::details::audio_converter {

using status = int32_t;
inline constexpr status no_error = 0;
inline constexpr status error_unsupported_format = 1718449215;  // 'fmt?'
inline constexpr status error_bad_property = 561211770;         // '!siz'
inline constexpr status error_decoder = 560226676;               // '!dat'
inline constexpr status error_unavailable = 561214578;           // '!enc'

constexpr uint32_t code(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}
inline constexpr uint32_t format_mpeg4_aac = code('a', 'a', 'c', ' ');
inline constexpr uint32_t format_linear_pcm = code('l', 'p', 'c', 'm');
inline constexpr uint32_t aac_low_complexity = 2;
inline constexpr uint32_t pcm_signed_integer = 4;
inline constexpr uint32_t pcm_packed = 8;

struct stream_description {
    double sample_rate = 0;
    uint32_t format_id = 0;
    uint32_t format_flags = 0;
    uint32_t bytes_per_packet = 0;
    uint32_t frames_per_packet = 0;
    uint32_t bytes_per_frame = 0;
    uint32_t channels_per_frame = 0;
    uint32_t bits_per_channel = 0;
    uint32_t reserved = 0;
};
static_assert(sizeof(stream_description) == 40);

struct packet_description {
    int64_t start_offset = 0;
    uint32_t variable_frames = 0;
    uint32_t byte_size = 0;
};

struct buffer {
    uint32_t channels = 0;
    uint32_t byte_size = 0;
    void* data = nullptr;
};

class converter;

// Completes an AAC description from its rate, channels, format and flags.
status format_info(stream_description& description);
status converter_new(const stream_description& source, const stream_description& destination,
                     converter*& out);
status set_magic_cookie(converter& c, const void* cookie, uint32_t size);
// Sets the decoder up now, from the descriptions and the cookie, instead of
// at the first fill: a stream it cannot decode is known before any packet
// waits for it. The cookie can no longer be set afterwards.
status open_decoder(converter& c);
status current_descriptions(const converter& c, stream_description& source,
                            stream_description& destination);

// Asked for one packet: sets `packets` (0 when none is left), points `data`
// at its bytes and, when `description` is not null, describes it there.
using input_procedure = status (*)(converter& c, uint32_t& packets, buffer& data,
                                   packet_description** description, void* user);

// Fills `out` (one interleaved buffer) with up to `frames` frames; `frames`
// becomes the number written.
status fill_complex_buffer(converter& c, input_procedure input, void* user, uint32_t& frames,
                           buffer& out);
void dispose(converter* c);

}  // namespace Processing::VYN::Codecs::details::audio_converter
