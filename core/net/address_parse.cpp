/*
 * Turns address texts into binary addresses, endpoints and address-with-mask pairs, and endpoints
 * back into text. Numbers go through one saturating decimal reader and hosts are tried as literals
 * first; parse_host_port and parse_endpoint then fall back to lookup_ipv4, while both
 * make_endpoint forms stop at literals. lookup_ipv4 asks the installed function or getaddrinfo,
 * and that installed pointer is the only state that changes. in_addr and the uint32_t outputs are
 * in network byte order but asio addresses are built from host order, hence the ntohl calls.
 */
#include "core/net/address_parse.h"

#include <arpa/inet.h>
#include <atomic>
#include <netdb.h>
#include <sys/socket.h>

#include "core/settings/list_helpers.h"

namespace {

// Digits only, at least one; larger values saturate at max + 1 so that a
// long run of digits can never wrap into range.
bool read_decimal(std::string_view text, uint64_t max, uint64_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // Once value passes max, further digits are checked but not added: with max 65535,
        // "655369" stops at 65536, while "65537x" still fails. An oversized number returns true,
        // so callers must compare value with max themselves.
        if (value <= max) value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > max) value = max + 1;
    return true;
}

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

bool ipv4_literal(const std::string& text, in_addr& out) { return inet_pton(AF_INET, text.c_str(), &out) == 1; }


// An address literal: IPv6 (with an optional scope, with or without the
// brackets that endpoint texts put around it), else IPv4.
bool address_literal(std::string host, asio::ip::address& out) {
    // "[::1]" becomes "::1"; the size check keeps a lone bracket from counting as both ends.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    asio::error_code ec;
    const asio::ip::address_v6 v6 = asio::ip::make_address_v6(host, ec);
    if (!ec) {
        out = v6;
        return true;
    }
    in_addr v4;
    if (ipv4_literal(host, v4)) {
        out = asio::ip::make_address_v4(ntohl(v4.s_addr));
        return true;
    }
    return false;
}

bool is_ipv6_literal(const std::string& text) {
    asio::error_code ec;
    asio::ip::make_address_v6(text, ec);
    return !ec;
}

const asio::ip::tcp::endpoint unspecified_endpoint(asio::ip::address_v4::any(), 0);

}  // namespace

namespace {

// The function-local static exists from the first call on, whatever the start-up order, and the
// atomic lets one thread install a lookup while another resolves.
std::atomic<ipv4_name_lookup>& installed_lookup() {
    static std::atomic<ipv4_name_lookup> lookup{nullptr};
    return lookup;
}

}  // namespace

void set_ipv4_name_lookup(ipv4_name_lookup lookup) { installed_lookup().store(lookup); }

bool lookup_ipv4(const std::string& name, in_addr& out) {
    if (name.empty()) return false;
    // An installed lookup replaces the resolver entirely: when it returns false, getaddrinfo is
    // not tried.
    if (const ipv4_name_lookup lookup = installed_lookup().load()) return lookup(name, out);
    addrinfo hints{};
    // Asking for AF_INET alone is what makes the sockaddr_in cast below valid.
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || !result) return false;
    out = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
    return true;
}

bool parse_ipv4_cidr(const std::string& text, uint32_t& address, uint32_t& mask) {
    if (has_nul(text)) return false;
    const size_t slash = text.find('/');
    in_addr a;
    // Without a slash, find gives npos and substr takes the whole text, leaving the mask at /32.
    if (!ipv4_literal(text.substr(0, slash), a)) return false;
    uint32_t m = 0xffffffffu;
    if (slash != std::string::npos) {
        uint64_t prefix;
        if (!read_decimal(std::string_view(text).substr(slash + 1), 32, prefix)) return false;
        // For /24, 1 << 8 is 256, less one is 255, inverted 0xffffff00. Prefix 0 is handled apart
        // because shifting a 32-bit value by 32 is undefined.
        if (prefix < 32) m = prefix == 0 ? 0 : ~((1u << (32 - prefix)) - 1);
    }
    // The outputs are written only once address and prefix have both parsed, so a failed call
    // leaves them untouched.
    address = a.s_addr;
    mask = htonl(m);
    return true;
}

