#pragma once
// Frames of a test stream as a sender puts them on the wire: the compressed
// packet header in front of the payload, extra data behind it.
#include "codecs/framework/compressed_packet.h"
#include "codecs/framework/video_format.h"

#include <cstdint>
#include <vector>

inline std::vector<uint8_t> h26x_packet(uint32_t fourcc, const std::vector<uint8_t>& payload,
                                        bool keyframe, int64_t pts = 0, int64_t dts = 0,
                                        const std::vector<uint8_t>& extra = {}) {
    namespace C = Processing::VYN::Codecs;
    C::compressed_packet_header h;
    h.fourcc = fourcc;
    h.pts = pts;
    h.dts = dts;
    h.flags = keyframe ? 1 : 0;
    h.payload_size = uint32_t(payload.size());
    h.extra_size = uint32_t(extra.size());
    std::vector<uint8_t> out(44);
    C::write_compressed_packet_header(h, out.data());
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

inline Processing::VYN::Codecs::video_format h26x_input(uint32_t fourcc, int width, int height,
                                                        size_t size) {
    Processing::VYN::Codecs::video_format f;
    f.fourcc = fourcc;
    f.width = width;
    f.height = height;
    f.data_size = uint32_t(size);
    f.aspect_ratio = float(width) / float(height);
    return f;
}
