/*
 * Builds and reads the small XML elements exchanged over a connection. Reading takes two steps:
 * parse_first_element copies an element and its direct children out of the rapidxml tree, then a
 * read function looks up attributes through element::find and converts them. Optional results keep
 * an absent attribute apart from one that was sent, and the writers leave unset options out, so
 * that difference survives a round trip. Attribute names are spelled separately in writers and
 * readers and have to change together. No state is kept between calls.
 */
#include "core/protocol/vocabulary.h"

#include <cctype>
#include <charconv>
#include <cstring>

#include <rapidxml/rapidxml.hpp>

#include "core/protocol/typed_headers.h"
#include "core/text/string_format.h"
#include "core/text/xml_helpers.h"

namespace vyn::protocol {
namespace {

// True when value is a beginning of word, not the reverse: "Fa" matches "false", "falsey" does
// not, and an empty value matches any word. Only value is folded, so word must be given in lower
// case.
bool starts_without_case(std::string_view word, std::string_view value) {
    if (value.size() > word.size()) return false;
    for (std::size_t i = 0; i < value.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(value[i])) != word[i]) return false;
    return true;
}

template <class T>
std::optional<T> parse_whole(std::string_view text) {
    T v{};
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    // The whole text must be the number. from_chars skips no white space and takes no plus sign,
    // so " 5", "+5" and "5x" all fail, as do a value too large for T and a minus sign for an
    // unsigned T.
    if (ec != std::errc() || p != end || text.empty()) return std::nullopt;
    return v;
}

std::string view_text(const char* p, std::size_t n) { return xml_unescape(std::string(p, n)); }

// Copies names and values into strings, so the result does not depend on the rapidxml document,
// which is gone once parse_first_element returns.
element read_node(const rapidxml::xml_node<char>& node, bool children) {
    element e;
    e.name.assign(node.name(), node.name_size());
    for (auto* a = node.first_attribute(); a; a = a->next_attribute())
        e.attributes.push_back({std::string(a->name(), a->name_size()), view_text(a->value(), a->value_size())});
    // The recursive call passes false, so reading stops one level down and a deeply nested text
    // cannot deepen the recursion.
    if (children)
        for (auto* c = node.first_node(); c; c = c->next_sibling())
            if (c->type() == rapidxml::node_element) e.children.push_back(read_node(*c, false));
    return e;
}

// A missing attribute and one that is not a whole 32-bit number give the same empty result.
std::optional<int> version_number(const element& e, std::string_view name) {
    const std::string* v = e.find(name);
    if (!v) return std::nullopt;
    return parse_int32(*v);
}

// Empty only when the attribute is missing; any value that is present counts as true or false by
// truth_value.
std::optional<bool> truth_of(const element& e, std::string_view name) {
    const std::string* v = e.find(name);
    if (!v) return std::nullopt;
    return truth_value(*v);
}

// A transport's (port, id) pair: present when both attributes are; 0, 0
// when either does not parse.
void read_pair(const element& e, const std::string& port_name, const std::string& id_name, bool& present,
               std::uint16_t& port, std::uint32_t& id) {
    const std::string* p = e.find(port_name);
    const std::string* i = e.find(id_name);
    if (!p || !i) return;
    present = true;
    port = parse_port(*p);
    auto parsed_id = parse_uint32(*i);
    id = parsed_id ? *parsed_id : 0;
    // A half-valid pair is cleared as a whole: port 70000 with id 12 ends as 0, 0, while present
    // stays true and still records that the peer sent the pair.
    if (port == 0 || id == 0) port = 0, id = 0;
}

// The prefix is the stream kind, so "video" looks up names such as video_unicast_port_v2.
// put_transport writes the same names.
transport_request read_transport(const element& e, const std::string& prefix) {
    transport_request t;
    t.multicast = truth_of(e, prefix + "_multicast_v2");
    read_pair(e, prefix + "_unicast_port_v2", prefix + "_unicast_id_v2", t.unicast_present, t.unicast_port,
              t.unicast_id);
    if (const std::string* p = e.find(prefix + "_tcp_port_v1")) {
        t.tcp_present = true;
        t.tcp_port = parse_port(*p);
    }
    read_pair(e, prefix + "_quic_port_v1", prefix + "_quic_id_v1", t.quic_present, t.quic_port, t.quic_id);
    return t;
}

// The leading space separates the attribute from whatever is already in out, so callers append
// without adding one.
void put_truth(std::string& out, const char* name, const std::optional<bool>& v) {
    if (v) out += format_string(" %s=\"%s\"", name, truth_text(*v));
}

void put_transport(std::string& out, const std::string& prefix, const transport_request& t) {
    put_truth(out, (prefix + "_multicast_v2").c_str(), t.multicast);
    // The present flag decides, not the values, so a present pair of zeros is written out as
    // zeros.
    if (t.unicast_present)
        out += format_string(" %s_unicast_port_v2=\"%u\" %s_unicast_id_v2=\"%u\"", prefix.c_str(),
                             unsigned(t.unicast_port), prefix.c_str(), unsigned(t.unicast_id));
    if (t.tcp_present) out += format_string(" %s_tcp_port_v1=\"%u\"", prefix.c_str(), unsigned(t.tcp_port));
    if (t.quic_present)
        out += format_string(" %s_quic_port_v1=\"%u\" %s_quic_id_v1=\"%u\"", prefix.c_str(), unsigned(t.quic_port),
                             prefix.c_str(), unsigned(t.quic_id));
}

std::string escaped(const char* text) { return xml_escape(text ? text : ""); }

}  // namespace

