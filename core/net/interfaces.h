#pragma once
// The machine's usable IPv4 interfaces and the choices made among them.
// Every helper here is stateless and reentrant.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <asio/ip/address.hpp>

// One usable network interface.
struct interface_record {
    asio::ip::address address;
    asio::ip::address netmask;
    std::vector<uint8_t> hardware_address;  // 6 bytes for Ethernet-type links, else empty
    uint64_t send_speed = 125000000;        // bytes per second
    uint64_t receive_speed = 125000000;
    int32_t kind = 2;                       // kind 1 is passed over by select_interfaces
    uint32_t index = 0;                     // the system's interface index
    std::string name;                       // the system's interface name
};

// An address with its subnet mask, as parse_address_list makes them.
using address_mask = std::pair<asio::ip::address, asio::ip::address>;

// The loopback record: 127.0.0.1/255.0.0.0, index 0, no hardware address.
interface_record interface_record_default();

// Interfaces that are up and running with an IPv4 address other than
// 127.0.0.1 and a netmask, first occurrence of each address kept; the
// loopback record is appended when asked for.
std::vector<interface_record> enumerate_interfaces(bool include_loopback = false);

// The IPv4 addresses (network byte order) of the interfaces that are up and
// running; 127.0.0.1 only when include_loopback is true; no duplicates.
std::vector<uint32_t> enumerate_ipv4_interfaces(bool include_loopback);

// Narrows the records to those a transport binds to (similar speed, not of
// kind 1, not much slower than the fastest); a step that would leave nothing
// is skipped.
std::vector<interface_record> select_interfaces(const std::vector<interface_record>& records);

// The records whose IPv4 address lies in one of the subnets, in order.
// IPv4 only: IPv6 records or subnets never match (peer addresses may be
// IPv6, and a throw from a network handler would end the process).
std::vector<interface_record> interfaces_in_subnets(const std::vector<interface_record>& records,
                                                    const std::vector<address_mask>& subnets);
// The name the transports use for the same selection (a configured address
// list: an entry without prefix length is a /32 subnet, i.e. one address).
inline std::vector<interface_record> interfaces_for_addresses(
    const std::vector<interface_record>& records, const std::vector<address_mask>& addresses) {
    return interfaces_in_subnets(records, addresses);
}

// True when the IPv4 address lies in the record's subnet (false for IPv6).
bool address_in_interface_subnet(const interface_record& record, const asio::ip::address& address);

// True when a record carries the unspecified address or the given one.
bool interface_address_in_list(const asio::ip::address& address,
                               const std::vector<interface_record>& records);

// True for any loopback address, else when a record carries the address.
bool address_record_in_list(const asio::ip::address& address,
                            const std::vector<interface_record>& records);
bool address_in_list(uint32_t ipv4_network_order, const std::vector<interface_record>& records);

// True when a record after the first repeats the hardware address of an
// earlier one (loopback records passed over; two empty addresses are equal).
bool interfaces_share_hardware_address(const std::vector<interface_record>& records);

// True when two records other than loopback ones carry the same name.
bool interfaces_share_a_name(const std::vector<interface_record>& records);

// The pairs whose address is one of this machine's (loopback not counted).
std::vector<address_mask> adapter_addresses(const std::vector<address_mask>& pairs);
