#pragma once
// The name filter of a find instance ("vyn.sourcefilter.regex"): a source is
// listed when the whole of its name matches. Names come from the network, and
// the regular expression engine recurses once per character, so a name longer
// than any sender can give itself is never matched, nor listed, whatever the
// filter: one such name would otherwise overflow the stack.
#include <optional>
#include <regex>
#include <string>

namespace vyn::reference::mdns {

class source_name_filter {
public:
    // An empty pattern, or one that does not compile, filters nothing (but
    // names that are too long).
    explicit source_name_filter(const std::string& pattern);

    bool keep(const std::string& name) const;

private:
    std::optional<std::regex> pattern_;
};

}  // namespace vyn::reference::mdns
