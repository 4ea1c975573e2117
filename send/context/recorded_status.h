#pragma once
// The sender's status properties as last reported, readable by name.
#include <map>
#include <mutex>
#include <string>

#include "send/sender/server_port.h"

namespace vyn::reference::send {

class recorded_status final : public status_monitor {
public:
    void update(const property_list& properties) override {
        std::lock_guard<std::mutex> g(lock_);
        for (const auto& [name, value] : properties) values_[name] = value;
        ++updates_;
    }
    // The empty text for a property never reported.
    std::string value(const std::string& name) const {
        std::lock_guard<std::mutex> g(lock_);
        auto it = values_.find(name);
        return it == values_.end() ? std::string() : it->second;
    }
    unsigned updates() const {
        std::lock_guard<std::mutex> g(lock_);
        return updates_;
    }

private:
    mutable std::mutex lock_;
    std::map<std::string, std::string> values_;
    unsigned updates_ = 0;
};

}  // namespace vyn::reference::send
