#pragma once
// One TCP connection to a discovery server, kept alive for the client's
// life: after any socket error the socket is closed and a new attempt made
// after the retry delay, for ever. Messages are texts ended by one NUL byte.
// Plain owners give a greeting written raw after every connection; managed
// owners give a reconnection_handler and later an encoder for non-raw sends.
#include <cstddef>
// (keep above)
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vyn::tdns {

class msg_encoder;

class sender {
public:
    virtual ~sender() = default;
    virtual bool send(const std::string& text, bool raw) = 0;
};

class reconnection_handler {
public:
    virtual ~reconnection_handler() = default;
    // Called on the io thread with the client's lock held: must not call
    // back into wait_connected or abort.
    virtual void connection_lost() = 0;
    // After every successful connection but the first.
    virtual void reconnected() {}
};

struct client_options {
    std::chrono::milliseconds retry_delay{10000};
    // A message longer than this without its NUL closes the connection,
    // which is then made again: a peer cannot make us buffer without end.
    size_t max_message = size_t(16) << 20;
    // Bytes waiting to be written; past it the connection is dropped and
    // made again (owners re-send their state after a reconnection).
    size_t max_queued_bytes = size_t(64) << 20;
};

// The received text, NUL-terminated in place; valid only during the call.
using message_callback = std::function<void(const char* text, size_t length)>;

class client : public sender {
public:
    client(const asio::ip::tcp::endpoint& server, const std::string& greeting, message_callback on_message,
           client_options options = {});
    client(const asio::ip::tcp::endpoint& server, message_callback on_message, reconnection_handler* handler,
           client_options options = {});
    ~client() override;
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    // False once closing or aborted; true means handed to the socket, not
    // arrived. Messages are written whole and in call order.
    bool send(const std::string& text, bool raw) override;
    // Blocks, with the caller's lock released meanwhile, until connected,
    // closing or aborted.
    void wait_connected(std::unique_lock<std::mutex>& caller_lock);
    bool failed() const;
    std::string last_error() const;
    void abort();
    bool is_aborted() const;
    bool is_connected() const;
    void set_encoder(msg_encoder* encoder);
    const asio::ip::tcp::endpoint& remote_endpoint() const;

    class impl;

private:
    std::unique_ptr<impl> impl_;
};

}  // namespace vyn::tdns
