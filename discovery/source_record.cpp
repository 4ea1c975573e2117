#include "discovery/source_record.h"

#include <algorithm>
#include <arpa/inet.h>

#include "core/text/natural_compare.h"

namespace vyn::reference::mdns {

bool operator==(const source_record& a, const source_record& b) {
    return a.name == b.name && a.type == b.type && a.ip == b.ip && a.port == b.port && a.groups == b.groups &&
           a.routing == b.routing && a.routing_server == b.routing_server;
}

bool record_less(const source_record& a, const source_record& b) {
    const int by_name = natural_compare(a.name.c_str(), b.name.c_str());
    if (by_name != 0) return by_name < 0;
    // The network-order values compared as unsigned numbers: a signed
    // difference is no consistent order over the whole range, and sorting by
    // an inconsistent order may run outside the list.
    if (a.ip != b.ip) return a.ip < b.ip;
    return a.port < b.port;
}

void sort_records(std::vector<source_record>& records) {
    if (records.size() >= 2) std::stable_sort(records.begin(), records.end(), record_less);
}

std::string ipv4_text(uint32_t ip) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = ip;
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

}  // namespace vyn::reference::mdns
