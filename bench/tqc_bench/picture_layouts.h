#pragma once
// Raw picture layouts that tqc_bench reads and writes, and conversion of test pictures into them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "synthetic_picture.h"

enum class raw_layout { uyvy, uyva, p216, pa16, nv12, yuy2 };

std::optional<raw_layout> parse_raw_layout(const std::string& name);
const char* raw_layout_name(raw_layout layout);
bool raw_layout_has_alpha(raw_layout layout);
// Bytes of one picture stored back to back in a RAW file.
uint64_t raw_picture_bytes(raw_layout layout, uint32_t width, uint32_t height);

// BT.709 studio-range conversion; alpha is a soft diagonal ramp.
std::vector<uint8_t> to_raw_layout(const rgb_picture& picture, raw_layout layout);

// Binary PPM (P6) of the picture, for other tools.
std::string to_ppm(const rgb_picture& picture);
