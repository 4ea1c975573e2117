#pragma once
// Announces local senders to every discovery server of a list, with their
// status properties when monitoring is allowed.
#include <memory>

#include "tdns/announce/advertiser_set.h"
#include "tdns/sender/i_advertisable.h"

namespace vyn::common::sender {

class advertiser {
public:
    struct added_sender;

    // Null when no usable server is named.
    static std::unique_ptr<advertiser> create(const char* url_address, const char* config_json,
                                              vyn::tdns::advertiser_options options = {});
    ~advertiser();

    // False for a sender already added, or when monitoring is asked for and
    // its monitor already reports to an advertiser.
    bool add_sender(i_advertisable* sender, bool allow_monitoring);
    bool del_sender(i_advertisable* sender);
    void remove_all();

    const auto& connections() const { return set_.connections(); }

private:
    explicit advertiser(std::vector<std::unique_ptr<vyn::tdns::source_advertiser>> connections);
    void withdraw(added_sender& entry);

    advertiser_set<vyn::tdns::source_advertiser, i_advertisable, added_sender> set_;
};

}  // namespace vyn::common::sender
