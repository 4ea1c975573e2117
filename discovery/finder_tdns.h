#pragma once
// The finder's discovery-server feed: one shared query connection per server
// of "vyn.networks.discovery". The query client it needs is not built yet, so
// the holder keeps no contexts and lists nothing; its interface is the one
// the finder calls.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "discovery/plugin_sources.h"
#include "discovery/source_record.h"

namespace Processing::VYN::Config {
class settings;
}

namespace vyn::reference::mdns {

using finder_change_listener = plugin_find_interface::changed_listener;

class finder_tdns {
public:
    finder_tdns(const Processing::VYN::Config::settings& store, bool group_filter, std::vector<std::string> wanted,
                bool include_local, bool include_remote, std::vector<uint32_t> local_addresses);

    void add_listener(finder_change_listener* listener);
    void remove_listener(finder_change_listener* listener);
    size_t count_sources() const;
    void merge_sources(std::vector<source_record>& snapshot) const;
};

}  // namespace vyn::reference::mdns
