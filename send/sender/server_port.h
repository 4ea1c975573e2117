#pragma once
// What the sender engine needs of the server that fans its messages out to
// receivers. The engine holds it through this face so that tests can watch
// everything it hands over.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/messages/buffer_pack.h"

namespace Processing::VYN::Config {
class logger;
}
namespace vyn::common::sender {
class monitor;
}

namespace vyn::reference::send {

class server_port {
public:
    virtual ~server_port() = default;
    virtual bool is_running() const = 0;
    virtual uint16_t port() const = 0;
    // To every connection; the pack stays the caller's.
    virtual void send(buffer_pack& pack) = 0;
    virtual void stop_repeating() = 0;
    virtual void send_placeholders() = 0;
    virtual void set_q_change_slow(bool slow) = 0;
    // Adds the changes to the program and preview totals, then sends the
    // current tally to every connection.
    virtual void change_tally(int program_delta, int preview_delta) = 0;
    virtual void add_connection_metadata(const char* text, int64_t timecode) = 0;
    virtual void set_connection_metadata(const std::vector<std::string>& list, int index) = 0;
    virtual void clear_connection_metadata() = 0;
    virtual void set_failover(const char* name, const char* address) = 0;
    // The application's capabilities element, sent now and to new connections.
    virtual void set_capabilities(const char* text, int64_t timecode) = 0;
};

class sender_callbacks;

struct server_args {
    vyn::common::sender::monitor* monitor = nullptr;
    std::shared_ptr<Processing::VYN::Config::logger> logger;
    sender_callbacks* bridge = nullptr;
    int repeat_last_frames = 1;
    std::string name;
    std::string full_name;
    const char* web_control_template = nullptr;
};

using server_factory = std::function<std::unique_ptr<server_port>(const server_args&)>;

// The factory of the library's TCP server.
const server_factory& library_server_factory();

}  // namespace vyn::reference::send
