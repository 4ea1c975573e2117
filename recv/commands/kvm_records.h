#pragma once
// Keyboard, mouse, touch and clipboard events as the sender reads them: one
// opcode byte and a little-endian payload, carried Base64-encoded in a
// "<vyn_kvm u=\"...\"/>" text.
#include <cstdint>
#include <string>
#include <vector>

namespace vyn::reference::recv::kvm {

enum opcode : std::uint8_t {
    mouse_position = 3,
    left_click = 4,
    middle_click = 5,
    right_click = 6,
    left_release = 7,
    middle_release = 8,
    right_release = 9,
    vertical_wheel = 10,
    horizontal_wheel = 11,
    keyboard = 12,
    clipboard = 13,
    touch = 14,
};

using record = std::vector<std::uint8_t>;

record button(opcode op);
record position(float x, float y);
record wheel(opcode op, float amount);
record key(std::uint32_t code, bool pressed);
// The text with its terminating zero byte.
record clipboard_text(const char* text);
// Fewer than one point gives the end of touching.
record touch_points(const float* xy, int count);

std::string text_of(const record& r);

}  // namespace vyn::reference::recv::kvm
