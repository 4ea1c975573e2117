#include "discovery/finder_tdns.h"

namespace vyn::reference::mdns {

finder_tdns::finder_tdns(const Processing::VYN::Config::settings&, bool, std::vector<std::string>, bool, bool,
                         std::vector<uint32_t>) {}

void finder_tdns::add_listener(finder_change_listener*) {}
void finder_tdns::remove_listener(finder_change_listener*) {}
size_t finder_tdns::count_sources() const { return 0; }
void finder_tdns::merge_sources(std::vector<source_record>&) const {}

}  // namespace vyn::reference::mdns
