#pragma once
// One "vyn:quic" thread: it waits on its sockets and on posted work, and runs
// the timers of the connections bound to it. Everything a connection does
// with ngtcp2 runs here; other threads post.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qor_quic::details {

// Something with a deadline on an event thread (a connection).
class timed {
public:
    // Nanoseconds on the monotonic clock; UINT64_MAX for none.
    virtual uint64_t deadline() const = 0;
    virtual void on_deadline() = 0;

protected:
    ~timed() = default;
};

class event_loop {
public:
    event_loop();
    ~event_loop();
    event_loop(const event_loop&) = delete;
    event_loop& operator=(const event_loop&) = delete;

    // Runs fn on the thread, after whatever it is doing returns.
    void post(std::function<void()> fn);
    // Event thread only. The loop must not be destroyed on its own thread.
    void watch(int fd, std::function<void()> on_readable);
    void unwatch(int fd);
    void add_timed(timed* t);
    void remove_timed(timed* t);

    bool on_thread() const { return std::this_thread::get_id() == thread_.get_id(); }
    // True on any QUIC event thread: such a thread must never wait for QUIC.
    static bool on_any_event_thread();

private:
    void run();
    void wake();

    int epoll_fd_ = -1;
    int wake_fd_ = -1;
    std::mutex post_mutex_;
    std::vector<std::function<void()>> posted_, running_;
    bool stopping_ = false;
    std::unordered_map<int, std::shared_ptr<std::function<void()>>> watched_;
    std::vector<timed*> timed_;
    std::thread thread_;
};

uint64_t monotonic_ns();

}  // namespace qor_quic::details
