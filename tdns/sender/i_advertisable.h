#pragma once
// What a discovery-server advertiser reads of a sender it announces.
#include <cstdint>
#include <string>
#include <vector>

namespace vyn::common::sender {

class monitor;

class i_advertisable {
public:
    virtual ~i_advertisable() = default;
    virtual std::string name() const = 0;
    // The sender's TCP port; 65535 without a server.
    virtual uint16_t port() const = 0;
    virtual std::vector<std::string> groups() const = 0;
    virtual std::string metadata() const = 0;
    virtual sender::monitor& monitor() = 0;
};

}  // namespace vyn::common::sender
