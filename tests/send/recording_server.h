/*
 * Stands in for the network server of a sender, so that tests can see what the engine hands over.
 * The factory gives each server it makes the same shared server_record; the server writes messages
 * and calls into it, and the test reads them through its own pointer. Messages are held by
 * reference count until release_all, which also runs when a server is destroyed. Calls, connection
 * lists and the total outlast the server.
 */
#pragma once
// A server for sender tests: keeps every pack the engine hands over (one
// reference per message) and every forwarded call.
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "send/sender/server_port.h"

namespace vyn::test {

// Carries one reference on message, given back by release_all. Copies of this struct add none.
struct recorded_message {
    uint16_t kind;
    int slot;
    vyn::reference::stream_buffer* message;
};

struct server_record {
    // Guards the lists and total. It is not recursive, so code that holds it must not call the
    // methods below, which lock it themselves.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<recorded_message> messages;
    std::vector<std::string> calls;
    std::vector<std::vector<std::string>> connection_lists;
    bool running = true;
    // Not lowered by release_all, unlike count().
    size_t total = 0;  // messages ever kept
    // Called inside send, before the pack is kept (may block).
    std::function<void(const vyn::reference::buffer_pack&)> on_send;

    ~server_record() { release_all(); }
    void release_all() {
        std::lock_guard<std::mutex> g(lock);
        for (auto& m : messages) m.message->release();
        messages.clear();
    }
    size_t count() {
        std::lock_guard<std::mutex> g(lock);
        return messages.size();
    }
    // The copies share the record's references, so their message pointers are good only until
    // release_all or the end of the server.
    std::vector<recorded_message> of_kind(uint16_t kind) {
        std::lock_guard<std::mutex> g(lock);
        std::vector<recorded_message> out;
        for (auto& m : messages)
            if (m.kind == kind) out.push_back(m);
        return out;
    }
    bool called(const std::string& call) {
        std::lock_guard<std::mutex> g(lock);
        for (auto& c : calls)
            if (c == call) return true;
        return false;
    }
};

class recording_server final : public vyn::reference::send::server_port {
public:
    explicit recording_server(std::shared_ptr<server_record> r) : r_(std::move(r)) {}
    // Like the real server, gone with its sender and every message it held.
    ~recording_server() override { r_->release_all(); }
    bool is_running() const override { return r_->running; }
    uint16_t port() const override { return 5961; }
    void send(vyn::reference::buffer_pack& pack) override {
        // Runs before the lock is taken, so a hook that blocks does not stop the test from reading
        // the record, and the hook may use the record's methods itself.
        if (r_->on_send) r_->on_send(pack);
        std::lock_guard<std::mutex> g(r_->lock);
        for (int i = 0; i < 4; ++i) {
            // Empty slots are skipped but i is stored, so a pack with only slot 2 filled gives one
            // entry with slot 2.
            if (!pack.slots[i]) continue;
            pack.slots[i]->add_ref();
            r_->messages.push_back({pack.kind, i, pack.slots[i]});
            ++r_->total;
        }
        r_->changed.notify_all();
    }
    void stop_repeating() override { call("stop_repeating"); }
    void send_placeholders() override { call("send_placeholders"); }
    void set_q_change_slow(bool slow) override { call(slow ? "q_change_slow true" : "q_change_slow false"); }
    void change_tally(int program, int preview) override {
        call("tally " + std::to_string(program) + " " + std::to_string(preview));
    }
    void add_connection_metadata(const char* text, int64_t) override { call(std::string("add ") + text); }
    void set_connection_metadata(const std::vector<std::string>& list, int index) override {
        // call() takes the lock and frees it again, so it must come before the guard below; the
        // other order would deadlock.
        call("set " + std::to_string(index));
        std::lock_guard<std::mutex> g(r_->lock);
        r_->connection_lists.push_back(list);
    }
    void clear_connection_metadata() override { call("clear"); }
    void set_failover(const char* name, const char* address) override {
        call(std::string("failover ") + (name ? name : "(null)") + " " + (address ? address : "(null)"));
    }
    void set_capabilities(const char* text, int64_t) override { call(std::string("capabilities ") + text); }

private:
    void call(std::string c) {
        std::lock_guard<std::mutex> g(r_->lock);
        r_->calls.push_back(std::move(c));
    }
    std::shared_ptr<server_record> r_;
};

// The lambda holds its own shared pointer, so the record lives as long as the factory or a server
// needs it. The server arguments are ignored.
inline vyn::reference::send::server_factory recording_factory(std::shared_ptr<server_record> r) {
    return [r](const vyn::reference::send::server_args&) { return std::make_unique<recording_server>(r); };
}

}  // namespace vyn::test
