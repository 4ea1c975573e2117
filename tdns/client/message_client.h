#pragma once
// A connection manager with a queue of outgoing messages and a writer thread
// that sends them, encoded, once the server has proved compatible.
// Advertisers and listeners derive from it.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/threads/self_detaching_thread.h"
#include "tdns/client/connection_manager.h"
#include "tdns/wire/message_encoding.h"

namespace vyn::tdns {

struct message_client_options : manager_options {
    // Bytes the queue may hold while the server is not reached; a text that
    // does not fit is dropped (owners send their whole state again after a
    // reconnection).
    size_t max_queued_bytes = size_t(32) << 20;
};

class message_client : public connection_manager, public msg_encoder {
public:
    ~message_client() override;

    // False when the text was dropped: not usable, or the queue is full.
    bool post(const std::string& text);
    bool post_all(const std::vector<std::string>& texts);
    // Sends at once beside the writer; the client keeps whole messages apart.
    bool send_now(const std::string& text);
    bool is_usable() const;
    void clear_queue();
    size_t queued() const;

    std::shared_ptr<const std::string> encode(const std::string& text) override { return encode_message(text); }
    std::string decode(const char* text) override { return decode_message(text); }

protected:
    explicit message_client(const asio::ip::tcp::endpoint& server, message_client_options options = {});

    void start_writer();
    void stop_writer();
    void on_connected() override { start_writer(); }
    void on_disconnected() override;

    virtual std::shared_ptr<const std::string> encode_message(const std::string& text);
    virtual std::string decode_message(const char* text);

private:
    void writer_thread();
    bool usable_locked() const;

    size_t max_queued_bytes_;
    bool running_ = true;
    std::deque<std::shared_ptr<const std::string>> queue_;
    size_t queued_bytes_ = 0;
    mutable std::mutex queue_lock_;
    std::condition_variable queue_cv_;
    // Lets go of itself once it has ended on an error or a stop.
    self_detaching_thread writer_;
};

}  // namespace vyn::tdns
