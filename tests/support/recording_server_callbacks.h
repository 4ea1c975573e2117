/*
 * Lets a test watch a server from the outside: an override that reports something packs its
 * arguments into an event and hands it to add(), which appends it under the mutex and wakes
 * waiters, while an override that answers a question returns a public field. Tests look back with
 * events() or block in wait_for(). The answer fields are read without the mutex, so set them
 * before another thread can ask.
 */
#pragma once
// A sender stand-in for server tests: records every event the server
// reports and answers its questions from fields the test sets.
#include <condition_variable>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "send/server/server.h"

namespace vyn::test {

class recording_server_callbacks : public reference::send::server::callbacks {
public:
    // One report: what is a fixed tag, values follow the override's parameter order with bools as
    // 0 or 1, and text is filled by on_metadata alone.
    struct event {
        std::string what;
        std::vector<long long> values;
        std::string text;
    };

    // Answers.
    bool tcp = true, tcp_cc = false, unicast = true, unicast_cc = false, rudp = false, multicast = false,
         multicast_cc = false;
    int release_interval_ms = 300000;
    // Indexes 0 and 1 answer multicast_config by its kind; index 2 belongs to
    // audio_multicast_config.
    reference::send::multicast_stream_config configs[3];
    std::uint8_t ttl = 1;
    std::vector<address_mask> adapters;

    // A null timecode is stored as -1, so it can't be told from a real -1; null text becomes
    // empty.
    void on_metadata(const std::int64_t* timecode, const char* text) override {
        add({"metadata", {timecode ? *timecode : -1}, text ? text : ""});
    }
    void on_tally(bool p, bool v) override { add({"tally", {p, v}, {}}); }
    void on_connection_count(std::uint32_t n) override { add({"connections", {n}, {}}); }
    void on_enabled_streams(std::uint32_t p, std::uint32_t f, std::uint32_t a) override {
        add({"streams", {p, f, a}, {}});
    }
    void on_codec_options(bool s, bool d) override { add({"codec_options", {s, d}, {}}); }
    void on_keyframe_request(std::uint32_t s) override { add({"keyframe", {s}, {}}); }
    void set_peer_versions(int v, int a, int m) override { add({"versions", {v, a, m}, {}}); }
    void set_codec_options(bool s, bool d) override { add({"set_codec_options", {s, d}, {}}); }
    void release_pools() override { add({"release_pools", {}, {}}); }
    std::int32_t pool_release_interval_ms() override { return release_interval_ms; }
    bool tcp_enabled() override { return tcp; }
    bool tcp_congestion_control() override { return tcp_cc; }
    bool unicast_enabled() override { return unicast; }
    bool unicast_congestion_control() override { return unicast_cc; }
    bool rudp_enabled() override { return rudp; }
    bool multicast_enabled() override { return multicast; }
    bool multicast_congestion_control() override { return multicast_cc; }
    const reference::send::multicast_stream_config* multicast_config(int kind, std::uint8_t* t) override {
        if (!multicast || kind < 0 || kind > 1) return nullptr;
        if (t) *t = ttl;
        return &configs[kind];
    }
    const reference::send::multicast_stream_config* audio_multicast_config(std::uint8_t* t) override {
        if (!multicast) return nullptr;
        if (t) *t = ttl;
        return &configs[2];
    }
    const std::vector<address_mask>& allowed_adapters() override { return adapters; }

    std::vector<event> events(const std::string& what = {}) {
        std::lock_guard<std::mutex> l(mutex_);
        std::vector<event> out;
        for (const auto& e : events_)
            if (what.empty() || e.what == what) out.push_back(e);
        return out;
    }
    // Waits until an event of that kind passes the test.
    bool wait_for(const std::string& what, const std::function<bool(const event&)>& test,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        // The scan covers events recorded before the call, so a report that came ahead of it still
        // counts; call clear() first to wait for a new one. The test function runs with the mutex
        // held and must not call events() or clear(), which would lock it again.
        std::unique_lock<std::mutex> l(mutex_);
        return changed_.wait_for(l, timeout, [&] {
            for (const auto& e : events_)
                if (e.what == what && test(e)) return true;
            return false;
        });
    }
    void clear() {
        std::lock_guard<std::mutex> l(mutex_);
        events_.clear();
    }

private:
    void add(event e) {
        {
            std::lock_guard<std::mutex> l(mutex_);
            events_.push_back(std::move(e));
        }
        // The lock is released by now, so a woken waiter can take it at once.
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<event> events_;
};

}  // namespace vyn::test
