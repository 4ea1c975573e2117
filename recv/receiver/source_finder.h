#pragma once
// What a receiver asks of a finder: the address of a source by name, and a
// wait for the next change of the list. A receiver's finder lists what DNS-SD
// and the per-host source lists of "vyn.networks.ips" report, in every group.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Processing::VYN::Config {
class settings;
}

namespace vyn::reference::recv {

class source_finder {
public:
    virtual ~source_finder() = default;
    // The source's URL text when a source of that name (compared ignoring
    // case) is listed.
    virtual std::optional<std::string> find_source(const std::string& name) = 0;
    // True when the list changed within `milliseconds`.
    virtual bool wait_for_change(int milliseconds) = 0;
};

using finder_factory = std::function<std::shared_ptr<source_finder>(const Processing::VYN::Config::settings&)>;

// The finder of a new receiver, made on its settings (which must outlive
// it); a test may install its own factory (an empty function restores the
// default).
std::shared_ptr<source_finder> make_receiver_finder(const Processing::VYN::Config::settings& store);
void set_receiver_finder_factory(finder_factory factory);

}  // namespace vyn::reference::recv
