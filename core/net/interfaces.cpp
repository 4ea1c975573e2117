/*
 * Lists the machine's running IPv4 interfaces through getifaddrs and answers questions about such
 * lists. enumerate_interfaces builds a record per address, adding the link's speed and hardware
 * address; select_interfaces, interfaces_in_subnets and the yes-or-no tests then work on the
 * records passed in, without asking the system again. adapter_addresses does both steps itself.
 * Subnet arithmetic is done in host order, while the plain uint32_t addresses taken and returned
 * stay in network order.
 */
#include "core/net/interfaces.h"

#include <algorithm>
#include <cstring>

#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint64_t default_speed = 125000000;  // 1 Gbit/s in bytes per second
constexpr uint32_t ipv4_loopback = 0x7f000001;  // host order

bool usable(const ifaddrs* entry) {
    // "Up" and "media active": the link is up and has carrier.
    return (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
}

// The cast holds only for AF_INET, so callers check the address family before they come here.
uint32_t host_order(const sockaddr* sa) { return ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr); }

// The link speed the driver reports, in bytes per second; the default when
// it reports none. Asked through a socket, so it is the speed of the
// interface in this thread's network namespace.
uint64_t link_speed(int fd, const char* name) {
    if (fd < 0) return default_speed;
    ethtool_cmd command{};
    command.cmd = ETHTOOL_GSET;
    ifreq request{};
    // The request starts zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays
    // terminated even when cut.
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    request.ifr_data = reinterpret_cast<char*>(&command);
    if (ioctl(fd, SIOCETHTOOL, &request) != 0) return default_speed;
    const uint32_t mbits = ethtool_cmd_speed(&command);
    if (mbits == 0 || mbits == static_cast<uint32_t>(SPEED_UNKNOWN)) return default_speed;
    // One Mbit/s is 125000 bytes per second, so 1000 gives 125000000. The product is widened
    // first: 40000 Mbit/s comes to 5000000000, too large for 32 bits.
    return static_cast<uint64_t>(mbits) * 125000;
}

// getifaddrs reports a link's hardware address as a separate AF_PACKET entry under the same name,
// so the whole list is searched again for it.
std::vector<uint8_t> ethernet_address(const ifaddrs* list, const char* name) {
    for (const ifaddrs* p = list; p; p = p->ifa_next) {
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_PACKET || std::strcmp(p->ifa_name, name) != 0) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(p->ifa_addr);
        if (ll->sll_hatype == ARPHRD_ETHER && ll->sll_halen == 6)
            return std::vector<uint8_t>(ll->sll_addr, ll->sll_addr + 6);
    }
    return {};
}

template <typename T, typename Same>
void keep_first_occurrences(std::vector<T>& items, Same same) {
    std::vector<T> kept;
    for (auto& item : items) {
        if (std::none_of(kept.begin(), kept.end(), [&](const T& k) { return same(k, item); }))
            kept.push_back(std::move(item));
    }
    items = std::move(kept);
}

bool is_loopback(const asio::ip::address& a) { return a.is_loopback(); }

double larger_speed(const interface_record& r) {
    return static_cast<double>(std::max(r.send_speed, r.receive_speed));
}

// Applies one narrowing step unless it would leave nothing.
template <typename Keep>
void narrow(std::vector<interface_record>& list, Keep keep) {
    std::vector<interface_record> passed;
    // Passing records are copied, not moved, because the list must survive intact when none pass.
    for (const auto& r : list)
        if (keep(r)) passed.push_back(r);
    if (!passed.empty()) list = std::move(passed);
}

}  // namespace

interface_record interface_record_default() {
    interface_record r;
    r.address = asio::ip::make_address_v4(ipv4_loopback);
    r.netmask = asio::ip::make_address_v4(0xff000000u);
    r.index = 0;
    return r;
}

std::vector<interface_record> enumerate_interfaces(bool include_loopback) {
    std::vector<interface_record> records;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        // One socket serves the speed queries for all interfaces. If it cannot be opened,
        // link_speed sees a negative fd and gives the default, so the records are still made.
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        for (const ifaddrs* p = list; p; p = p->ifa_next) {
            if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET || !usable(p)) continue;
            if (!p->ifa_netmask || host_order(p->ifa_addr) == ipv4_loopback) continue;
            // An address with a label ("eth0:1") belongs to the link before the colon.
            std::string link = p->ifa_name;
            link = link.substr(0, link.find(':'));
            interface_record r;
            r.address = asio::ip::make_address_v4(host_order(p->ifa_addr));
            r.netmask = asio::ip::make_address_v4(host_order(p->ifa_netmask));
            r.hardware_address = ethernet_address(list, link.c_str());
            r.send_speed = r.receive_speed = link_speed(fd, link.c_str());
            r.index = if_nametoindex(link.c_str());
            r.name = link;
            records.push_back(std::move(r));
        }
        if (fd >= 0) close(fd);
        freeifaddrs(list);
    }
    // This stands outside the getifaddrs branch, so a caller asking for loopback gets that record
    // even when the listing fails.
    if (include_loopback) records.push_back(interface_record_default());
    keep_first_occurrences(records,
                           [](const interface_record& a, const interface_record& b) { return a.address == b.address; });
    return records;
}

