/*
 * Inverts the alphabet into a 256-entry table, built on the first lookup, so that each decoded
 * character costs one array read.
 */
#include "core/encoding/base64_alphabet.h"

#include <array>

namespace vyn::encoding {

namespace {

std::array<int8_t, 256> build_table() {
    std::array<int8_t, 256> table;
    table.fill(-1);
    // Stops at 64 to leave out the string's terminating zero, which must stay -1 because
    // base64_decode ends on it.
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(base64_alphabet[i])] = static_cast<int8_t>(i);
    return table;
}

}  // namespace

int base64_value(unsigned char c) {
    static const std::array<int8_t, 256> decode_table = build_table();
    return decode_table[c];
}

}  // namespace vyn::encoding
