#pragma once
// One source as a finder knows it, with the equality the source-list client
// uses to see whether a list changed and the order snapshots are sorted in.
#include <cstdint>
#include <string>
#include <vector>

namespace vyn::reference::mdns {

struct source_record {
    std::string name;
    std::string type;
    std::string full_name;
    std::string address;  // "a.b.c.d:port", empty until known
    std::string url;
    std::string metadata;
    uint32_t ip = 0;  // network order
    uint16_t port = 0;
    std::vector<std::string> groups;
    bool routing = false;
    bool routing_server = false;
};

// name, type, ip, port, groups (in order, byte for byte), routing and
// routing_server; the texts that only describe the source do not count.
bool operator==(const source_record& a, const source_record& b);
inline bool operator!=(const source_record& a, const source_record& b) { return !(a == b); }

// Record order: name by natural comparison, then ip (network-order value),
// then port.
bool record_less(const source_record& a, const source_record& b);
void sort_records(std::vector<source_record>& records);

// "a.b.c.d" of a network-order address.
std::string ipv4_text(uint32_t ip);

}  // namespace vyn::reference::mdns
