#pragma once
// Announces one sender as a DNS-SD service "_vyn._tcp" in "local" for as long
// as the object lives, on the shared connection. Names of 64 bytes or more
// are registered as "VYN_" and the 16 hexadecimal digits of their 64-bit
// FNV-1a hash, the whole name travelling in the TXT key "n".
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "discovery/bonjour.h"

namespace vyn::reference::mdns {

class service_registration {
public:
    using extra_pairs = std::vector<std::pair<std::string, std::string>>;

    // source_list_port 0: no "discovery" key. Nothing is reported: a
    // registration that cannot be made simply is not there.
    service_registration(const std::string& source_name, const std::string& service_type, uint16_t port,
                         uint16_t source_list_port, const std::string& groups, bool routing,
                         const extra_pairs* extra = nullptr);
    ~service_registration();
    service_registration(const service_registration&) = delete;
    service_registration& operator=(const service_registration&) = delete;

    // The long name when the instance name was shortened, else the instance name.
    const std::string& full_name() const { return full_name_.empty() ? instance_ : full_name_; }
    const std::string& instance_name() const { return instance_; }
    bool registered() const { return ref_ != nullptr; }

    // "VYN_%016llX" of the name's FNV-1a hash when the name is 64 bytes or
    // longer, else the name itself.
    static std::string instance_for(const std::string& source_name);
    // The TXT record that goes with a registration (items over 255 bytes
    // left out).
    static std::string txt_for(const std::string& source_name, uint16_t source_list_port, const std::string& groups,
                               bool routing, const extra_pairs* extra);

private:
    std::shared_ptr<bonjour> connection_;
    vyn::dnssd::service_ref ref_ = nullptr;
    std::string full_name_;
    std::string instance_;
};

}  // namespace vyn::reference::mdns
