/*
 * Holds the process-wide slot for the plug-in find interface and the factory that stands in for
 * it, both guarded by one mutex. An installed interface is shared by all callers and takes
 * precedence over the factory.
 */
#include "discovery/plugin_sources.h"

#include <mutex>

namespace vyn::reference::mdns {
namespace {

std::mutex& lock() {
    static std::mutex m;
    return m;
}
std::shared_ptr<plugin_find_interface>& installed() {
    static std::shared_ptr<plugin_find_interface> p;
    return p;
}

plugin_finder_factory& factory() {
    static plugin_finder_factory f;
    return f;
}

}  // namespace

std::shared_ptr<plugin_find_interface> plugin_finder() {
    plugin_finder_factory make;
    {
        std::lock_guard<std::mutex> hold(lock());
        if (installed() || !factory()) return installed();
        make = factory();
    }
    // Called without the lock, so the factory may use the install functions itself.
    return make();
}

void install_plugin_finder_factory(plugin_finder_factory make) {
    std::lock_guard<std::mutex> hold(lock());
    factory() = std::move(make);
}

void install_plugin_finder(std::shared_ptr<plugin_find_interface> finder) {
    std::lock_guard<std::mutex> hold(lock());
    installed() = std::move(finder);
}

}  // namespace vyn::reference::mdns
