#pragma once
// The process's one DNS service discovery connection. Every registration,
// browse, resolve and address look-up of the library is a subordinate
// operation of it, and its "bonjour" thread runs every reply callback with
// the connection's mutex held, then the process_result hook of each
// registered listener.
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dnssd/dnssd.h"

namespace vyn::reference::mdns {

class bonjour {
public:
    class i_process_result {
    public:
        virtual ~i_process_result() = default;
        virtual void process_result() = 0;
    };

    // The living connection, or a new one.
    static std::shared_ptr<bonjour> get();

    bonjour();
    ~bonjour();
    bonjour(const bonjour&) = delete;
    bonjour& operator=(const bonjour&) = delete;

    bool running() const { return thread_.joinable(); }
    // Held around every call that starts or ends an operation.
    std::mutex& lock() { return mutex_; }
    vyn::dnssd::service_ref connection() const { return connection_; }

    // With the mutex held.
    void add_listener(i_process_result* listener);
    void remove_listener(i_process_result* listener);

    // How often processing failed and the thread waited before trying again.
    unsigned long long failures() const { return failures_; }

private:
    void run();

    std::mutex mutex_;
    vyn::dnssd::service_ref connection_ = nullptr;
    int wake_[2] = {-1, -1};
    int fd_ = -1;
    std::vector<i_process_result*> listeners_;
    unsigned long long failures_ = 0;
    std::thread thread_;
};

}  // namespace vyn::reference::mdns
