/*
 * Queues texts and sends them from one writer thread through whichever client is current. Posting
 * fills the queue under queue_lock_ and wakes the writer; send_now bypasses the queue and can
 * overtake posted texts. A recorded error or stop_writer ends the writer.
 */
#include "tdns/client/message_client.h"

namespace vyn::tdns {

message_client::message_client(const asio::ip::tcp::endpoint& server, message_client_options options)
    : connection_manager(server, this, options), max_queued_bytes_(options.max_queued_bytes) {}

message_client::~message_client() {
    stop_writer();
    writer_.join();
}

// The caller holds queue_lock_, which guards running_.
bool message_client::usable_locked() const { return !has_error() && running_; }

bool message_client::post(const std::string& text) { return post_all({text}); }

bool message_client::post_all(const std::vector<std::string>& texts) {
    {
        std::lock_guard<std::mutex> g(queue_lock_);
        if (!usable_locked()) return false;
        size_t bytes = 0;
        for (const auto& t : texts) bytes += t.size();
        // All or nothing: with a limit of 100 and 90 bytes waiting, two texts of 6 are both
        // refused, while one of 10 still fits.
        if (queued_bytes_ + bytes > max_queued_bytes_) return false;
        for (const auto& t : texts) queue_.push_back(std::make_shared<const std::string>(t));
        queued_bytes_ += bytes;
    }
    queue_cv_.notify_all();
    return true;
}

bool message_client::send_now(const std::string& text) {
    if (has_error()) return false;
    auto c = current_client();
    if (!c || c->failed()) return false;
    return c->send(text, false);
}

bool message_client::is_usable() const {
    std::lock_guard<std::mutex> g(queue_lock_);
    return usable_locked();
}

void message_client::clear_queue() {
    std::lock_guard<std::mutex> g(queue_lock_);
    queue_.clear();
    queued_bytes_ = 0;
}

size_t message_client::queued() const {
    std::lock_guard<std::mutex> g(queue_lock_);
    return queue_.size();
}

void message_client::start_writer() {
    {
        std::lock_guard<std::mutex> g(queue_lock_);
        running_ = true;
    }
    // running_ is set first, or the new thread would see false and return at once.
    writer_.start([this] { writer_thread(); });
    queue_cv_.notify_all();
}

// Drops what is waiting but does not join; the destructor does that.
void message_client::stop_writer() {
    {
        std::lock_guard<std::mutex> g(queue_lock_);
        running_ = false;
        queue_.clear();
        queued_bytes_ = 0;
    }
    queue_cv_.notify_all();
}

void message_client::on_disconnected() {
    destroy_client();
    set_error(compatibility() == 1 ? "The discovery server we connected to is incompatible with this receiver client"
                                   : "We weren't able to check for compatibility with the server, probably due to timeout");
    stop_writer();
}

std::shared_ptr<const std::string> message_client::encode_message(const std::string& text) {
    // The qualified name picks the free function; unqualified, the member would call itself.
    return std::make_shared<const std::string>(vyn::tdns::encode_message(text));
}

std::string message_client::decode_message(const char* text) { return vyn::tdns::decode_message(text); }

void message_client::writer_thread() {
    std::unique_lock<std::mutex> l(queue_lock_);
    for (;;) {
        // Without a client the texts stay queued.
        queue_cv_.wait(l, [&] { return (current_client() && !queue_.empty()) || has_error() || !running_; });
        if (has_error() || !running_) return;
        while (!queue_.empty()) {
            auto t = std::move(queue_.front());
            queue_.pop_front();
            // Subtracted before sending, so the limit counts waiting texts only.
            queued_bytes_ -= t->size();
            auto c = current_client();
            // A text taken while the client is gone or failed is dropped, not put back.
            if (!has_error() && c && !c->failed()) c->send(*t, false);
            // A client replaced meanwhile may end with this reference; its
            // end takes the client's lock, under which the io thread asks for
            // the queue lock (a lost connection clears the queue).
            l.unlock();
            c.reset();
            // The queue may have changed while unlocked, so the loop tests it again.
            l.lock();
        }
    }
}

}  // namespace vyn::tdns