// Anything that is not a beginning of "false" is true: "F" and the empty text are false, while "0"
// and "no" are true.
bool truth_value(std::string_view value) { return !starts_without_case("false", value); }

const char* truth_text(bool value) { return value ? "true" : "false"; }

// Beginnings count here too, so "h" gives 1 and "Lo" gives 0. An empty value matches "high" first
// and gives 1; "medium" gives nothing.
std::optional<int> quality_value(std::string_view value) {
    if (starts_without_case("high", value)) return 1;
    if (starts_without_case("low", value)) return 0;
    return std::nullopt;
}

std::optional<std::int32_t> parse_int32(std::string_view t) { return parse_whole<std::int32_t>(t); }
std::optional<std::int64_t> parse_int64(std::string_view t) { return parse_whole<std::int64_t>(t); }
std::optional<std::uint32_t> parse_uint32(std::string_view t) { return parse_whole<std::uint32_t>(t); }
std::optional<std::uint64_t> parse_uint64(std::string_view t) { return parse_whole<std::uint64_t>(t); }

// Parsing as a 32-bit number first lets 70000 be seen as out of range instead of wrapping to a
// 16-bit value. 0 stands for no usable port.
std::uint16_t parse_port(std::string_view text) {
    auto v = parse_int32(text);
    return v && *v >= 1 && *v <= 65535 ? std::uint16_t(*v) : 0;
}

// Packs up to four dotted parts into one comparable number, two decimal digits for each part after
// the first: "5.6.1" gives 5000000 + 60000 + 100 = 5060100. Missing parts count as 0, and parsing
// stops at the first thing that does not fit, keeping what was gathered so far.
std::uint32_t sdk_number(std::string_view text) {
    static constexpr std::uint32_t scale[4] = {1000000, 10000, 100, 1};
    std::uint32_t number = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    for (int part = 0; part < 4 && p < end; ++part) {
        if (*p == '+') ++p;  // strtol's sign; from_chars knows only '-'
        long value = 0;
        auto [next, ec] = std::from_chars(p, end, value);
        if (ec == std::errc::result_out_of_range) break;
        if (ec != std::errc()) break;
        // Limiting a part to 0..99 keeps it from spilling into the one above: "6.250" gives
        // 6990000, still below version 7. The largest total, 99999999, fits in 32 bits.
        number += std::uint32_t(value < 0 ? 0 : value > 99 ? 99 : value) * scale[part];
        p = next;
        // Only a dot leads on to another part, so "5.6-beta" ends after the 6 as 5060000.
        if (p == end || *p != '.') break;
        ++p;
    }
    return number;
}

// The first of several equal names wins. The pointer refers into this element and is valid only
// while its attributes stay unchanged.
const std::string* element::find(std::string_view attribute_name) const {
    for (const auto& a : attributes)
        if (a.name == attribute_name) return &a.value;
    return nullptr;
}

std::optional<element> parse_first_element(const char* text) {
    rapidxml::xml_document<char> doc;
    if (!xml_parse_text(text, doc)) return std::nullopt;
    // Steps over nodes that are not elements, such as comments, and ignores whatever follows the
    // first element.
    for (auto* n = doc.first_node(); n; n = n->next_sibling())
        if (n->type() == rapidxml::node_element) return read_node(*n, true);
    return std::nullopt;
}

std::string make_version_text(int text, int video, int audio, const char* sdk, const char* platform) {
    return format_string("<vyn_version text=\"%d\" video=\"%d\" audio=\"%d\" sdk=\"%s\" platform=\"%s\"/>", text,
                         video, audio, sdk, platform);
}

std::string make_own_version_text() {
    return make_version_text(current_metadata_version, current_video_version, current_audio_version,
                             sdk_version_text, platform_word);
}

std::optional<version_element> read_version(const element& e) {
    // The name is checked here, so a caller may pass any element; one with the right name is
    // accepted even when it has no attributes.
    if (e.name != "vyn_version") return std::nullopt;
    version_element v;
    v.text = version_number(e, "text");
    v.video = version_number(e, "video");
    v.audio = version_number(e, "audio");
    if (const std::string* s = e.find("sdk")) v.sdk = *s;
    if (const std::string* s = e.find("platform")) v.platform = *s;
    return v;
}

