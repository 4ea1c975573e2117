// Keyboard, mouse, touch and clipboard events to the source.
#include "api/recv_command_send.h"

namespace kvm = vyn::reference::recv::kvm;
using vyn::api::send_kvm;
using vyn::reference::recv::source_status;

extern "C" {

// False can mean that the source reports no support, that the handle is null, or that no receiver
// is active.
VYN_EXPORT bool VYNlib_recv_kvm_is_supported(VYNlib_recv_instance_t instance) {
    return vyn::api::read_source_state(instance, false, [](const source_status& s) { return s.kvm; });
}

// The null test comes first, so the two floats are read only from a given array. They are passed
// on without scaling or clamping.
VYN_EXPORT bool VYNlib_recv_kvm_send_mouse_position(VYNlib_recv_instance_t instance, const float posn[2]) {
    return posn != nullptr && send_kvm(instance, kvm::position(posn[0], posn[1]));
}

// Sends the click record alone. The release is a record of its own, sent by
// VYNlib_recv_kvm_send_left_mouse_release; the middle and right buttons work the same way.
VYN_EXPORT bool VYNlib_recv_kvm_send_left_mouse_click(VYNlib_recv_instance_t instance) {
    return send_kvm(instance, kvm::button(kvm::left_click));
}

VYN_EXPORT bool VYNlib_recv_kvm_send_middle_mouse_click(VYNlib_recv_instance_t instance) {
    return send_kvm(instance, kvm::button(kvm::middle_click));
}

VYN_EXPORT bool VYNlib_recv_kvm_send_right_mouse_click(VYNlib_recv_instance_t instance) {
    return send_kvm(instance, kvm::button(kvm::right_click));
}

VYN_EXPORT bool VYNlib_recv_kvm_send_left_mouse_release(VYNlib_recv_instance_t instance) {
    return send_kvm(instance, kvm::button(kvm::left_release));
}

VYN_EXPORT bool VYNlib_recv_kvm_send_middle_mouse_release(VYNlib_recv_instance_t instance) {
    return send_kvm(instance, kvm::button(kvm::middle_release));
}

VYN_EXPORT bool VYNlib_recv_kvm_send_right_mouse_release(VYNlib_recv_instance_t instance) {
    return send_kvm(instance, kvm::button(kvm::right_release));
}

// The amount goes into the record as given; the constant selects the axis.
VYN_EXPORT bool VYNlib_recv_kvm_send_vertical_mouse_wheel(VYNlib_recv_instance_t instance, float no_units) {
    return send_kvm(instance, kvm::wheel(kvm::vertical_wheel, no_units));
}

VYN_EXPORT bool VYNlib_recv_kvm_send_horizontal_mouse_wheel(VYNlib_recv_instance_t instance, float no_units) {
    return send_kvm(instance, kvm::wheel(kvm::horizontal_wheel, no_units));
}

// The flag tells press (true) from release (false); the key number itself is not checked here.
VYN_EXPORT bool VYNlib_recv_kvm_send_keyboard_press(VYNlib_recv_instance_t instance, uint32_t key_sym_value) {
    return send_kvm(instance, kvm::key(key_sym_value, true));
}

VYN_EXPORT bool VYNlib_recv_kvm_send_keyboard_release(VYNlib_recv_instance_t instance, uint32_t key_sym_value) {
    return send_kvm(instance, kvm::key(key_sym_value, false));
}

// Null is refused before the record is built, while an empty string passes this test and is sent
// on.
VYN_EXPORT bool VYNlib_recv_kvm_send_clipboard_contents(VYNlib_recv_instance_t instance, const char* clipboard_contents) {
    return clipboard_contents != nullptr && send_kvm(instance, kvm::clipboard_text(clipboard_contents));
}

VYN_EXPORT bool VYNlib_recv_kvm_send_touch_positions(VYNlib_recv_instance_t instance, int no_posns,
                                                     const float posns[]) {
    // A null array is refused only when points are announced: a count of 2 needs posns, a count of
    // 0 does not.
    if (no_posns >= 1 && posns == nullptr) return false;
    return send_kvm(instance, kvm::touch_points(posns, no_posns));
}

// The end of a touch is a record with zero points, the same one
// VYNlib_recv_kvm_send_touch_positions builds for a count of 0 and a null array.
VYN_EXPORT bool VYNlib_recv_kvm_send_touch_finish(VYNlib_recv_instance_t instance) {
    return send_kvm(instance, kvm::touch_points(nullptr, 0));
}

}  // extern "C"
