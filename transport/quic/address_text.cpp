/*
 * Converts socket addresses to and from text, with asio's address type as the middle step in both
 * directions. Parsing picks a form by its brackets and colons, has asio read the host part, and
 * builds the result in one assignment at the end, so a rejected text leaves the caller's address
 * alone. Formatting runs the other way and signals failure with an empty string. Name lookup
 * bypasses asio and copies the resolver's socket address directly.
 */
#include "transport/quic/address_text.h"

#include <netdb.h>

#include <cstdio>
#include <cstring>

namespace qor_quic {

quic_addr addr_from_asio(const asio::ip::address& address, uint16_t port) {
    quic_addr a{};
    if (address.is_v4()) {
        a.v4.sin_family = AF_INET;
        const auto b = address.to_v4().to_bytes();
        // Both sides hold the bytes in network order, so a plain copy is enough.
        std::memcpy(&a.v4.sin_addr, b.data(), 4);
    } else {
        a.v6.sin6_family = AF_INET6;
        const auto v6 = address.to_v6();
        const auto b = v6.to_bytes();
        std::memcpy(&a.v6.sin6_addr, b.data(), 16);
        a.v6.sin6_scope_id = v6.scope_id();
    }
    addr_set_port(a, port);
    return a;
}

asio::ip::address addr_to_asio(const quic_addr& a) {
    if (a.family() == AF_INET) {
        asio::ip::address_v4::bytes_type b;
        std::memcpy(b.data(), &a.v4.sin_addr, 4);
        return asio::ip::address_v4(b);
    }
    if (a.family() == AF_INET6) {
        asio::ip::address_v6::bytes_type b;
        std::memcpy(b.data(), &a.v6.sin6_addr, 16);
        return asio::ip::address_v6(b, a.v6.sin6_scope_id);
    }
    return {};
}

namespace {

// Decimal digits alone pass, so signs and spaces fail. The five-character limit keeps v at 99999
// or less, and the range check then refuses 65536 and up. Zero and leading zeros are accepted:
// "00080" gives 80.
bool parse_port(const std::string& text, uint16_t& port) {
    if (text.empty() || text.size() > 5) return false;
    unsigned v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + unsigned(c - '0');
    }
    if (v > 65535) return false;
    port = uint16_t(v);
    return true;
}

bool literal(const std::string& text, asio::ip::address& out, bool v6) {
    asio::error_code ec;
    out = asio::ip::make_address(text, ec);
    return !ec && out.is_v6() == v6;
}

}  // namespace

bool addr_from_text(quic_addr& a, const std::string& text) {
    const uint16_t current = addr_port(a);
    if (text == "*") {
        a = quic_addr{};
        addr_set_port(a, current);
        return true;
    }
    asio::ip::address address;
    uint16_t port = current;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        if (!literal(text.substr(1, close - 1), address, true)) return false;
        if (!parse_port(text.substr(close + 2), port)) return false;
    } else if (text.find(':') != text.rfind(':')) {
        if (!literal(text, address, true)) return false;  // bare IPv6
    } else if (const size_t colon = text.find(':'); colon != std::string::npos) {
        if (!literal(text.substr(0, colon), address, false)) return false;
        if (!parse_port(text.substr(colon + 1), port)) return false;
    } else if (!literal(text, address, false)) {
        return false;
    }
    a = addr_from_asio(address, port);
    return true;
}

std::string addr_to_host_text(const quic_addr& a) {
    if (a.family() != AF_INET && a.family() != AF_INET6) return std::string();
    asio::error_code ec;
    const asio::ip::address address = addr_to_asio(a);
    std::string text = address.is_v6() ? address.to_v6().to_string(ec) : address.to_v4().to_string(ec);
    return ec ? std::string() : text;
}

std::string addr_to_endpoint_text(const quic_addr& a) {
    const std::string host = addr_to_host_text(a);
    if (host.empty() || addr_port(a) == 0) return host;
    char port[8];
    std::snprintf(port, sizeof port, ":%hu", addr_port(a));
    return a.family() == AF_INET6 ? "[" + host + "]" + port : host + port;
}

bool addr_resolve(quic_addr& a, const std::string& name) {
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || !result) return false;
    const uint16_t port = addr_port(a);
    quic_addr out{};
    // The copy must come before freeaddrinfo, which releases the memory ai_addr points to.
    if (result->ai_addrlen <= sizeof out) std::memcpy(&out, result->ai_addr, result->ai_addrlen);
    freeaddrinfo(result);
    if (!addr_is_known_family(out)) return false;
    a = out;
    addr_set_port(a, port);
    return true;
}

}  // namespace qor_quic
