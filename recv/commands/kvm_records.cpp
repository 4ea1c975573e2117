/*
 * Builds each event by starting a record with its opcode and appending the payload, with numbers
 * stored little-endian whatever the machine's byte order. text_of then wraps a finished record for
 * sending.
 */
#include "recv/commands/kvm_records.h"

#include <cstring>

#include "core/bytes/little_endian.h"
#include "core/encoding/base64.h"

namespace vyn::reference::recv::kvm {

namespace {

void put_f32(record& r, float v) {
    std::uint32_t bits;
    // Copies the float's bit pattern rather than converting its value: 1.0 becomes the bytes 00 00
    // 80 3F.
    std::memcpy(&bits, &v, 4);
    const std::size_t at = r.size();
    r.resize(at + 4);
    vyn::bytes::store_le32(r.data() + at, bits);
}

void put_u32(record& r, std::uint32_t v) {
    const std::size_t at = r.size();
    r.resize(at + 4);
    vyn::bytes::store_le32(r.data() + at, v);
}

}  // namespace

// Braces make a record of one byte holding the opcode; parentheses would make one of op zero
// bytes.
record button(opcode op) { return record{op}; }

record position(float x, float y) {
    record r{mouse_position};
    r.reserve(10);
    put_f32(r, x);
    put_f32(r, y);
    r.push_back(1);
    return r;
}

record wheel(opcode op, float amount) {
    record r{op};
    put_f32(r, amount);
    return r;
}

record key(std::uint32_t code, bool pressed) {
    record r{keyboard};
    put_u32(r, code);
    put_u32(r, pressed ? 1 : 0);
    return r;
}

record clipboard_text(const char* text) {
    const std::size_t length = std::strlen(text);
    record r{clipboard};
    r.reserve(length + 6);
    put_u32(r, 0);
    // Copies the terminating zero too: "hi" gives 1 + 4 + 3 = 8 bytes.
    r.insert(r.end(), text, text + length + 1);
    return r;
}

record touch_points(const float* xy, int count) {
    record r{touch, 0, 0};
    if (count < 1) return r;
    // Three leading bytes plus two floats per point, so two points take 19 bytes.
    r.reserve(3 + 8 * std::size_t(count));
    for (int i = 0; i < count; ++i) {
        put_f32(r, xy[2 * i]);
        put_f32(r, xy[2 * i + 1]);
    }
    return r;
}

std::string text_of(const record& r) { return "<vyn_kvm u=\"" + base64_encode(r) + "\"/>"; }

}  // namespace vyn::reference::recv::kvm
