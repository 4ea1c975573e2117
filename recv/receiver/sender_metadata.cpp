/*
 * Sorts the metadata texts a sender puts in the stream into those that update the receiver's own
 * state and those handed on as frames. handle_sender_metadata unpacks a message, and handle_text
 * picks a reader by the text's opening characters. The take_ methods, the getters and status()
 * fetch the stored results later. lock_ guards the strings and the status values are atomics, but
 * the routing, failover and multicast records have neither, so take_ calls belong on the thread
 * that runs handle_text.
 */
#include "recv/receiver/sender_metadata.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/bytes/little_endian.h"
#include "core/messages/stream_buffer.h"
#include "core/net/address_parse.h"
#include "core/text/metadata_classify.h"
#include "core/text/xml_helpers.h"

namespace vyn::reference::recv {

namespace {

using node = rapidxml::xml_node<char>;

bool starts_with(const char* text, std::size_t size, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    return size >= n && std::memcmp(text, prefix, n) == 0;
}

// The root element of a fully parsed copy of the text (entities resolved).
struct parsed {
    // RapidXML nodes point into the characters they were parsed from, so the copy lives beside the
    // document and is declared first, to be destroyed last.
    std::string text;
    rapidxml::xml_document<char> document;
    const node* root = nullptr;
    parsed(const std::string& t, const char* name) : text(t) {
        if (!xml_parse_string(text, document, false)) return;
        const node* first = document.first_node();
        if (first != nullptr && first->name_size() == std::strlen(name) &&
            std::memcmp(first->name(), name, first->name_size()) == 0)
            root = first;
    }
};

// A missing attribute and an empty one both give an empty string; only `present` tells them apart,
// which read_version needs.
std::string attribute(const node* n, const char* name, bool* present = nullptr) {
    const auto* a = n->first_attribute(name);
    if (present != nullptr) *present = a != nullptr;
    return a == nullptr ? std::string() : std::string(a->value(), a->value_size());
}

bool attribute_true(const node* n, const char* name) {
    return strcasecmp(attribute(n, name).c_str(), "true") == 0;
}

// strtoll reports overflow only through errno, so it is cleared first. It stops at the first
// character it cannot use, so "12x" leaves `end` on the x and fails. `out` is written on success
// only.
bool read_i64(const std::string& text, std::int64_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != 0) return false;
    out = v;
    return true;
}

// strtoull accepts a minus sign and wraps the value round, so a leading one is refused before the
// call. 4294967295 is the largest value taken; 4294967296 fails the range test.
bool read_u32(const std::string& text, std::uint32_t& out) {
    if (text.empty() || text[0] == '-') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != 0 || v > 0xFFFFFFFFull) return false;
    out = std::uint32_t(v);
    return true;
}

// Name and address of a routing or failover element, read by the XML parser
// so that values are unescaped and attributes are matched whole.
bool read_target(const std::string& text, const char* element, std::string& name, std::string& ip) {
    parsed p(text, element);
    if (p.root == nullptr) return false;
    name = attribute(p.root, "name");
    ip = attribute(p.root, "ip");
    return !name.empty() || !ip.empty();
}

}  // namespace

bool sender_metadata::handle_sender_metadata(const stream_buffer& message, VYNlib_metadata_frame_t& frame,
                                             bool routed, bool& forward) {
    std::int64_t timecode = 0;
    if (message.type_header_size() >= 8) timecode = std::int64_t(vyn::bytes::load_le64(message.type_header()));
    return handle_text(reinterpret_cast<const char*>(message.segment_data(0)), message.segment_size(0), timecode,
                       frame, routed, forward);
}

