/*
 * Fills in one record per receiver and hands it to each server connection, so that all of them
 * announce it under the same id. The entry holding that record also handles control requests, and
 * the connections get only its raw pointer, so it has to outlive their use of it. Withdrawal
 * therefore takes the entry out of the set first, which lets only one caller undo it, then
 * detaches it from each connection and from the monitor.
 */
#include "tdns/announce/receiver_advertiser.h"

#include <functional>

#include "tdns/monitor/monitor.h"

namespace vyn::common::receiver {

using vyn::tdns::control_request;
using vyn::tdns::unique_id;

struct advertiser::added_receiver final : vyn::tdns::control_request_handler {
    added_receiver(i_advertisable* r, bool control, bool monitoring)
        : receiver(r), allow_controlling(control), allow_monitoring(monitoring) {}

    // On a control pool worker; the advertiser waits for it before the entry goes.
    void handle(const control_request& request) override {
        using command = void (*)(added_receiver&, const control_request&);
        // Never destroyed: control workers may still run at exit.
        static const auto& commands = *new std::map<std::string, command>{{"connect", &connect}};
        auto it = commands.find(request.command);
        if (it != commands.end()) it->second(*this, request);
    }

    // Acts on the first "source-name" alone: with "A" and then "B" the receiver connects to "A". A
    // request without that argument does nothing.
    static void connect(added_receiver& self, const control_request& request) {
        for (const auto& arg : request.args) {
            if (arg.name != "source-name") continue;
            // Requests run on several pool workers at once; a receiver takes
            // one connect at a time.
            std::lock_guard<std::mutex> one_at_a_time(self.connect_lock);
            // An empty name is passed as null. The text belongs to the request, so the pointer
            // holds only during this call.
            self.receiver->connect(arg.value.empty() ? nullptr : arg.value.c_str(), nullptr);
            return;
        }
    }

    // Not owned: with monitoring allowed it is used again on withdrawal, so it must live until
    // then.
    i_advertisable* receiver;
    vyn::tdns::receiver_details details;
    bool allow_controlling;
    bool allow_monitoring;
    std::mutex connect_lock;
};

const std::vector<vyn::tdns::command_t>& control_capabilities() {
    // Never destroyed: advertiser threads left running at exit still read it.
    static const auto& table = *new std::vector<vyn::tdns::command_t>([] {
        vyn::tdns::command_t connect("connect");
        connect.args.push_back({"string", "source-name"});
        return std::vector<vyn::tdns::command_t>{connect};
    }());
    return table;
}

std::unique_ptr<advertiser> advertiser::create(const char* url_address, const char* config_json,
                                               vyn::tdns::advertiser_options options) {
    auto connections = decltype(set_)::connect_all(url_address, config_json, options);
    if (connections.empty()) return nullptr;
    return std::unique_ptr<advertiser>(new advertiser(std::move(connections)));
}

advertiser::advertiser(std::vector<std::unique_ptr<vyn::tdns::receiver_advertiser>> connections)
    : set_(std::move(connections)) {}

advertiser::~advertiser() { remove_all(); }

// Only A to Z are folded, so "Cam 1" and "CAM 1" share the key "cam 1", while accented letters
// keep their case. Ids are kept after a receiver goes, so adding the name again gives the same id;
// an unnamed input gets a new one each time.
unique_id advertiser::input_id_for(const std::string& input_name) {
    if (input_name.empty()) return unique_id::generate();
    std::string key = input_name;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    std::lock_guard<std::mutex> g(input_ids_mutex_);
    auto [it, fresh] = input_ids_.try_emplace(key);
    if (fresh) it->second = unique_id::generate();
    return it->second;
}

bool advertiser::add_receiver(i_advertisable* receiver, bool allow_controlling, bool allow_monitoring,
                              const char* input_name) {
    if (!receiver) return false;
    // Tested before the insertion, so a refusal leaves nothing to undo.
    if (allow_monitoring && receiver->get_monitor().is_attached()) return false;
    auto entry = std::make_shared<added_receiver>(receiver, allow_controlling, allow_monitoring);
    if (!set_.insert(receiver, entry)) return false;
    auto& d = entry->details;
    d.set_name(receiver->get_name() ? receiver->get_name() : "");
    d.set_input_name(input_name ? input_name : "");
    d.set_input_id(input_id_for(d.input_name()));
    bool video = false, audio = false, metadata = false;
    receiver->get_stream_flags(video, audio, metadata);
    d.set_type((metadata ? vyn::tdns::endpoint_type_metadata : 0) | (audio ? vyn::tdns::endpoint_type_audio : 0) |
               (video ? vyn::tdns::endpoint_type_video : 0));
    if (allow_controlling) d.control_capabilities() = control_capabilities();
    if (allow_monitoring) d.monitor_capabilities() = receiver->get_monitor().schema();
    for (const auto& c : set_.connections()) {
        c->add(d);  // the first gives the record its id
        // Comes after add() because the handler is registered under the id the record gets there.
        if (allow_controlling) c->add_control_handler(d.id(), entry.get());
    }
    if (allow_monitoring) receiver->get_monitor().attach(set_.targets(), d.id());
    return true;
}

void advertiser::withdraw(added_receiver& entry) {
    for (const auto& c : set_.connections()) {
        c->remove(entry.details.id());
        // Waits for a request already running on the receiver.
        if (entry.allow_controlling) c->remove_control_handler(entry.details.id(), &entry);
    }
    // Only a monitor attached by add_receiver is cleared; without monitoring it may be reporting
    // elsewhere.
    if (entry.allow_monitoring) entry.receiver->get_monitor().clear();
}

bool advertiser::del_receiver(i_advertisable* receiver) {
    auto entry = set_.take(receiver);
    if (!entry) return false;
    withdraw(*entry);
    return true;
}

void advertiser::remove_all() {
    // The set is emptied under its lock but the withdrawals run outside it, so waiting for a
    // running request does not block other users of the set.
    for (auto& [receiver, entry] : set_.take_all()) withdraw(*entry);
}

}  // namespace vyn::common::receiver