std::vector<uint32_t> enumerate_ipv4_interfaces(bool include_loopback) {
    std::vector<uint32_t> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (const ifaddrs* p = list; p; p = p->ifa_next) {
            if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET || !usable(p)) continue;
            addresses.push_back(reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr);
        }
        freeifaddrs(list);
    }
    const uint32_t loopback = htonl(ipv4_loopback);
    if (include_loopback) addresses.push_back(loopback);
    else addresses.erase(std::remove(addresses.begin(), addresses.end(), loopback), addresses.end());
    keep_first_occurrences(addresses, [](uint32_t a, uint32_t b) { return a == b; });
    return addresses;
}

std::vector<interface_record> select_interfaces(const std::vector<interface_record>& records) {
    std::vector<interface_record> list = records;
    narrow(list, [](const interface_record& r) {
        const double ratio = static_cast<double>(r.send_speed) / static_cast<double>(r.receive_speed);
        // Both bounds are strict: sending at exactly four times the receive speed, or a quarter of
        // it, does not pass.
        return ratio > 0.25 && ratio < 4.0;
    });
    // Kind 1 goes before the fastest speed is measured, so such a record does not raise the bar
    // for the others unless nothing else is left.
    narrow(list, [](const interface_record& r) { return r.kind != 1; });
    double fastest = 0;
    for (const auto& r : list) fastest = std::max(fastest, larger_speed(r));
    // The cap, 80 Gbit/s in bytes per second, stops an extremely fast link from ruling out those
    // near a tenth of that speed.
    fastest = std::min(fastest, 10000000000.0);
    // With a fastest link of 1 Gbit/s (125000000), 100 Mbit/s passes as 11 * 12500000 = 137500000,
    // but 10 Mbit/s gives 13750000 and fails.
    narrow(list, [fastest](const interface_record& r) { return 11.0 * larger_speed(r) >= fastest; });
    return list;
}

std::vector<interface_record> interfaces_in_subnets(const std::vector<interface_record>& records,
                                                    const std::vector<address_mask>& subnets) {
    std::vector<interface_record> out;
    for (const auto& r : records) {
        // to_v4 throws on an IPv6 address, so the family is checked before each conversion.
        if (!r.address.is_v4()) continue;
        const uint32_t a = r.address.to_v4().to_uint();
        for (const auto& [address, mask] : subnets) {
            if (!address.is_v4() || !mask.is_v4()) continue;
            if (((address.to_v4().to_uint() ^ a) & mask.to_v4().to_uint()) == 0) {
                out.push_back(r);
                // Stopping at the first match keeps a record that lies in overlapping subnets from
                // being listed twice.
                break;
            }
        }
    }
    return out;
}

bool address_in_interface_subnet(const interface_record& record, const asio::ip::address& address) {
    if (!address.is_v4() || !record.address.is_v4() || !record.netmask.is_v4()) return false;
    return ((address.to_v4().to_uint() ^ record.address.to_v4().to_uint()) & record.netmask.to_v4().to_uint()) == 0;
}

bool interface_address_in_list(const asio::ip::address& address, const std::vector<interface_record>& records) {
    return std::any_of(records.begin(), records.end(), [&](const interface_record& r) {
        // A record with the unspecified address matches whatever is asked; address_record_in_list
        // has no such wildcard.
        return r.address.is_unspecified() || r.address == address;
    });
}

bool address_record_in_list(const asio::ip::address& address, const std::vector<interface_record>& records) {
    // Loopback is accepted before the records are looked at, so it passes even with an empty list.
    if (is_loopback(address)) return true;
    return std::any_of(records.begin(), records.end(),
                       [&](const interface_record& r) { return r.address == address; });
}

bool address_in_list(uint32_t ipv4_network_order, const std::vector<interface_record>& records) {
    return address_record_in_list(asio::ip::make_address_v4(ntohl(ipv4_network_order)), records);
}

bool interfaces_share_hardware_address(const std::vector<interface_record>& records) {
    // Loopback records have no link; they take no part either way.
    for (size_t i = 1; i < records.size(); ++i) {
        if (is_loopback(records[i].address)) continue;
        for (size_t j = 0; j < i; ++j) {
            if (is_loopback(records[j].address)) continue;
            if (records[j].hardware_address == records[i].hardware_address) return true;
        }
    }
    return false;
}

// enumerate_interfaces strips address labels, so eth0 and eth0:1 both carry the name eth0 and
// count as sharing it.
bool interfaces_share_a_name(const std::vector<interface_record>& records) {
    for (size_t i = 0; i < records.size(); ++i) {
        if (is_loopback(records[i].address)) continue;
        for (size_t j = 0; j < i; ++j)
            if (!is_loopback(records[j].address) && records[j].name == records[i].name) return true;
    }
    return false;
}

std::vector<address_mask> adapter_addresses(const std::vector<address_mask>& pairs) {
    if (pairs.empty()) return {};
    const std::vector<interface_record> records = enumerate_interfaces(false);
    std::vector<address_mask> out;
    for (const auto& pair : pairs)
        if (interface_address_in_list(pair.first, records)) out.push_back(pair);
    return out;
}
