// Setting URL components with checks, and writing them back as text.
#include <arpa/inet.h>

#include <cstdio>

#include "core/url/url_parser.h"

namespace Processing::VYN::Plugins::Lib::URL {
namespace {

// These masks go to percent_encode when the text is written. They leave out cls_percent, which the
// parsing masks accept, because components are stored decoded and a '%' in them is plain data.
constexpr uint8_t user_info_encode = parser::cls_unreserved | parser::cls_colon;
constexpr uint8_t path_encode = parser::cls_unreserved | parser::cls_at | parser::cls_colon | parser::cls_slash;
constexpr uint8_t fragment_encode = path_encode | parser::cls_question;

[[noreturn]] void fail(const std::string& message) { throw parser::parse_error(message); }

bool only_digits_and_dots(std::string_view s) {
    for (char c : s)
        if (!parser::is_digit(c) && c != '.') return false;
    return true;
}

bool only_hex_colons_dots(std::string_view s) {
    for (char c : s)
        if (!parser::is_hex_digit(c) && c != ':' && c != '.') return false;
    return true;
}

}  // namespace

// Compares exact text, which relies on the stored scheme being lower case; parsing and set_scheme
// both see to that.
bool parser::is_default_port(const std::string& scheme, const std::string& port) const {
    return (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
}

void parser::set_scheme(const std::string& scheme) {
    if (!is_scheme(scheme)) fail("Invalid scheme '" + scheme + "'");
    // Has to run before scheme_ is written: a parse still pending would overwrite the new value
    // along with the other components. The other setters parse first for the same reason.
    parse();
    std::string lowered = lower_copy(scheme);
    if (lowered == scheme_) return;
    scheme_ = std::move(lowered);
    // A port that was worth keeping under the old scheme can be the default of the new one: 443 is
    // stored under http and dropped on the change to https.
    if (is_default_port(scheme_, port_)) port_.clear();
    changed();
}

void parser::set_user_info(const std::string& user_info) {
    // The limit applies to the text as given, before any percent encoding lengthens it.
    if (user_info.size() > 256) fail("User info is longer than 256 characters '" + user_info + "'");
    parse();
    if (user_info == user_info_) return;
    user_info_ = user_info;
    changed();
}

// Picks the kind of host from its characters first and from ip_version second, so the order of the
// branches matters. The result is gathered in locals, and the object is left alone until the
// checks have passed.
void parser::set_host(const std::string& host, uint8_t ip_version) {
    if (host.size() > 253) fail("Host is longer than 253 characters '" + host + "'");
    std::string new_host;
    uint8_t new_version;
    if (host.empty()) {
        // An empty host removes the authority part; built_text then refuses a user info or port
        // that is still set.
        new_version = no_authority;
    } else if (host.size() >= 7 && only_digits_and_dots(host)) {
        if (!is_ipv4_address(host)) fail("Invalid IPv4 address '" + host + "'");
        new_host = host;
        // Seven characters is the shortest dotted address, as in 1.2.3.4. From that length on,
        // digits and dots must form a valid IPv4 address, whatever ip_version says.
        new_version = 4;
    } else if (ip_version != registered_name && ip_version != 4 && ip_version != 6) {
        // One hex digit names a future version (so the text reads back the
        // same); the codes of the other kinds are refused above and here.
        if (ip_version > 15 || host.size() < 2 || !only_hex_colons_dots(host))
            fail("Invalid IPvFuture address '" + host + "'");
        new_host = host;
        new_version = ip_version;
    } else if (host.size() >= 2 && only_hex_colons_dots(host)) {
        if (!is_ipv6_address(host)) fail("Invalid IPv6 address '" + host + "'");
        new_host = normalize_ipv6(host);
        new_version = 6;
    } else {
        if (!is_unreserved_text(host)) fail("Invalid host '" + host + "'");
        new_host = lower_copy(host);
        new_version = registered_name;
    }
    parse();
    // The version is compared too, because the same text builds differently by kind: "ab" under
    // version 7 is written as [v7.ab].
    if (new_host == host_ && new_version == ip_version_) return;
    host_ = std::move(new_host);
    ip_version_ = new_version;
    changed();
}

void parser::set_host_ipv4(const uint8_t address_network_order[4]) {
    char text[16];
    // A failed conversion leaves an empty string, which makes set_host remove the host.
    if (!inet_ntop(AF_INET, address_network_order, text, sizeof text)) text[0] = 0;
    set_host(text, 4);
}

void parser::set_port(const std::string& port) {
    if (!port.empty() && !is_port(port)) fail("Invalid port '" + port + "'");
    parse();
    // Needs the parsed scheme. A default port is stored as empty, so setting 443 on an https URL
    // is the same as clearing the port.
    const std::string value = is_default_port(scheme_, port) ? std::string() : port;
    if (value == port_) return;
    port_ = value;
    changed();
}

void parser::set_path(const std::string& path) {
    if (path.size() > 8000) fail("Path is longer than 8000 characters '" + path + "'");
    parse();
    std::string normalized = normalize_path(path);
    // Compared after normalising, so another spelling of the stored path is not treated as a
    // change.
    if (normalized == path_) return;
    path_ = std::move(normalized);
    changed();
}

void parser::set_fragment(const std::string& fragment) {
    if (fragment.size() > 256) fail("Fragment is longer than 256 characters '" + fragment + "'");
    parse();
    if (fragment == fragment_) return;
    fragment_ = fragment;
    changed();
}

parser::query_list& parser::mutable_query() {
    parse();
    // Called ahead of the caller's edits, since nothing reports them when they happen through the
    // reference.
    changed();
    return query_;
}

const parser::query_entry& parser::query_at(size_t index) {
    parse();
    if (index >= query_.size()) throw std::out_of_range("Invalid parser query index (" + std::to_string(index) + ")");
    return query_[index];
}

parser::query_entry& parser::mutable_query_at(size_t index) {
    parse();
    // Checked before changed(), so a bad index throws without marking the URL as modified.
    if (index >= query_.size()) throw std::out_of_range("Invalid parser query index (" + std::to_string(index) + ")");
    changed();
    return query_[index];
}

void parser::clear_query() {
    parse();
    query_.clear();
    changed();
}

void parser::set_query(const query_list& entries) {
    parse();
    if (entries == query_) return;
    query_ = entries;
    changed();
}

void parser::add_query(const query_entry& entry) {
    parse();
    query_.push_back(entry);
    changed();
}

void parser::add_query(const std::string& key, const std::string& value) { add_query(query_entry(key, value)); }
void parser::add_query(const std::string& key) { add_query(query_entry(key, std::string())); }

// Writes the components in URL order and throws build_error for combinations that would not read
// back as the same parts. The host decides whether there is an authority: without one, neither
// user info nor a port has a place to go.
std::string parser::built_text() {
    std::string out;
    if (!scheme_.empty()) out += scheme_ + ':';
    if (!host_.empty()) {
        out += "//";
        if (!user_info_.empty()) out += percent_encode(user_info_, user_info_encode) + '@';
        if (ip_version_ == registered_name || ip_version_ == 4) {
            out += host_;
        } else if (ip_version_ == 6) {
            out += '[' + host_ + ']';
        } else {
            char version[4];
            // Written as hex to match what the parser reads: version 10 becomes "[va." followed by
            // the host.
            std::snprintf(version, sizeof version, "%x", ip_version_);
            out += std::string("[v") + version + '.' + host_ + ']';
        }
        if (!port_.empty() && !is_default_port(scheme_, port_)) out += ':' + port_;
    } else {
        if (!user_info_.empty()) throw build_error("User info defined, but host is empty");
        if (!port_.empty()) throw build_error("Port defined, but host is empty");
        if (!path_.empty() && path_[0] != '/') {
            const size_t colon = path_.find(':');
            // Read back, "a:b" would yield a scheme "a". With no '/' find returns npos, so any
            // colon counts as being in the first segment; "a/b:c" passes because 3 is not below 1.
            if (colon != std::string::npos && colon < path_.find('/'))
                throw build_error("The first segment of the relative path can't contain ':'");
        }
    }
    if (!path_.empty()) {
        // Host "h" and path "x" would otherwise run together as "//hx".
        if (path_[0] != '/' && !host_.empty()) throw build_error("Path must start with '/' when host is not empty");
        out += percent_encode(path_, path_encode);
    }
    if (!query_.empty()) {
        out += '?';
        for (size_t i = 0; i < query_.size(); ++i) {
            const auto& [key, value] = query_[i];
            if (key.empty()) throw build_error(i == 0 ? "First query entry has no key" : "A query entry has no key");
            if (i) out += '&';
            out += encode_query_key(key);
            // An empty value drops the '=' too, so an entry parsed from "k=" is written as "k".
            if (!value.empty()) out += '=' + encode_query_value(value);
        }
    }
    if (!fragment_.empty()) out += '#' + percent_encode(fragment_, fragment_encode);
    return out;
}

// Catches build_error and returns an empty text, so callers see components that do not fit
// together as an empty result, not an exception.
const std::string& parser::build() {
    parse();
    try {
        text_ = built_text();
    } catch (const build_error&) {
        text_.clear();
    }
    text_current_ = false;
    return text_;
}

const std::string& parser::text() {
    if (!text_current_) build();
    return text_;
}

std::ostream& operator<<(std::ostream& out, parser& url) {
    // The fields below are read directly, so they must be filled from the text first. This is also
    // why the URL is taken by non-const reference.
    url.parse();
    out << "parser:{parser(" << url.text() << ")";
    if (!url.scheme_.empty()) out << " scheme(" << url.scheme_ << ")";
    if (!url.user_info_.empty()) out << " user_info(" << url.user_info_ << ")";
    if (url.ip_version_ != parser::no_authority)
        out << " host(" << url.host_ << ") IPv(" << static_cast<unsigned>(url.ip_version_) << ")";
    out << " port(" << url.port_ << ")";
    out << " path(" << url.path_ << ")";
    if (!url.query_.empty()) {
        std::string entries;
        for (const auto& [key, value] : url.query_) entries += "<key(" + key + ") val(" + value + ")> ";
        // Drops the space after the last entry; the list is not empty here, so there is one to
        // drop.
        entries.pop_back();
        out << " query(" << entries << ")";
    }
    if (!url.fragment_.empty()) out << "fragment(" << url.fragment_ << ") ";
    return out << "}";
}

}  // namespace Processing::VYN::Plugins::Lib::URL
