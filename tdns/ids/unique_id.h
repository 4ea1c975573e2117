#pragma once
// 16-byte version-4 identifiers of endpoints, their lowercase 8-4-4-4-12
// text, and the listener ids (63 letters and digits) a server hands out.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vyn::tdns {

class unique_id {
public:
    unique_id() = default;
    // 122 random bits from the system's random source.
    static unique_id generate();
    // The id of a whole-text match of the version-4 pattern, else the nil id.
    static unique_id parse(const std::string& text);
    std::string to_string() const;
    bool is_v4() const { return (bytes[6] & 0xF0) == 0x40 && (bytes[8] & 0xC0) == 0x80; }
    bool operator==(const unique_id& o) const { return bytes == o.bytes; }
    bool operator!=(const unique_id& o) const { return bytes != o.bytes; }
    bool operator<(const unique_id& o) const { return bytes < o.bytes; }

    std::array<uint8_t, 16> bytes{};
};

inline constexpr size_t listener_id_length = 63;
// 63 characters drawn uniformly from letters and digits.
std::string make_listener_id();
// Exactly 63 letters or digits.
bool is_listener_id(const std::string& text);

// Depth-first search of a message for elements of that name (case counts).
unique_id id_from_xml(const char* element, const char* text);
std::vector<unique_id> ids_from_xml(const char* element, const char* text);
// The first such element's text when it is exactly 63 characters, else "".
std::string listener_id_from_xml(const char* element, const char* text);

}  // namespace vyn::tdns
