/*
 * Builds XML command and report texts for camera control and recording, each a single self-closing
 * element. Numbers go through format_string with fixed patterns, while texts given by the caller
 * are joined by hand around xml_escape, because a quote or an ampersand inside them would break
 * the element. The functions keep no state and check no ranges, so a value is written just as it
 * is given and may be built on any thread. Element and attribute names are part of what the other
 * end parses and must not change on one side alone.
 */
#include "core/protocol/device_commands.h"

#include <cmath>

#include "core/text/string_format.h"
#include "core/text/xml_helpers.h"

namespace vyn::protocol {

std::string make_ptz_zoom(float zoom) { return format_string("<qor_ptz_zoom zoom=\"%f\"/>", zoom); }

std::string make_ptz_zoom_speed(float speed) {
    return format_string("<qor_ptz_zoom_speed zoom_speed=\"%f\"/>", speed);
}

std::string make_ptz_pan_tilt(float pan, float tilt) {
    return format_string("<qor_ptz_pan_tilt pan=\"%f\" tilt=\"%f\"/>", pan, tilt);
}

std::string make_ptz_pan_tilt_speed(float pan_speed, float tilt_speed) {
    return format_string("<qor_ptz_pan_tilt_speed pan_speed=\"%f\" tilt_speed=\"%f\"/>", pan_speed, tilt_speed);
}

std::string make_ptz_store_preset(int index) { return format_string("<qor_ptz_store_preset index=\"%d\"/>", index); }

std::string make_ptz_recall_preset(int index, float speed) {
    return format_string("<qor_ptz_recall_preset index=\"%d\" speed=\"%f\"/>", index, speed);
}

// Shares its element name with make_ptz_focus; the mode attribute alone tells a receiver of the
// text which of the two was meant.
std::string make_ptz_auto_focus() { return "<qor_ptz_focus mode=\"auto\"/>"; }

std::string make_ptz_focus(float distance) {
    return format_string("<qor_ptz_focus mode=\"manual\" distance=\"%f\"/>", distance);
}

std::string make_ptz_focus_speed(float speed) {
    return format_string("<qor_ptz_focus_speed mode=\"manual\" distance=\"%f\"/>", speed);
}

std::string make_ptz_white_balance(white_balance mode) {
    // Indexed by the enumerator's value, so the order must follow white_balance: automatic is 0
    // and gives "auto", one_shot is 3 and gives "one_shot". A new enumerator needs its word here
    // at the same place, or the lookup runs past the table.
    static const char* const names[] = {"auto", "indoor", "outdoor", "one_shot"};
    return std::string("<qor_ptz_white_balance mode=\"") + names[int(mode)] + "\"/>";
}

std::string make_ptz_white_balance_manual(float red, float blue) {
    return format_string("<qor_ptz_white_balance mode=\"manual\" red=\"%f\" blue=\"%f\"/>", red, blue);
}

std::string make_ptz_auto_exposure() { return "<qor_ptz_exposure mode=\"auto\"/>"; }

std::string make_ptz_exposure(float value) {
    return format_string("<qor_ptz_exposure mode=\"manual\" value=\"%f\"/>", value);
}

// Extends the one-value overload with gain and shutter under the same manual mode.
std::string make_ptz_exposure(float value, float gain, float shutter) {
    return format_string("<qor_ptz_exposure mode=\"manual\" value=\"%f\" gain=\"%f\" shutter=\"%f\"/>", value, gain,
                         shutter);
}

std::string make_record_start(const char* filename) {
    // A null name is written as an empty attribute, since building a std::string from null is
    // undefined.
    return "<qor_record_start filename=\"" + xml_escape(filename ? filename : "") + "\"/>";
}

std::string make_record_stop() { return "<qor_record_stop/>"; }

std::string make_record_set_level(float level_db) {
    // C lets printf spell this value "-inf" or "-infinity", so the word is fixed here. Only the
    // negative infinity takes this branch.
    if (std::isinf(level_db) && level_db < 0) return "<qor_record_set_level level_dB=\"-inf\"/>";
    return format_string("<qor_record_set_level level_dB=\"%f\"/>", level_db);
}

std::string make_record_started() { return "<qor_record_started/>"; }

std::string make_record_stopped() { return "<qor_record_stopped/>"; }

std::string make_recording(std::int64_t start_timecode, std::int64_t last_timecode, std::int64_t frames) {
    // std::int64_t is long on some platforms and long long on others; the casts make the arguments
    // match %lld on both.
    return format_string("<qor_recording start_timecode=\"%lld\" last_timecode=\"%lld\" num_frames=\"%lld\"/>",
                         static_cast<long long>(start_timecode), static_cast<long long>(last_timecode),
                         static_cast<long long>(frames));
}

std::string make_record_error(const char* error) {
    return "<qor_record_error error=\"" + xml_escape(error ? error : "") + "\"/>";
}

}  // namespace vyn::protocol
