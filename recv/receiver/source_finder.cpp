#include "recv/receiver/source_finder.h"

#include <mutex>

#include "discovery/finder.h"

namespace vyn::reference::recv {

namespace {

// The library's own finder behind the receiver's two questions.
class discovery_finder final : public source_finder {
public:
    explicit discovery_finder(const Processing::VYN::Config::settings& store) : finder_(store, options()) {}

    std::optional<std::string> find_source(const std::string& name) override {
        mdns::source_record record;
        if (!finder_.find_source(name, record)) return std::nullopt;
        return record.url;
    }
    bool wait_for_change(int milliseconds) override { return finder_.wait_for_change(milliseconds); }

private:
    // Every group, this host and others, and the source lists of the hosts
    // in "vyn.networks.ips"; plug-ins and applications are the wrapper's.
    static mdns::finder_options options() {
        mdns::finder_options o;
        o.use_source_lists = true;
        return o;
    }

    mdns::finder finder_;
};

std::mutex& factory_lock() {
    static std::mutex m;
    return m;
}

finder_factory& installed() {
    static finder_factory f;
    return f;
}

}  // namespace

std::shared_ptr<source_finder> make_receiver_finder(const Processing::VYN::Config::settings& store) {
    finder_factory f;
    {
        std::lock_guard<std::mutex> hold(factory_lock());
        f = installed();
    }
    if (f) return f(store);
    return std::make_shared<discovery_finder>(store);
}

void set_receiver_finder_factory(finder_factory factory) {
    std::lock_guard<std::mutex> hold(factory_lock());
    installed() = std::move(factory);
}

}  // namespace vyn::reference::recv
