#include "send/video_compressor/tqc_settings.h"

#include "codecs/framework/fourcc.h"
#include "core/settings/settings.h"

#include <algorithm>

namespace Processing::VYN::Codecs {

float tqc_quality_factor(int64_t quality) {
    return std::clamp(float(quality) / 100.0f, 0.1f, 5.0f);
}

tqc_settings read_tqc_settings(const Config::settings& store) {
    tqc_settings s;
    s.quality_factor = tqc_quality_factor(store.get_int("vyn.codec.tqc.quality"));
    s.chroma_mode = tqc_chroma_mode_from_text(store.get_string("vyn.codec.tqc.mode"));
    return s;
}

uint32_t tqc_chroma_mode_from_text(std::string_view text) {
    if (text == "4:2:0" || text == "4:2:0:4") return tqc_chroma_420;
    if (text == "4:2:2" || text == "4:2:2:4" || text == "4:4:4" || text == "4:4:4:4")
        return tqc_chroma_422;
    return tqc_chroma_auto;
}

uint32_t choose_tqc_fourcc(int32_t width, int32_t height, bool field, bool alpha) {
    if (alpha) return fourcc::TQC7;
    const int64_t pixels = int64_t(width) * (field ? int64_t(height) * 2 : int64_t(height));
    return pixels > 2073600 ? fourcc::TQC0 : fourcc::TQC2;
}

uint32_t remap_tqc_fourcc(const tqc_settings& settings, uint32_t code) {
    const uint32_t d = tavicor_digit(code);
    if (d > 9) return code;
    if (d & 1) return settings.chroma_mode == tqc_chroma_auto ? code : fourcc::TQC7;
    if (d == 0 || d == 2 || d == 4) {
        if (settings.chroma_mode == tqc_chroma_422) return fourcc::TQC2;
        if (settings.chroma_mode == tqc_chroma_420) return fourcc::TQC0;
    }
    return code;
}

bool tqc_header_is_new_format(const uint8_t* picture, int64_t size) {
    return picture != nullptr && size >= 1 && picture[0] > 99;
}

bool tqc_header_mode_bits_set(const uint8_t* picture, int64_t size) {
    return picture != nullptr && size >= 7 && picture[0] >= 100 && (picture[6] & 3) != 0;
}

}  // namespace Processing::VYN::Codecs
