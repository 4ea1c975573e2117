#pragma once
// A socket address of the QUIC layer (IPv4 or IPv6, 28 bytes, port in
// network order) and the settings records of a listener and a connection.
// Records are compared byte for byte, so every unused byte stays zero.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace qor_quic {

union quic_addr {
    sockaddr sa;
    sockaddr_in v4;
    sockaddr_in6 v6;
    sa_family_t family() const { return v4.sin_family; }
};
static_assert(sizeof(quic_addr) == 28);

uint16_t addr_port(const quic_addr& a);
void addr_set_port(quic_addr& a, uint16_t port);
// The unspecified family, 0.0.0.0, or all 16 IPv6 bytes zero.
bool addr_is_unspecified(const quic_addr& a);
inline bool addr_is_ipv4(const quic_addr& a) { return a.family() == AF_INET; }
inline bool addr_is_ipv6(const quic_addr& a) { return a.family() == AF_INET6; }
inline bool addr_is_known_family(const quic_addr& a) {
    return a.family() == AF_UNSPEC || a.family() == AF_INET || a.family() == AF_INET6;
}
inline void addr_copy(quic_addr& to, const quic_addr& from) { std::memcpy(&to, &from, sizeof to); }
bool addr_equal_ignoring_port(const quic_addr& a, const quic_addr& b);
bool addr_equal(const quic_addr& a, const quic_addr& b);
inline bool addr_not_equal(const quic_addr& a, const quic_addr& b) { return !addr_equal(a, b); }
// 127.0.0.0/8 or ::1.
bool addr_is_loopback(const quic_addr& a);

struct listener_settings_type {
    quic_addr address{};  // the wildcard and a port: every interface
    bool encryption = true;

    static const listener_settings_type& default_instance();
};

struct connection_settings_type {
    quic_addr remote_address{};
    quic_addr local_address{};  // the wildcard with port 0: the system chooses
    // Kept and compared; it changes no packet, since the built-in protection
    // leaves every payload as it is.
    bool encryption = true;
    bool send_buffering = false;
    uint8_t stream_scheduling_scheme = 0;
    uint32_t disconnect_timeout_ms = 0;  // 0: the layer's default
    std::string negotiated_alpn;         // set once connected

    const std::string& set_negotiated_alpn(std::string alpn) {
        negotiated_alpn = std::move(alpn);
        return negotiated_alpn;
    }
    static const connection_settings_type& default_instance();
};

// What a connection can tell of itself.
struct connection_statistics_type {
    uint32_t rtt = 0;      // microseconds, smoothed
    uint32_t min_rtt = 0;
    uint32_t max_rtt = 0;  // the latest sample: the layer keeps no maximum
    uint64_t lost_packets = 0;
    uint32_t congestion_events = 0;
    uint32_t congestion_window = 0;
    uint64_t dropped_packets = 0;
    uint64_t reordered_packets = 0;
};

}  // namespace qor_quic
