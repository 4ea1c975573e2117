#pragma once
// Announces local receivers to every discovery server of a list, gives
// receivers whose input names differ only in letter case one input id, and
// runs the one control request receivers take: "connect", for receivers
// added with allow_controlling. Anyone who reaches a server can send it.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tdns/announce/advertiser_set.h"
#include "tdns/receiver/i_advertisable.h"

namespace vyn::common::receiver {

class advertiser {
public:
    struct added_receiver;

    // Null when no usable server is named.
    static std::unique_ptr<advertiser> create(const char* url_address, const char* config_json,
                                              vyn::tdns::advertiser_options options = {});
    ~advertiser();

    // False for a receiver already added, or when monitoring is asked for and
    // its monitor already reports to an advertiser.
    bool add_receiver(i_advertisable* receiver, bool allow_controlling, bool allow_monitoring, const char* input_name);
    // False for a receiver not added. Once it returns no request runs on the receiver.
    bool del_receiver(i_advertisable* receiver);
    void remove_all();

    // For tests: the connections, one per server.
    const auto& connections() const { return set_.connections(); }

private:
    explicit advertiser(std::vector<std::unique_ptr<vyn::tdns::receiver_advertiser>> connections);
    vyn::tdns::unique_id input_id_for(const std::string& input_name);
    void withdraw(added_receiver& entry);

    advertiser_set<vyn::tdns::receiver_advertiser, i_advertisable, added_receiver> set_;
    std::mutex input_ids_mutex_;
    std::map<std::string, vyn::tdns::unique_id> input_ids_;
};

// The table of commands receivers announce when they may be controlled.
const std::vector<vyn::tdns::command_t>& control_capabilities();

}  // namespace vyn::common::receiver
