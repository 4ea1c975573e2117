/*
 * Picks the text that names the discovery servers, a caller's address before the stored setting,
 * and turns it into endpoints: the whole list, or just the first usable entry. A null address and
 * an empty one both count as not given.
 */
#include "tdns/client/server_list.h"

#include <algorithm>

#include "core/net/address_parse.h"
#include "discovery/finder_tdns.h"
#include "core/settings/list_helpers.h"
#include "core/settings/settings.h"

namespace vyn::tdns {

namespace {
bool usable(const asio::ip::tcp::endpoint& e) { return !e.address().is_unspecified() && e.port() != 0; }
}  // namespace

std::string server_list_text(const char* url_address, const Processing::VYN::Config::settings& store) {
    if (url_address && *url_address) return url_address;
    return store.get_string("vyn.networks.discovery");
}

std::string server_list_text(const char* url_address, const char* config_json) {
    if (url_address && *url_address) return url_address;
    Processing::VYN::Config::settings store(config_json);
    // The null sends the other overload straight to the setting.
    return server_list_text(nullptr, store);
}

std::vector<asio::ip::tcp::endpoint> usable_servers(const std::string& list) {
    return vyn::reference::mdns::discovery_servers_of(list);
}

std::optional<asio::ip::tcp::endpoint> first_usable_server(const std::string& list) {
    // If the first entry has port 0 and the second names no port, the second is returned with
    // 5959.
    for (const auto& entry : Processing::VYN::Config::split_list(list)) {
        const auto e = parse_endpoint(entry, default_server_port);
        if (usable(e)) return e;
    }
    return std::nullopt;
}

}  // namespace vyn::tdns
