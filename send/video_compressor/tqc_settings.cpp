/*
 * Reads quality and chroma mode from a settings store, warning about unusable values, and picks or
 * remaps the FourCC for a picture. The text lookup is shared, so the reader can tell an unknown
 * mode from a plain "auto", which the public conversion merges. The last two functions inspect
 * bytes of a coded picture.
 */
#include "send/video_compressor/tqc_settings.h"

#include <algorithm>
#include <string>

#include "codecs/framework/fourcc.h"
#include "core/settings/setting_warnings.h"
#include "core/settings/settings.h"

namespace Processing::VYN::Codecs {

float tqc_quality_factor(int64_t quality) {
    return std::clamp(float(quality) / 100.0f, 0.1f, 5.0f);
}

namespace {

constexpr int lowest_quality = 10, highest_quality = 500;

// The mode a text names, or -1 when it names none.
int chroma_mode_named(std::string_view text) {
    if (text == "auto") return tqc_chroma_auto;
    if (text == "4:2:0" || text == "4:2:0:4") return tqc_chroma_420;
    if (text == "4:2:2" || text == "4:2:2:4" || text == "4:4:4" || text == "4:4:4:4") return tqc_chroma_422;
    return -1;
}

}  // namespace

tqc_settings read_tqc_settings(const Config::settings& store) {
    tqc_settings s;
    const int quality = store.get_int("vyn.codec.tqc.quality");
    s.quality_factor = tqc_quality_factor(quality);
    // The factor is already clamped, so this check only decides on the warning: a quality of 5
    // gives 0.1 and the text reports 10.
    if (quality < lowest_quality || quality > highest_quality)
        Config::warn_setting_value(store, "vyn.codec.tqc.quality",
                                   std::to_string(quality) + " is outside " + std::to_string(lowest_quality) + " to " +
                                       std::to_string(highest_quality) + "; " +
                                       std::to_string(std::clamp(quality, lowest_quality, highest_quality)) +
                                       " is used");
    const std::string& mode = store.get_string("vyn.codec.tqc.mode");
    s.chroma_mode = tqc_chroma_mode_from_text(mode);
    if (chroma_mode_named(mode) < 0)
        Config::warn_setting_value(store, "vyn.codec.tqc.mode",
                                   "\"" + mode + "\" is not auto, 4:2:0, 4:2:2 or 4:4:4; auto is used");
    return s;
}

uint32_t tqc_chroma_mode_from_text(std::string_view text) {
    const int mode = chroma_mode_named(text);
    return mode < 0 ? tqc_chroma_auto : uint32_t(mode);
}

uint32_t choose_tqc_fourcc(int32_t width, int32_t height, bool field, bool alpha) {
    if (alpha) return fourcc::TQC7;
    // A 1920 x 1080 frame and a 1920 x 540 field both give exactly 2073600, which is not above the
    // limit, so they get TQC2.
    const int64_t pixels = int64_t(width) * (field ? int64_t(height) * 2 : int64_t(height));
    return pixels > 2073600 ? fourcc::TQC0 : fourcc::TQC2;
}

// Under a fixed chroma mode, odd digits become TQC7 and digits 0, 2 and 4 follow the mode; 6, 8
// and codes whose digit is above 9 pass unchanged.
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

// Byte 6 is read, so at least seven bytes are needed, and only a picture in the new format can
// qualify.
bool tqc_header_mode_bits_set(const uint8_t* picture, int64_t size) {
    return picture != nullptr && size >= 7 && picture[0] >= 100 && (picture[6] & 3) != 0;
}

}  // namespace Processing::VYN::Codecs
