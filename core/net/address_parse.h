#pragma once
// Parsing address texts from configuration and peers, and formatting
// endpoints. Failures are reported as false or as the unspecified endpoint,
// never by throwing.
#include <cstdint>
#include <string>
#include <vector>

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include "core/net/interfaces.h"

struct in_addr;

// "a.b.c.d" or "a.b.c.d/p": address and mask in network byte order.
bool parse_ipv4_cidr(const std::string& text, uint32_t& address, uint32_t& mask);

// Comma-separated CIDR entries; entries that do not parse are dropped, and
// added to `dropped` when given (empty entries are not).
std::vector<address_mask> parse_address_list(const std::string& text, std::vector<std::string>* dropped = nullptr);

// "host:port" with an IPv4 literal or a name resolved to IPv4; the port must
// be 1 to 65535.
bool parse_host_port(const std::string& text, uint32_t& ipv4_network_order, uint16_t& port);

// "host" or "host:port" (IPv6 literal, IPv4 literal or a name resolved to
// IPv4). No port, or one that is no number, gives default_port; a number
// outside 1 to 65535, an empty text or a failed lookup give 0.0.0.0:0.
asio::ip::tcp::endpoint parse_endpoint(const std::string& text, uint16_t default_port);
// The name the transports and the receiver use for the same parse.
inline asio::ip::tcp::endpoint parse_endpoints(const std::string& text, uint16_t default_port) {
    return parse_endpoint(text, default_port);
}

// An endpoint with the caller's extra value and both in text form.
struct endpoint_record {
    asio::ip::address address;
    uint16_t port = 0;
    uint32_t extra = 0;
    std::string text;        // endpoint_to_string(address, port)
    std::string extra_text;  // extra in decimal
};

// "host" or "host:port" without any name lookup: the host is an IPv6 or IPv4
// literal, else the unspecified address; no port gives 0.
endpoint_record make_endpoint(const std::string& text, uint32_t extra);
// A socket endpoint from a host literal and a port (unspecified address when
// the host is no literal); the receiver's form.
void make_endpoint(asio::ip::tcp::endpoint& out, const std::string& host, uint16_t port);

// "a.b.c.d:port" or "[v6]:port".
std::string endpoint_to_string(const asio::ip::address& address, uint16_t port);
std::string address_record_to_string(const asio::ip::tcp::endpoint& endpoint);

// The first IPv4 address the system's resolver gives for a name (which may
// block as long as the resolver does); false for an empty name.
bool lookup_ipv4(const std::string& name, in_addr& out);

// Where lookup_ipv4 asks instead of the system's resolver: a test installs
// one that never leaves the process. Null restores the system's.
using ipv4_name_lookup = bool (*)(const std::string& name, in_addr& out);
void set_ipv4_name_lookup(ipv4_name_lookup lookup);
