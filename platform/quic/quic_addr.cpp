/*
 * Reads, changes and compares socket addresses in place in their network-order union, with the
 * family choosing the view where the layouts differ, and holds the shared default settings.
 */
#include "platform/quic/quic_addr.h"

#include <arpa/inet.h>

namespace qor_quic {

uint16_t addr_port(const quic_addr& a) { return ntohs(a.v4.sin_port); }  // same offset in both families

void addr_set_port(quic_addr& a, uint16_t port) { a.v4.sin_port = htons(port); }

bool addr_is_unspecified(const quic_addr& a) {
    switch (a.family()) {
        case AF_UNSPEC: return true;
        case AF_INET: return a.v4.sin_addr.s_addr == 0;
        case AF_INET6: {
            static const uint8_t zero[16] = {};
            return std::memcmp(a.v6.sin6_addr.s6_addr, zero, 16) == 0;
        }
        default: return false;
    }
}

bool addr_equal_ignoring_port(const quic_addr& a, const quic_addr& b) {
    if (a.family() != b.family()) return false;
    quic_addr c = b;
    c.v4.sin_port = a.v4.sin_port;
    return std::memcmp(&a, &c, sizeof a) == 0;
}

bool addr_equal(const quic_addr& a, const quic_addr& b) {
    return a.family() == b.family() && std::memcmp(&a, &b, sizeof a) == 0;
}

bool addr_is_loopback(const quic_addr& a) {
    if (a.family() == AF_INET) return (ntohl(a.v4.sin_addr.s_addr) >> 24) == 127;
    if (a.family() == AF_INET6) return IN6_IS_ADDR_LOOPBACK(&a.v6.sin6_addr);
    return false;
}

const listener_settings_type& listener_settings_type::default_instance() {
    static const listener_settings_type instance;
    return instance;
}

const connection_settings_type& connection_settings_type::default_instance() {
    static const connection_settings_type instance;
    return instance;
}

}  // namespace qor_quic