std::vector<address_mask> parse_address_list(const std::string& text, std::vector<std::string>* dropped) {
    std::vector<address_mask> pairs;
    for (const std::string& item : Processing::VYN::Config::split_on(text, ',')) {
        uint32_t address, mask;
        if (parse_ipv4_cidr(item, address, mask))
            pairs.emplace_back(asio::ip::make_address_v4(ntohl(address)), asio::ip::make_address_v4(ntohl(mask)));
        else if (dropped && !item.empty())
            dropped->push_back(item);
    }
    return pairs;
}

bool parse_host_port(const std::string& text, uint32_t& ipv4_network_order, uint16_t& port) {
    if (has_nul(text)) return false;
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    // The whole range is checked before narrowing: 65537 is no port 1.
    uint64_t value;
    if (!read_decimal(std::string_view(text).substr(colon + 1), 65535, value) || value < 1 || value > 65535)
        return false;
    const std::string host = text.substr(0, colon);
    in_addr a;
    // The literal is tried first, so a numeric address causes no lookup. An empty host, as in
    // ":80", fails both.
    if (!ipv4_literal(host, a) && !lookup_ipv4(host, a)) return false;
    ipv4_network_order = a.s_addr;
    port = static_cast<uint16_t>(value);
    return true;
}

asio::ip::tcp::endpoint parse_endpoint(const std::string& text, uint16_t default_port) {
    if (text.empty() || has_nul(text)) return unspecified_endpoint;
    std::string host = text;
    uint16_t port = default_port;
    const size_t colon = text.rfind(':');
    // A bare IPv6 literal holds colons but no port.
    if (colon != std::string::npos && !is_ipv6_literal(text)) {
        host = text.substr(0, colon);
        uint64_t value;
        // "host:" and "host:abc" keep default_port but still lose the part from the colon on;
        // "host:70000" is a number out of range and fails.
        if (read_decimal(std::string_view(text).substr(colon + 1), 65535, value)) {
            if (value < 1 || value > 65535) return unspecified_endpoint;
            port = static_cast<uint16_t>(value);
        }
    }
    asio::ip::address address;
    if (address_literal(host, address)) return asio::ip::tcp::endpoint(address, port);
    in_addr a;
    if (!lookup_ipv4(host, a)) return unspecified_endpoint;
    return asio::ip::tcp::endpoint(asio::ip::make_address_v4(ntohl(a.s_addr)), port);
}

endpoint_record make_endpoint(const std::string& text, uint32_t extra) {
    endpoint_record record;
    record.address = asio::ip::address_v4::any();
    std::string host = text;
    const size_t colon = text.rfind(':');
    if (!has_nul(text) && colon != std::string::npos && !is_ipv6_literal(text)) {
        host = text.substr(0, colon);
        uint64_t value;
        // Port 0 is accepted here; a larger number than 65535 leaves the record's port at 0.
        if (read_decimal(std::string_view(text).substr(colon + 1), 65535, value) && value <= 65535)
            record.port = static_cast<uint16_t>(value);
    }
    asio::ip::address address;
    if (!has_nul(text) && address_literal(host, address)) record.address = address;
    record.extra = extra;
    record.text = endpoint_to_string(record.address, record.port);
    record.extra_text = std::to_string(extra);
    return record;
}

void make_endpoint(asio::ip::tcp::endpoint& out, const std::string& host, uint16_t port) {
    asio::ip::address address = asio::ip::address_v4::any();
    // The result can be ignored because address_literal writes its output only on success;
    // otherwise the unspecified address stays.
    if (!has_nul(host)) address_literal(host, address);
    out = asio::ip::tcp::endpoint(address, port);
}

std::string endpoint_to_string(const asio::ip::address& address, uint16_t port) {
    std::string text;
    // The brackets keep the port apart from the address's own colons, and address_literal strips
    // them again when the text is parsed.
    if (address.is_v6()) {
        text += '[';
        text += address.to_string();
        text += ']';
    } else {
        text += address.to_string();
    }
    text += ':';
    text += std::to_string(port);
    return text;
}

std::string address_record_to_string(const asio::ip::tcp::endpoint& endpoint) {
    return endpoint_to_string(endpoint.address(), endpoint.port());
}
