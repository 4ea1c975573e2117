#pragma once
// The metadata elements a sender and its receivers exchange on the TCP
// connection: builders that print each element as the other end expects it,
// and readers that take a received text apart. Readers never trust the text:
// numbers that do not parse, ports outside 1..65535 and ids that are not
// 32-bit unsigned numbers come back as "absent" or 0 as each reader says.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::protocol {

// What this build writes in the platform attribute of its version element.
inline constexpr const char* platform_word = "LINUX";
inline constexpr const char* sdk_version_text = "6.3.0.2";

// --- Values --------------------------------------------------------------

// False when the value, compared without regard to case over its own
// length, is a start of "false" ("f", "FALSE" and the empty value among
// them); true otherwise.
bool truth_value(std::string_view value);
const char* truth_text(bool value);
// 1 for a start of "high", else 0 for a start of "low" (case ignored).
std::optional<int> quality_value(std::string_view value);
// Whole-text decimal numbers; nothing on any other character or overflow.
std::optional<std::int32_t> parse_int32(std::string_view text);
std::optional<std::int64_t> parse_int64(std::string_view text);
std::optional<std::uint32_t> parse_uint32(std::string_view text);
std::optional<std::uint64_t> parse_uint64(std::string_view text);
// A port in 1..65535, else 0.
std::uint16_t parse_port(std::string_view text);
// "a.b.c.d" as a·1000000 + b·10000 + c·100 + d, parts clamped to 0..99.
std::uint32_t sdk_number(std::string_view text);

// --- Taking a text apart -------------------------------------------------

struct attribute {
    std::string name;
    std::string value;  // entities translated
};

struct element {
    std::string name;
    std::vector<attribute> attributes;
    std::vector<element> children;

    const std::string* find(std::string_view attribute_name) const;
};

// The first element of a NUL-terminated text, with its attributes and its
// children (deeper levels are not kept). Nothing when the text is not XML.
std::optional<element> parse_first_element(const char* text);

// --- Sender to receiver --------------------------------------------------

struct version_element {
    std::optional<int> text, video, audio;  // absent, or present and a number
    std::optional<std::string> sdk;
    std::optional<std::string> platform;
};
std::string make_version_text(int text, int video, int audio, const char* sdk, const char* platform);
// This library's own versions, sdk text and platform word.
std::string make_own_version_text();
std::optional<version_element> read_version(const element& e);

std::string make_identify_text(const char* name);
std::string make_capabilities_text(const std::string& web_control);
std::string make_failover_text(const char* name, const char* ip);
std::string make_tally_echo_text(bool on_program, bool on_preview);
// With a null name and ip, the empty form that clears the routing.
std::string make_routing_text(const char* name, const char* ip);

struct multicast_stream {
    std::string type;     // "vmclq" proxy video, "vmchq" full video, "amc" audio
    std::string address;  // "a.b.c.d:port"
    std::string id;       // decimal stream id
};
inline constexpr const char* multicast_type_proxy = "vmclq";
inline constexpr const char* multicast_type_full = "vmchq";
inline constexpr const char* multicast_type_audio = "amc";
// Proxy video, full video, audio, in that order.
std::string make_multicast_text(const std::array<multicast_stream, 3>& streams);
std::vector<multicast_stream> read_multicast(const element& e);

struct tally_element {
    std::optional<bool> on_program, on_preview;
};
// Reads vyn_tally and vyn_tally_echo alike.
tally_element read_tally(const element& e);

// --- Receiver to sender --------------------------------------------------

std::string make_tally_text(bool on_program, bool on_preview);
std::string make_quality_text(bool high, std::uint64_t quality_timestamp);
std::string make_keyframe_request_text();
std::string make_kvm_text(const std::string& base64);

struct video_element {
    std::optional<int> quality;                   // 1 full, 0 proxy
    std::optional<std::int64_t> quality_timestamp;
    bool request_keyframe = false;                // any value counts
};
video_element read_video(const element& e);

// One stream's transport choice in vyn_enabled_streams.
struct transport_request {
    std::optional<bool> multicast;
    // UDP unicast and QUIC need a port and an id; each pair is present when
    // both attributes are, and then 0, 0 when either does not parse.
    bool unicast_present = false;
    std::uint16_t unicast_port = 0;
    std::uint32_t unicast_id = 0;
    bool tcp_present = false;
    std::uint16_t tcp_port = 0;
    bool quic_present = false;
    std::uint16_t quic_port = 0;
    std::uint32_t quic_id = 0;
};

struct enabled_streams_element {
    std::optional<bool> video, audio, text;
    std::optional<bool> skip_block, short_dc;
    transport_request video_transport, audio_transport;
};
// Writes the attributes that are set, in the receivers' order.
std::string make_enabled_streams_text(const enabled_streams_element& e);
enabled_streams_element read_enabled_streams(const element& e);

}  // namespace vyn::protocol
