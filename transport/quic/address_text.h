#pragma once
// QUIC addresses as text: parsing a configured or announced address, host
// and endpoint texts, and name lookup.
#include <string>

#include <asio/ip/address.hpp>

#include "platform/quic/quic_addr.h"

namespace qor_quic {

// "*" is the wildcard (the port stays); otherwise a.b.c.d, a.b.c.d:port, a
// bare IPv6 address or [IPv6]:port. A port in the text replaces the
// current one, else it stays. False for anything else (the address is then
// unchanged).
bool addr_from_text(quic_addr& a, const std::string& text);
// Dotted IPv4 or bare IPv6 text without port; empty when not formattable.
std::string addr_to_host_text(const quic_addr& a);
// The host text alone for port 0; otherwise with ":port" ([v6]:port for IPv6).
std::string addr_to_endpoint_text(const quic_addr& a);
// The system resolver's first answer for a name; the port stays.
bool addr_resolve(quic_addr& a, const std::string& name);

quic_addr addr_from_asio(const asio::ip::address& address, uint16_t port);
asio::ip::address addr_to_asio(const quic_addr& a);

}  // namespace qor_quic
