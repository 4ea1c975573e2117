/*
 * Keeps the latest text value of each known receiver property behind one mutex. An update walks
 * its batch under a single lock, so a reader sees either none or all of it, and names missing from
 * the fixed list are dropped. Readers get copies, which stay valid after the lock is released.
 */
#include "recv/receiver/receiver_status.h"

#include <algorithm>

namespace vyn::reference::recv {

const std::vector<std::string>& receiver_status_names() {
    // Built on the first call and then shared, so the returned reference stays valid for callers
    // that keep it.
    static const std::vector<std::string> names = {
        "sdk-version",          "source-name",           "source-url",
        "connection-state",     "audio-present",         "audio-codec",
        "audio-channels",       "audio-sample-rate",     "audio-receive-mode",
        "video-present",        "video-codec",           "video-resolution",
        "video-frame-rate",     "video-frame-type",      "video-color-primaries",
        "video-transfer-function", "video-matrix-coefficients", "video-has-alpha",
        "video-receive-mode"};
    return names;
}

void receiver_status_store::update(const status_changes& changes) {
    const auto& names = receiver_status_names();
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& [name, value] : changes)
        if (std::find(names.begin(), names.end(), name) != names.end()) values_[name] = value;
    // Counts batches, not properties: a batch of three names, or one with no known name, adds one.
    ++updates_;
}

std::string receiver_status_store::get(const std::string& name) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
}

bool receiver_status_store::has(const std::string& name) const {
    std::lock_guard<std::mutex> hold(lock_);
    return values_.count(name) != 0;
}

std::uint64_t receiver_status_store::updates() const {
    std::lock_guard<std::mutex> hold(lock_);
    return updates_;
}

void receiver_status_store::clear() {
    std::lock_guard<std::mutex> hold(lock_);
    values_.clear();
}

}  // namespace vyn::reference::recv