std::string make_identify_text(const char* name) { return "<vyn_identify name=\"" + escaped(name) + "\"/>"; }

std::string make_capabilities_text(const std::string& web_control) {
    return "<vyn_capabilities web_control=\"" + xml_escape(web_control) + "\"/>";
}

std::string make_failover_text(const char* name, const char* ip) {
    return "<vyn_failover name=\"" + escaped(name) + "\" ip=\"" + escaped(ip) + "\"/>";
}

std::string make_tally_echo_text(bool on_program, bool on_preview) {
    return format_string("<vyn_tally_echo on_program=\"%s\" on_preview=\"%s\"/>", truth_text(on_program),
                         truth_text(on_preview));
}

std::string make_routing_text(const char* name, const char* ip) {
    // Two null pointers give the bare element. If just one is null, both attributes are written
    // and that one is empty.
    if (!name && !ip) return "<vyn_routing/>";
    return "<vyn_routing name=\"" + escaped(name) + "\" ip=\"" + escaped(ip) + "\" version=\"embedded_v4\"/>";
}

std::string make_multicast_text(const std::array<multicast_stream, 3>& s) {
    std::string out = "<vyn_multicast_v2>";
    for (const auto& m : s)
        out += "<stream type=\"" + m.type + "\" address=\"" + m.address + "\" id=\"" + m.id + "\"/>";
    return out + "</vyn_multicast_v2>";
}

// An element of another name gives an empty list. Children lacking type, address or id are skipped
// without spoiling the rest, and the values stay unparsed texts.
std::vector<multicast_stream> read_multicast(const element& e) {
    std::vector<multicast_stream> out;
    if (e.name != "vyn_multicast_v2") return out;
    for (const auto& c : e.children) {
        if (c.name != "stream") continue;
        const std::string* type = c.find("type");
        const std::string* address = c.find("address");
        const std::string* id = c.find("id");
        if (type && address && id) out.push_back({*type, *address, *id});
    }
    return out;
}

// Does not look at the element's name, nor do read_video and read_enabled_streams; the caller has
// to pick the reader by e.name.
tally_element read_tally(const element& e) { return {truth_of(e, "on_program"), truth_of(e, "on_preview")}; }

std::string make_tally_text(bool on_program, bool on_preview) {
    return format_string("<vyn_tally on_program=\"%s\" on_preview=\"%s\"/>", truth_text(on_program),
                         truth_text(on_preview));
}

std::string make_quality_text(bool high, std::uint64_t quality_timestamp) {
    return format_string("<vyn_video quality=\"%s\" quality_timestamp=\"%llu\"/>", high ? "high" : "low",
                         static_cast<unsigned long long>(quality_timestamp));
}

std::string make_keyframe_request_text() { return "<vyn_video request_keyframe=\"true\"/>"; }

// Needs no escaping, since the base64 alphabet has no character that is special in an attribute.
std::string make_kvm_text(const std::string& base64) { return "<vyn_kvm u=\"" + base64 + "\"/>"; }

video_element read_video(const element& e) {
    video_element v;
    if (const std::string* q = e.find("quality")) v.quality = quality_value(*q);
    if (const std::string* t = e.find("quality_timestamp")) v.quality_timestamp = parse_int64(*t);
    // Presence alone makes the request; the value is not read.
    v.request_keyframe = e.find("request_keyframe") != nullptr;
    return v;
}

// Opens without a trailing space because each helper puts one before its attribute. With nothing
// set, the result is a bare element.
std::string make_enabled_streams_text(const enabled_streams_element& e) {
    std::string out = "<vyn_enabled_streams";
    put_truth(out, "video", e.video);
    put_truth(out, "audio", e.audio);
    put_truth(out, "text", e.text);
    put_truth(out, "tqc_skip_block", e.skip_block);
    put_truth(out, "tqc_short_dc", e.short_dc);
    put_transport(out, "video", e.video_transport);
    put_transport(out, "audio", e.audio_transport);
    return out + "/>";
}

// Mirrors make_enabled_streams_text name for name; an attribute the peer left out stays unset
// instead of turning into false.
enabled_streams_element read_enabled_streams(const element& e) {
    enabled_streams_element s;
    s.video = truth_of(e, "video");
    s.audio = truth_of(e, "audio");
    s.text = truth_of(e, "text");
    s.skip_block = truth_of(e, "tqc_skip_block");
    s.short_dc = truth_of(e, "tqc_short_dc");
    s.video_transport = read_transport(e, "video");
    s.audio_transport = read_transport(e, "audio");
    return s;
}

}  // namespace vyn::protocol
