// Recording control at the source: start, stop and level commands, and the
// status the source reports.
#include <cmath>

#include "api/recv_command_send.h"
#include "core/protocol/device_commands.h"

using vyn::api::read_source_state;
using vyn::api::read_source_text;
using vyn::api::send_command;
using vyn::reference::recv::source_status;

namespace {

// A name must stay one line of text: control characters could not be told
// apart from the framing of whatever the source writes the name into.
bool acceptable_file_name(const char* name) {
    // Read as unsigned bytes so that UTF-8 names pass: byte 0xC3 is 195 here but would be -61 as a
    // signed char and fail the < 0x20 test. Tab and line feed are refused, a space is accepted.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p)
        if (*p < 0x20 || *p == 0x7F) return false;
    // An empty name has no byte to refuse and is accepted.
    return true;
}

}  // namespace

extern "C" {

VYN_EXPORT bool VYNlib_recv_recording_is_supported(VYNlib_recv_instance_t instance) {
    return read_source_state(instance, false, [](const source_status& s) { return s.recording_supported; });
}

VYN_EXPORT bool VYNlib_recv_recording_start(VYNlib_recv_instance_t instance, const char* filename_hint) {
    // Null must be tested before the scan, which dereferences the pointer. A refused name is not
    // altered or shortened; nothing is sent.
    if (filename_hint == nullptr || !acceptable_file_name(filename_hint)) return false;
    return send_command(instance, [&] { return vyn::protocol::make_record_start(filename_hint); });
}

VYN_EXPORT bool VYNlib_recv_recording_stop(VYNlib_recv_instance_t instance) {
    return send_command(instance, [] { return vyn::protocol::make_record_stop(); });
}

VYN_EXPORT bool VYNlib_recv_recording_set_audio_level(VYNlib_recv_instance_t instance, float level_dB) {
    // Levels under -80 dB become minus infinity: -80.5 is replaced, while -80 itself stays. A NaN
    // compares false and passes unchanged.
    const float level = level_dB < -80.0f ? -INFINITY : level_dB;
    return send_command(instance, [&] { return vyn::protocol::make_record_set_level(level); });
}

// False also covers a null handle and no active receiver, so it does not prove that the source has
// stopped recording.
VYN_EXPORT bool VYNlib_recv_recording_is_recording(VYNlib_recv_instance_t instance) {
    return read_source_state(instance, false, [](const source_status& s) { return s.recording; });
}

VYN_EXPORT const char* VYNlib_recv_recording_get_filename(VYNlib_recv_instance_t instance) {
    return read_source_text(instance, [](const source_status& s) { return s.recording_filename; });
}

VYN_EXPORT const char* VYNlib_recv_recording_get_error(VYNlib_recv_instance_t instance) {
    return read_source_text(instance, [](const source_status& s) { return s.recording_error; });
}

VYN_EXPORT bool VYNlib_recv_recording_get_times(VYNlib_recv_instance_t instance, VYNlib_recv_recording_time_t* times) {
    if (times == nullptr) return false;
    // times is written only when a status was read, so after a false result it keeps its old
    // contents. Returning true sets success apart from the false used for no status.
    return read_source_state(instance, false, [&](const source_status& s) {
        times->num_frames = s.frame_count;
        times->start_timecode = s.start_timecode;
        times->last_timecode = s.last_timecode;
        return true;
    });
}

}  // extern "C"
