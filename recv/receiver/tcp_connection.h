#pragma once
// The receiver's control connection to a sender: one TCP connection over
// which the receiver writes its metadata and reads the sender's messages
// (and the streams, when no other transport carries them). Its thread
// "vynr:conn" reads whole messages into pooled blocks and hands each to the
// receiver's dispatcher.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "recv/receiver/message_sink.h"

namespace vyn::reference {
class stream_buffer;
}

namespace Processing::VYN::Config {
class settings;
}

struct interface_record;

namespace vyn::reference::recv {

class tcp_connection {
public:
    // `local_ipv4` (network order, 0 for none) is bound to unless the remote
    // address is 127.0.0.1. The socket is made and bound here.
    tcp_connection(message_sink& owner, std::uint32_t remote_ipv4, int remote_port,
                   std::uint32_t local_ipv4 = 0);
    ~tcp_connection();
    tcp_connection(const tcp_connection&) = delete;
    tcp_connection& operator=(const tcp_connection&) = delete;

    // At most 500 ms; `timed_out` tells a connect that got no answer from
    // one that failed at once.
    bool connect(bool* timed_out = nullptr);
    bool is_connected() const { return connected_.load(std::memory_order_acquire); }
    // Scrambles the message (in place) and writes it whole.
    bool send_message(stream_buffer& message);
    void close();
    // Whether multicast reception may be used with this sender.
    bool multicast_allowed(const Processing::VYN::Config::settings& store,
                           const std::vector<interface_record>& local_interfaces) const;

    int local_port() const;

private:
    void reader_main(int fd);
    bool read_exact(int fd, std::uint8_t* buffer, std::size_t n);
    bool write_all(const std::uint8_t* data, std::size_t n);

    message_sink& owner_;
    std::uint32_t remote_ipv4_;
    int remote_port_;
    std::atomic<int> socket_{-1};
    std::atomic<bool> connected_{false};
    std::thread reader_;
};

}  // namespace vyn::reference::recv
