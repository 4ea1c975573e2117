#pragma once
// Camera (PTZ) and recording commands that a receiver sends to a sender, and
// the recording reports that come back. The sender passes them to its
// application untouched; these build the texts as both ends expect them.
#include <cstdint>
#include <string>

namespace vyn::protocol {

std::string make_ptz_zoom(float zoom);
std::string make_ptz_zoom_speed(float speed);
std::string make_ptz_pan_tilt(float pan, float tilt);
std::string make_ptz_pan_tilt_speed(float pan_speed, float tilt_speed);
std::string make_ptz_store_preset(int index);
std::string make_ptz_recall_preset(int index, float speed);
std::string make_ptz_auto_focus();
std::string make_ptz_focus(float distance);
std::string make_ptz_focus_speed(float speed);

enum class white_balance { automatic, indoor, outdoor, one_shot };
std::string make_ptz_white_balance(white_balance mode);
std::string make_ptz_white_balance_manual(float red, float blue);
std::string make_ptz_auto_exposure();
std::string make_ptz_exposure(float value);
std::string make_ptz_exposure(float value, float gain, float shutter);

// The file name is escaped, so any name gives one well-formed element.
std::string make_record_start(const char* filename);
std::string make_record_stop();
// A level of minus infinity is written "-inf".
std::string make_record_set_level(float level_db);

std::string make_record_started();
std::string make_record_stopped();
std::string make_recording(std::int64_t start_timecode, std::int64_t last_timecode, std::int64_t frames);
std::string make_record_error(const char* error);

}  // namespace vyn::protocol