bool sender_metadata::handle_text(const char* payload, std::size_t size, std::int64_t timecode,
                                  VYNlib_metadata_frame_t& frame, bool routed, bool& forward) {
    // Only a text that ends with its NUL is read at all.
    if (payload == nullptr || size == 0 || payload[size - 1] != 0) return false;
    const std::string text(payload, std::strlen(payload));
    if (size >= 5 && starts_with(payload, size, "<vyn_")) {
        const char* rest = payload + 5;
        const std::size_t left = size - 5;
        // Capabilities are read and then go on to the internal test below. Multicast and version
        // texts stop here once their reader accepts them; a rejected one goes on like other texts.
        if (starts_with(rest, left, "capabilities")) {
            read_capabilities(text);
        } else if (starts_with(rest, left, "close")) {
            return false;
        } else if (starts_with(rest, left, "multicast_v2")) {
            if (read_multicast(text)) return false;
        } else if (starts_with(rest, left, "version")) {
            if (read_version(text)) return false;
        } else if (starts_with(rest, left, "routing")) {
            if (routing_hops_ >= 1) read_routing(text);
            return false;
        } else if (starts_with(rest, left, "failover")) {
            if (routing_hops_ >= 1) read_failover(text);
            return false;
        }
    } else if (starts_with(payload, size, "<qor_record")) {
        read_recording(text);
    }
    if (is_internal_metadata_recv(payload)) return false;
    // The frame gets its own buffer from new[], to be released with delete[], and its length
    // counts the closing NUL: "<a/>" gives 5.
    char* copy = new char[size];
    std::memcpy(copy, payload, size);
    frame.length = int(size);
    frame.timecode = timecode;
    frame.data = copy;
    // `forward` is set here but cleared nowhere, so the caller has to start it as false. The
    // earlier returns leave the frame untouched.
    if (routed) {
        forward = true;
        return false;
    }
    return true;
}

// Replaces the whole set: an attribute left out turns its flag off or empties web_control_.
// status_changed_ goes up last, so a thread that sees it also finds the new values.
void sender_metadata::read_capabilities(const std::string& text) {
    parsed p(text, "vyn_capabilities");
    if (p.root == nullptr) return;
    std::lock_guard<std::mutex> hold(lock_);
    recording_ = attribute_true(p.root, "qor_record");
    ptz_ = attribute_true(p.root, "qor_ptz");
    kvm_ = attribute_true(p.root, "qor_kvm");
    web_control_ = attribute(p.root, "web_control");
    status_changed_ = true;
}

// Returns true once the root element matches, even if no stream in it is usable. A kind of stream
// that is not listed keeps its earlier record.
bool sender_metadata::read_multicast(const std::string& text) {
    parsed p(text, "vyn_multicast_v2");
    if (p.root == nullptr) return false;
    for (const node* s = p.root->first_node("stream"); s != nullptr; s = s->next_sibling("stream")) {
        const std::string type = attribute(s, "type"), address = attribute(s, "address"), id = attribute(s, "id");
        if (type.empty() || address.empty() || id.empty()) continue;
        int slot;
        if (strcasecmp(type.c_str(), "vmclq") == 0) slot = 0;
        else if (strcasecmp(type.c_str(), "vmchq") == 0) slot = 1;
        else if (strcasecmp(type.c_str(), "amc") == 0) slot = 2;
        else continue;
        // Starts out empty and stays so if the id is no 32-bit number, which clears the slot. An
        // address that parse_host_port cannot read keeps its text, with ipv4 and port 0.
        multicast_stream record;
        std::uint32_t value = 0;
        if (read_u32(id, value)) {
            record.address_text = address;
            record.id = value;
            record.id_text = id;
            std::uint32_t ipv4 = 0;
            std::uint16_t port = 0;
            if (parse_host_port(address, ipv4, port)) {
                record.ipv4 = ipv4;
                record.port = port;
            }
        }
        // A repeated announcement must not raise the flag again. The comparison leaves out
        // id_text, so ids "7" and "07" count as equal.
        if (!(record == multicast_[slot])) {
            multicast_[slot] = record;
            multicast_changed_ = true;
        }
    }
    return true;
}

bool sender_metadata::read_version(const std::string& text) {
    parsed p(text, "vyn_version");
    if (p.root == nullptr) return false;
    bool present = false;
    const std::string value = attribute(p.root, "text", &present);
    if (!present) return false;
    std::int64_t v = 0;
    std::lock_guard<std::mutex> hold(lock_);
    // An unusable number keeps the former version but still consumes the text: "3000000000" fits
    // 64 bits but exceeds INT32_MAX, so it is ignored.
    if (read_i64(value, v) && v >= INT32_MIN && v <= INT32_MAX) text_version_ = int(v);
    return true;
}

