#include "core/settings/value_checks.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "core/settings/list_helpers.h"

namespace Processing::VYN::Config {

bool valid_level(std::string& text, setting_list* list) {
    if (list) return false;
    for (const char* level : {"trace", "debug", "info", "warning", "error", "critical"})
        if (text == level) return true;
    return false;
}

namespace {

int port_of(const std::string& text) {
    try {
        const int port = std::stoi(text, nullptr, 10);
        return port >= 1 && port <= 65535 ? port : 0;
    } catch (...) {
        return 0;
    }
}

bool resolve_ipv4(const std::string& host, in_addr& address) {
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) return true;
    if (host.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

}  // namespace

bool normalise_discovery_servers(std::string& text, setting_list* list) {
    std::string rebuilt;
    for (std::string item : split_list(text)) {
        int port = 0;
        const size_t colon = item.rfind(':');
        if (colon != std::string::npos) {
            port = port_of(item.substr(colon + 1));
            item.resize(colon);
        }
        in_addr address{};
        if (!resolve_ipv4(item, address)) continue;
        char dotted[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address, dotted, sizeof dotted);
        if (!rebuilt.empty()) rebuilt += ',';
        rebuilt += dotted;
        if (port != 0) rebuilt += ':' + std::to_string(port);
    }
    text = std::move(rebuilt);
    return true;
}

}  // namespace Processing::VYN::Config
