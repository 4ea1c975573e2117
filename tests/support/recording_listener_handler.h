#pragma once
// A listener's owner that records what it is told: list changes with their
// ids, and connection statuses in order.
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "tdns/listener/listener_core.h"

namespace vyn::test {

struct recording_handler : vyn::tdns::listener_event_handler {
    std::mutex m;
    std::vector<std::pair<uint32_t, std::vector<vyn::tdns::unique_id>>> changes;
    std::vector<uint32_t> statuses;
    void on_monitor_events(const vyn::tdns::monitor_events&) override {}
    void on_change(uint32_t kind, const std::vector<vyn::tdns::unique_id>& ids) override {
        std::lock_guard<std::mutex> g(m);
        changes.push_back({kind, ids});
    }
    void on_connection(uint32_t status) override {
        std::lock_guard<std::mutex> g(m);
        statuses.push_back(status);
    }
    std::vector<uint32_t> status_list() {
        std::lock_guard<std::mutex> g(m);
        return statuses;
    }
};

}  // namespace vyn::test
