#include "discovery/source_name_filter.h"

#include "core/names/name_builder.h"

namespace vyn::reference::mdns {

source_name_filter::source_name_filter(const std::string& pattern) {
    if (pattern.empty()) return;
    try {
        pattern_.emplace(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
        pattern_.reset();  // no filter, as if none were set
    }
}

bool source_name_filter::keep(const std::string& name) const {
    if (name.size() > max_source_name_bytes) return false;
    if (!pattern_) return true;
    try {
        return std::regex_match(name, *pattern_);
    } catch (const std::regex_error&) {
        return false;  // too complex to match: not listed
    }
}

}  // namespace vyn::reference::mdns
