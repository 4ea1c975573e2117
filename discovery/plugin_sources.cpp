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

}  // namespace

std::shared_ptr<plugin_find_interface> plugin_finder() {
    std::lock_guard<std::mutex> hold(lock());
    return installed();
}

void install_plugin_finder(std::shared_ptr<plugin_find_interface> finder) {
    std::lock_guard<std::mutex> hold(lock());
    installed() = std::move(finder);
}

}  // namespace vyn::reference::mdns
