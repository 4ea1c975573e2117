#pragma once
// The object behind a listener handle: it owns the listener and every array
// the exports hand out (the record array until the next listing or destroy,
// event arrays until they are freed or destroy).
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "tdns/listener/snapshot_listener.h"
#include "vyn.h"

template <class Listener, class Record>
class vynlib_listener_context {
public:
    // Null when no usable server is named.
    static vynlib_listener_context* create(const char* url_address, const char* config_json);
    ~vynlib_listener_context();

    const Record* get_records(uint32_t* count);
    bool wait_for_change(uint32_t timeout_ms) { return listener_->wait_for_change(timeout_ms); }
    const VYNlib_listener_event_t* get_events(uint32_t* count, uint32_t timeout_ms);
    void free_events(const VYNlib_listener_event_t* events);
    const char* server_url() const { return server_url_.c_str(); }
    Listener& listener() { return *listener_; }

private:
    explicit vynlib_listener_context(std::unique_ptr<Listener> l);
    void release_records();

    std::unique_ptr<Listener> listener_;
    std::string server_url_;
    const Record* last_records_ = nullptr;
    std::mutex events_mutex_;
    std::set<const VYNlib_listener_event_t*> event_arrays_;
};

using vynlib_recv_listener_context = vynlib_listener_context<vyn::common::receiver::listener, VYNlib_receiver_t>;
using vynlib_send_listener_context = vynlib_listener_context<vyn::common::sender::listener, VYNlib_sender_t>;

// Fills the records of a snapshot; pointers go into the snapshot's storage.
void build_records(vyn::common::endpoint_snapshot& snapshot, VYNlib_receiver_t* records);
void build_records(vyn::common::endpoint_snapshot& snapshot, VYNlib_sender_t* records);
