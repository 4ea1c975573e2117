#pragma once
// Splitting of the container files that the ffmpeg command line writes, for
// tests and benchmarks that feed the codecs one packet at a time: Ogg pages
// into packets, ADTS streams into raw AAC frames with their configuration,
// Annex B video into access units.
// Header-only, so that programs outside the tests can include it.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vyn::test {

inline std::vector<uint8_t> read_binary_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return bytes;
}

// The packets of the first logical stream of an Ogg file, in order; empty
// when the file is not Ogg.
inline std::vector<std::vector<uint8_t>> ogg_packets(const std::vector<uint8_t>& file) {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> open;
    size_t at = 0;
    while (at + 27 <= file.size() && file[at] == 'O' && file[at + 1] == 'g' &&
           file[at + 2] == 'g' && file[at + 3] == 'S') {
        const size_t segments = file[at + 26];
        size_t body = at + 27 + segments;
        if (body > file.size()) break;
        for (size_t s = 0; s < segments; ++s) {
            const size_t len = file[at + 27 + s];
            if (body + len > file.size()) return packets;
            open.insert(open.end(), file.begin() + long(body), file.begin() + long(body + len));
            body += len;
            if (len < 255) packets.push_back(std::move(open)), open.clear();
        }
        at = body;
    }
    return packets;
}

// Samples that an Ogg Opus stream's head says to drop at the start.
inline int opus_pre_skip(const std::vector<uint8_t>& head) {
    if (head.size() < 19 || std::string(head.begin(), head.begin() + 8) != "OpusHead") return -1;
    return head[10] | head[11] << 8;
}

struct aac_stream {
    std::vector<std::vector<uint8_t>> frames;  // raw frames, ADTS headers removed
    std::vector<uint8_t> config;               // AudioSpecificConfig of the first header
    int sample_rate = 0;
    int channels = 0;
};

// Splits an ADTS stream; stops at the first damaged header.
inline aac_stream adts_frames(const std::vector<uint8_t>& file) {
    static const int rates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                  16000, 12000, 11025, 8000,  7350,  0,     0,     0};
    aac_stream s;
    size_t at = 0;
    while (at + 7 <= file.size() && file[at] == 0xff && (file[at + 1] & 0xf6) == 0xf0) {
        const bool crc = (file[at + 1] & 1) == 0;
        const int object = (file[at + 2] >> 6) + 1;
        const int rate_index = (file[at + 2] >> 2) & 15;
        const int channels = (file[at + 2] & 1) << 2 | file[at + 3] >> 6;
        const size_t length = size_t(file[at + 3] & 3) << 11 | size_t(file[at + 4]) << 3 | file[at + 5] >> 5;
        const size_t header = crc ? 9 : 7;
        if (length < header || at + length > file.size()) break;
        if (s.frames.empty()) {
            s.sample_rate = rates[rate_index];
            s.channels = channels;
            s.config = {uint8_t(object << 3 | rate_index >> 1),
                        uint8_t((rate_index & 1) << 7 | channels << 3)};
        }
        s.frames.emplace_back(file.begin() + long(at + header), file.begin() + long(at + length));
        at += length;
    }
    return s;
}

// The access units of an Annex B H.264 or HEVC stream, cut in front of each
// access unit delimiter (with its start code).
inline std::vector<std::vector<uint8_t>> annexb_access_units(const std::vector<uint8_t>& s, bool hevc) {
    std::vector<size_t> cuts;
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 &&
            (hevc ? ((s[i + 3] >> 1) & 63) == 35 : (s[i + 3] & 0x1f) == 9))
            cuts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
    cuts.push_back(s.size());
    std::vector<std::vector<uint8_t>> out;
    for (size_t k = 0; k + 1 < cuts.size(); ++k) out.emplace_back(s.begin() + long(cuts[k]), s.begin() + long(cuts[k + 1]));
    return out;
}

}  // namespace vyn::test