void sender_metadata::read_routing(const std::string& text) {
    std::string name, ip;
    if (read_target(text, "vyn_routing", name, ip)) {
        // A match on either name or address counts as the target already held, so nothing is
        // raised.
        if ((!name.empty() && name == routing_.name) || (!ip.empty() && ip == routing_.address)) return;
        route_target t{name, ip, 0, 0};
        if (!parse_host_port(ip, t.ipv4, t.port)) t.ipv4 = 0, t.port = 0;
        routing_ = t;
        routing_changed_ = true;
    } else if (!routing_.name.empty() || routing_.ipv4 != 0 || routing_.port != 0) {
        routing_ = route_target{};
        routing_changed_ = true;
    }
}

// Unlike routing, an element without a target keeps the last one. The address is stored as text
// only; ipv4 and port stay 0 here.
void sender_metadata::read_failover(const std::string& text) {
    std::string name, ip;
    if (!read_target(text, "vyn_failover", name, ip)) return;
    if ((!name.empty() && name == failover_.name) || (!ip.empty() && ip == failover_.address)) return;
    failover_ = route_target{name, ip, 0, 0};
    failover_changed_ = true;
}

void sender_metadata::read_recording(const std::string& text) {
    std::string copy = text;
    rapidxml::xml_document<char> document;
    if (!xml_parse_string(copy, document, false)) return;
    const node* root = document.first_node();
    if (root == nullptr) return;
    const std::string name(root->name(), root->name_size());
    std::lock_guard<std::mutex> hold(lock_);
    if (name == "qor_record_started") {
        recording_active_ = true;
        status_changed_ = true;
    } else if (name == "qor_record_stopped") {
        recording_active_ = false;
        status_changed_ = true;
    } else if (name == "qor_recording") {
        // Numbers that are missing or unreadable become 0 rather than keeping the last value, and
        // this progress report does not raise status_changed_.
        std::int64_t v = 0;
        start_timecode_ = read_i64(attribute(root, "start_timecode"), v) ? v : 0;
        last_timecode_ = read_i64(attribute(root, "last_timecode"), v) ? v : 0;
        num_frames_ = read_i64(attribute(root, "num_frames"), v) ? v : 0;
    } else if (name == "qor_record_error") {
        recording_error_ = attribute(root, "error");
        status_changed_ = true;
    }
}

// exchange reads and clears in one step, so a change arriving between the two is not lost.
bool sender_metadata::test_status_changed(bool clear) {
    return clear ? status_changed_.exchange(false) : status_changed_.load();
}

route_target sender_metadata::take_routing() {
    routing_changed_ = false;
    return routing_;
}

route_target sender_metadata::take_failover() {
    failover_changed_ = false;
    return failover_;
}

void sender_metadata::take_multicast(multicast_stream& low, multicast_stream& high, multicast_stream& audio) {
    multicast_changed_ = false;
    low = multicast_[0];
    high = multicast_[1];
    audio = multicast_[2];
}

void sender_metadata::reset_text_version() {
    std::lock_guard<std::mutex> hold(lock_);
    text_version_ = 1;
}

// Callers hold lock_ while the string is read. The extra byte carries the NUL; a failed malloc
// gives null just as an empty text does.
char* sender_metadata::copy(const std::string& text) const {
    if (text.empty()) return nullptr;
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// Only the strings need lock_; the flags and counters are atomics, loaded one by one.
source_status sender_metadata::status() const {
    source_status s;
    s.ptz = ptz_;
    s.recording_supported = recording_;
    s.kvm = kvm_;
    s.recording = recording_active_;
    {
        std::lock_guard<std::mutex> hold(lock_);
        s.web_control = web_control_;
        s.recording_filename = recording_filename_;
        s.recording_error = recording_error_;
    }
    s.frame_count = num_frames_;
    s.start_timecode = start_timecode_;
    s.last_timecode = last_timecode_;
    return s;
}

char* sender_metadata::get_web_control() const {
    std::lock_guard<std::mutex> hold(lock_);
    return copy(web_control_);
}

char* sender_metadata::get_recording_filename() const {
    std::lock_guard<std::mutex> hold(lock_);
    return copy(recording_filename_);
}

char* sender_metadata::get_recording_error() const {
    std::lock_guard<std::mutex> hold(lock_);
    return copy(recording_error_);
}

}  // namespace vyn::reference::recv
