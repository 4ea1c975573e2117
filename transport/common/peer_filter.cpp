/*
 * Decides whether a remote address belongs to the sender. The constructor unwraps mapped peers
 * once and allows unwraps each remote, so both are compared in the same form; own addresses are
 * compared as given.
 */
#include "transport/common/peer_filter.h"

#include <algorithm>

namespace vyn::transport {

namespace {
// An IPv4 peer seen on an IPv6 socket arrives mapped; compare it as IPv4.
asio::ip::address plain(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a;
}
}  // namespace

peer_filter::peer_filter(std::vector<asio::ip::address> peers, std::vector<asio::ip::address> own_addresses)
    : peers_(std::move(peers)), own_(std::move(own_addresses)) {
    for (auto& p : peers_) p = plain(p);
}

bool peer_filter::is_local(const asio::ip::address& a) const {
    return a.is_loopback() || std::find(own_.begin(), own_.end(), a) != own_.end();
}

bool peer_filter::allows(const asio::ip::address& remote) const {
    const asio::ip::address a = plain(remote);
    for (const auto& p : peers_) {
        if (p == a) return true;
        // Both sides must be local: a loopback peer admits any of our own addresses, and the
        // reverse.
        if (is_local(p) && is_local(a)) return true;
    }
    return false;
}

}  // namespace vyn::transport
