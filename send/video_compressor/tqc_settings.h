#pragma once
// The sender's Tavicor settings and the FourCC it codes a picture with.
#include <cstdint>
#include <string_view>

namespace Processing::VYN::Config {
class settings;
}

namespace Processing::VYN::Codecs {

enum tqc_chroma_mode : uint32_t {
    tqc_chroma_auto = 0,
    tqc_chroma_420 = 1,
    tqc_chroma_422 = 2,
};

struct tqc_settings {
    float quality_factor = 1.0f;  // 0.1 .. 5.0, scales the bit rate
    uint32_t chroma_mode = tqc_chroma_auto;
};

// "vyn.codec.tqc.quality" and "vyn.codec.tqc.mode" of a sender's store.
tqc_settings read_tqc_settings(const Config::settings& store);

// Integer setting / 100, clamped to 0.1 .. 5.0.
float tqc_quality_factor(int64_t quality);
// Exact text: "4:2:0", "4:2:0:4" -> 4:2:0; "4:2:2", "4:2:2:4", "4:4:4", "4:4:4:4" -> 4:2:2; else auto.
uint32_t tqc_chroma_mode_from_text(std::string_view text);

// TQC7 with alpha; else TQC0 above 1920 x 1080 pixels (a field counts double), else TQC2.
uint32_t choose_tqc_fourcc(int32_t width, int32_t height, bool field, bool alpha);
// Applies the configured chroma mode to a Tavicor FourCC.
uint32_t remap_tqc_fourcc(const tqc_settings& settings, uint32_t fourcc);

// Stream-message flags 4 and 5 of a coded picture: it uses the new framing,
// and it uses a DC mode. An empty picture has neither.
bool tqc_header_is_new_format(const uint8_t* picture, int64_t size);
bool tqc_header_mode_bits_set(const uint8_t* picture, int64_t size);

}  // namespace Processing::VYN::Codecs
