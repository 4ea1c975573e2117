#pragma once
// Fuzz input names hosts and addresses (a sender's routes and failovers, the
// addresses of its streams): a target must never look them up nor connect to
// them. Included by every target: before the first input, the process's
// receivers get a finder that finds nothing and a connection factory that
// goes nowhere, and host names are looked up nowhere. The targets also run in
// a private network namespace of their own (see tests/CMakeLists.txt).
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/net/address_parse.h"
#include "recv/receiver/source_finder.h"
#include "recv/receiver/tcp_connection.h"
#include "recv/receiver/tcp_connection_factory.h"

namespace vyn::test {

class finder_of_nothing final : public vyn::reference::recv::source_finder {
public:
    std::optional<std::string> find_source(const std::string&) override { return std::nullopt; }
    bool wait_for_change(int milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(milliseconds, 0, 50)));
        return false;
    }
};

inline bool stay_on_this_machine() {
    namespace recv = vyn::reference::recv;
    recv::set_receiver_finder_factory(
        [](const Processing::VYN::Config::settings&) { return std::make_shared<finder_of_nothing>(); });
    recv::set_tcp_connection_factory([](recv::message_sink&, std::uint32_t, int, std::uint32_t) {
        return std::unique_ptr<recv::tcp_connection>();
    });
    set_ipv4_name_lookup([](const std::string&, in_addr&) { return false; });
    return true;
}

namespace {
[[maybe_unused]] const bool stays_on_this_machine = stay_on_this_machine();
}

}  // namespace vyn::test
