// Camera control exports: one command text each, and the capability query.
#include "api/recv_command_send.h"
#include "core/protocol/device_commands.h"

namespace p = vyn::protocol;
using vyn::api::send_command;
using vyn::reference::recv::source_status;

extern "C" {

// The false passed in is the answer for a null handle or no active receiver; otherwise the
// source's own flag is returned.
VYN_EXPORT bool VYNlib_recv_ptz_is_supported(VYNlib_recv_instance_t instance) {
    return vyn::api::read_source_state(instance, false, [](const source_status& s) { return s.ptz; });
}

// The text is built inside the lambda because send_command runs it under the C locale; built
// before the call, 0.5 could be printed with a decimal comma. The lambda runs before send_command
// returns, so capturing the arguments by reference is sound, and a null handle returns before
// anything is built. The other commands here follow the same pattern.
VYN_EXPORT bool VYNlib_recv_ptz_zoom(VYNlib_recv_instance_t instance, float zoom) {
    return send_command(instance, [&] { return p::make_ptz_zoom(zoom); });
}

VYN_EXPORT bool VYNlib_recv_ptz_zoom_speed(VYNlib_recv_instance_t instance, float speed) {
    return send_command(instance, [&] { return p::make_ptz_zoom_speed(speed); });
}

// Both axes travel in one text, so one call sets them together. Neither value is checked for range
// here.
VYN_EXPORT bool VYNlib_recv_ptz_pan_tilt(VYNlib_recv_instance_t instance, float pan, float tilt) {
    return send_command(instance, [&] { return p::make_ptz_pan_tilt(pan, tilt); });
}

VYN_EXPORT bool VYNlib_recv_ptz_pan_tilt_speed(VYNlib_recv_instance_t instance, float pan_speed, float tilt_speed) {
    return send_command(instance, [&] { return p::make_ptz_pan_tilt_speed(pan_speed, tilt_speed); });
}

// The preset number is not range-checked here; a true result speaks of the sending, not of what
// the camera did with it.
VYN_EXPORT bool VYNlib_recv_ptz_store_preset(VYNlib_recv_instance_t instance, int preset) {
    return send_command(instance, [&] { return p::make_ptz_store_preset(preset); });
}

VYN_EXPORT bool VYNlib_recv_ptz_recall_preset(VYNlib_recv_instance_t instance, int preset, float speed) {
    return send_command(instance, [&] { return p::make_ptz_recall_preset(preset, speed); });
}

VYN_EXPORT bool VYNlib_recv_ptz_auto_focus(VYNlib_recv_instance_t instance) {
    return send_command(instance, [] { return p::make_ptz_auto_focus(); });
}

VYN_EXPORT bool VYNlib_recv_ptz_focus(VYNlib_recv_instance_t instance, float distance) {
    return send_command(instance, [&] { return p::make_ptz_focus(distance); });
}

VYN_EXPORT bool VYNlib_recv_ptz_focus_speed(VYNlib_recv_instance_t instance, float speed) {
    return send_command(instance, [&] { return p::make_ptz_focus_speed(speed); });
}

// The automatic, indoor, outdoor and one-shot modes share one builder and differ in the enumerator
// alone. Manual mode has its own builder, because it carries two numbers.
VYN_EXPORT bool VYNlib_recv_ptz_white_balance_auto(VYNlib_recv_instance_t instance) {
    return send_command(instance, [] { return p::make_ptz_white_balance(p::white_balance::automatic); });
}

VYN_EXPORT bool VYNlib_recv_ptz_white_balance_indoor(VYNlib_recv_instance_t instance) {
    return send_command(instance, [] { return p::make_ptz_white_balance(p::white_balance::indoor); });
}

VYN_EXPORT bool VYNlib_recv_ptz_white_balance_outdoor(VYNlib_recv_instance_t instance) {
    return send_command(instance, [] { return p::make_ptz_white_balance(p::white_balance::outdoor); });
}

VYN_EXPORT bool VYNlib_recv_ptz_white_balance_oneshot(VYNlib_recv_instance_t instance) {
    return send_command(instance, [] { return p::make_ptz_white_balance(p::white_balance::one_shot); });
}

VYN_EXPORT bool VYNlib_recv_ptz_white_balance_manual(VYNlib_recv_instance_t instance, float red, float blue) {
    return send_command(instance, [&] { return p::make_ptz_white_balance_manual(red, blue); });
}

VYN_EXPORT bool VYNlib_recv_ptz_exposure_auto(VYNlib_recv_instance_t instance) {
    return send_command(instance, [] { return p::make_ptz_auto_exposure(); });
}

// Calls make_ptz_exposure with the value alone; the v2 export below calls it with gain and shutter
// as well.
VYN_EXPORT bool VYNlib_recv_ptz_exposure_manual(VYNlib_recv_instance_t instance, float value) {
    return send_command(instance, [&] { return p::make_ptz_exposure(value); });
}

VYN_EXPORT bool VYNlib_recv_ptz_exposure_manual_v2(VYNlib_recv_instance_t instance, float value, float gain,
                                                   float shutter) {
    return send_command(instance, [&] { return p::make_ptz_exposure(value, gain, shutter); });
}

// The receiver string is made while the status it comes from still exists inside
// read_source_state. The caller owns the result and has to release it while the handle is still
// alive, since the free call takes that handle.
VYN_EXPORT const char* VYNlib_recv_get_web_control(VYNlib_recv_instance_t instance) {
    return vyn::api::read_source_text(instance, [](const source_status& s) { return s.web_control; });
}

}  // extern "C"
