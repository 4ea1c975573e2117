/*
 * Runs one connection as a loop on the strand: connect, on_connect, then reads and writes until
 * fail closes the socket and sets the timer that connects again. Received bytes are cut at each
 * NUL and handed to the message callback. send may be called from other threads, as it only posts
 * its text to the strand, where enqueue and write_next take over. closing_ and aborted_ end the
 * loop for good.
 */
#include "tdns/client/tcp_client.h"

#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include "core/settings/setting_warnings.h"
#include "core/threads/io_context_pool.h"
#include "tdns/wire/message_encoding.h"

namespace vyn::tdns {

namespace {
constexpr size_t read_step = 1024;
using text_ptr = std::shared_ptr<const std::string>;
}  // namespace

// Every completion runs on one io worker through one strand, so the socket,
// the buffers and the write queue are touched by one thread at a time. A
// generation number ties completions to the connection they were started
// for: those of an earlier connection are ignored.
class client::impl {
public:
    impl(const asio::ip::tcp::endpoint& server, std::shared_ptr<const std::string> greeting, message_callback cb,
         reconnection_handler* handler, client_options options)
        : options_(options),
          io_(1, 0),
          strand_(asio::make_strand(io_.context())),
          socket_(strand_),
          timer_(strand_),
          remote_(server),
          on_message_(std::move(cb)),
          greeting_(std::move(greeting)),
          handler_(handler) {
        asio::post(strand_, [this] { connect(generation_); });
        failed_ = false;
    }

    ~impl() {
        {
            std::lock_guard<std::mutex> g(lock_);
            // Set before the pool is stopped, so that a completion still to run returns at its
            // first check and wait_connected leaves its loop.
            closing_ = true;
        }
        connected_cv_.notify_all();
        io_.stop();
        asio::error_code ec;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        socket_.close(ec);
    }

    // Encodes on the caller's thread and posts the text with the generation read at that moment.
    // True does not mean queued: enqueue drops the text when no connection is up or when this one
    // has failed in between.
    bool send(const std::string& text, bool raw) {
        if (closing_ || aborted_) return false;
        msg_encoder* enc = encoder_.load();
        auto t = (raw || !enc) ? std::make_shared<const std::string>(text) : enc->encode(text);
        asio::post(strand_, [this, t, gen = generation_.load()] { enqueue(gen, t); });
        return true;
    }

    // Leaves the outcome in failed_ and last_error_. A later success clears failed_ but keeps the
    // old error text.
    void wait_connected(std::unique_lock<std::mutex>& caller_lock) {
        // Short slices: the notification is not sent under the caller's lock.
        while (!connected_) {
            if (closing_ || aborted_) break;
            connected_cv_.wait_for(caller_lock, std::chrono::milliseconds(50));
        }
        std::lock_guard<std::mutex> g(error_lock_);
        failed_ = !connected_;
        if (!connected_) last_error_ = closing_ ? "TCP connection is disconnecting" : "TCP connection was aborted";
    }

    // The flag stops further completions at once; the timer and socket belong to the strand and
    // are closed there. Nothing resets the flag, so an aborted client does not connect again.
    void abort() {
        aborted_ = true;
        connected_cv_.notify_all();
        asio::post(strand_, [this] {
            asio::error_code ec;
            timer_.cancel();
            socket_.close(ec);
        });
    }

    client_options options_;
    // Declared before the strand, socket and timer: they are built on its context and, as members
    // are destroyed in reverse order, go before it.
    io_context_pool io_;
    asio::strand<asio::io_context::executor_type> strand_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer timer_;
    asio::ip::tcp::endpoint remote_;
    message_callback on_message_;
    std::shared_ptr<const std::string> greeting_;
    reconnection_handler* handler_;
    std::atomic<msg_encoder*> encoder_{nullptr};

    // Cleared at the end of the constructor and afterwards written by wait_connected alone; a lost
    // connection that is being retried does not set it.
    std::atomic<bool> failed_{true};
    std::atomic<bool> connected_{false};
    std::atomic<bool> closing_{false};
    std::atomic<bool> aborted_{false};
    bool first_connect_ = true;
    // Raised by fail on the strand, and atomic because send reads it from other threads.
    std::atomic<uint64_t> generation_{0};
    mutable std::mutex lock_;
    mutable std::mutex error_lock_;
    std::string last_error_;
    std::condition_variable_any connected_cv_;

    // Strand-only state.
    std::vector<char> buffer_;
    // Between callbacks start_ <= scanned_ <= filled_ <= buffer_.size().
    size_t start_ = 0;    // first byte of the unfinished message
    size_t scanned_ = 0;  // bytes already searched for a NUL
    size_t filled_ = 0;   // bytes received
    std::deque<text_ptr> writes_;
    size_t queued_bytes_ = 0;

private:
    bool stopping() const { return closing_ || aborted_; }

    void connect(uint64_t gen) {
        if (stopping() || gen != generation_) return;
        asio::error_code ec;
        // Each attempt needs a newly opened socket of the server's address family, IPv4 or IPv6.
        socket_.close(ec);
        socket_.open(remote_.protocol(), ec);
        if (ec) return fail(gen);
        socket_.async_connect(remote_, [this, gen](const asio::error_code& e) { on_connect(gen, e); });
    }

    void on_connect(uint64_t gen, const asio::error_code& e) {
        if (stopping() || gen != generation_) return;
        if (e) {
            say_unreachable();
            return fail(gen);
        }
        asio::error_code ec;
        socket_.set_option(asio::ip::tcp::no_delay(true), ec);
        socket_.set_option(asio::socket_base::keep_alive(true), ec);
        // In seconds: after 60 idle, probes go out 10 apart, so a server that vanished without
        // closing is noticed even when nothing is sent.
        int idle = 60, interval = 10;
        ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        // Bytes of a message unfinished on the last connection are dropped.
        buffer_.assign(read_step, 0);
        start_ = scanned_ = filled_ = 0;
        writes_.clear();
        queued_bytes_ = 0;
        {
            std::lock_guard<std::mutex> g(lock_);
            // Must come before the greeting is queued, since enqueue drops texts while this is
            // false.
            connected_ = true;
        }
        connected_cv_.notify_all();
        start_read(gen);
        // Queued inside this callback, on a queue just emptied, so the greeting goes out ahead of
        // any text that send has posted.
        if (greeting_) {
            enqueue(gen, greeting_);
        } else if (handler_ && !first_connect_) {
            handler_->reconnected();
        }
        first_connect_ = false;
    }

    // Once a process for each server: the client keeps trying quietly.
    void say_unreachable() const {
        Processing::VYN::Config::warn_setting("the discovery server " + remote_.address().to_string() + ":" +
                                              std::to_string(remote_.port()) +
                                              " cannot be reached; it is tried again until it answers");
        Processing::VYN::Config::say_setting_warnings();
    }

    void start_read(uint64_t gen) {
        // Keeps a full step free behind the bytes held: with 300 held in 1024 only 724 are free,
        // so the buffer grows to 1324. Growing may move it, which is allowed because no read is
        // pending here.
        if (buffer_.size() - filled_ < read_step) buffer_.resize(filled_ + read_step);
        socket_.async_read_some(asio::buffer(buffer_.data() + filled_, read_step),
                                [this, gen](const asio::error_code& e, size_t n) { on_read(gen, e, n); });
    }

    // Say "ab", NUL, "cd" arrive in an empty buffer: filled_ is 5, the NUL is found at 2 and "ab"
    // is delivered with length 2. start_ and scanned_ become 3, the second search finds nothing
    // and sets scanned_ to 5. "cd" then moves to the front, leaving start_ 0 and the other two 2.
    // Two NULs in a row deliver an empty message.
    void on_read(uint64_t gen, const asio::error_code& e, size_t n) {
        if (stopping() || gen != generation_) return;
        if (e) return fail(gen);
        filled_ += n;
        // Only the new bytes are searched.
        while (scanned_ < filled_) {
            auto* p = static_cast<char*>(std::memchr(buffer_.data() + scanned_, 0, filled_ - scanned_));
            if (!p) {
                scanned_ = filled_;
                break;
            }
            size_t end = static_cast<size_t>(p - buffer_.data());
            if (on_message_) on_message_(buffer_.data() + start_, end - start_);
            // The callback may have aborted the client, and then no more messages are delivered.
            if (stopping() || gen != generation_) return;
            start_ = scanned_ = end + 1;
        }
        // Measures only the unfinished tail, not the messages already delivered.
        if (filled_ - start_ > options_.max_message) return fail(gen);
        if (start_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + start_, filled_ - start_);
            filled_ -= start_;
            scanned_ -= start_;
            start_ = 0;
        }
        start_read(gen);
    }

    void enqueue(uint64_t gen, const text_ptr& t) {
        if (stopping() || gen != generation_ || !connected_) return;  // lost with the connection
        writes_.push_back(t);
        // The extra byte is the NUL. The limit is tested after the push, so the text that passes
        // it is lost together with the rest of the queue.
        queued_bytes_ += t->size() + 1;
        if (queued_bytes_ > options_.max_queued_bytes) return fail(gen);
        // With more than one text waiting, a write is already under way and its completion takes
        // the next.
        if (writes_.size() == 1) write_next(gen);
    }

    // One write at a time; the next starts in the previous one's completion,
    // so texts from different threads never interleave on the wire.
    void write_next(uint64_t gen) {
        // Static because async_write still reads it after this function has returned.
        static const char nul = 0;
        // The text stays at the front until its write completes, which keeps its bytes alive for
        // async_write.
        const text_ptr& t = writes_.front();
        std::array<asio::const_buffer, 2> bufs{asio::buffer(*t), asio::buffer(&nul, 1)};
        asio::async_write(socket_, bufs, [this, gen](const asio::error_code& e, size_t) {
            // Must precede the use of front(): after a failure the queue has been emptied.
            if (stopping() || gen != generation_) return;
            if (e) return fail(gen);
            queued_bytes_ -= writes_.front()->size() + 1;
            writes_.pop_front();
            if (!writes_.empty()) write_next(gen);
        });
    }

    // If generation 4 fails, the number becomes 5 before the socket is closed. The pending read
    // and write of 4 then end in completions that are ignored, and the timer calls connect(5). So
    // a connection whose read and write both fail is retried once, not twice.
    void fail(uint64_t gen) {
        if (stopping() || gen != generation_) return;
        uint64_t next = ++generation_;
        {
            std::lock_guard<std::mutex> g(lock_);
            connected_ = false;
            if (handler_) handler_->connection_lost();
        }
        asio::error_code ec;
        socket_.close(ec);
        writes_.clear();
        queued_bytes_ = 0;
        timer_.expires_after(options_.retry_delay);
        timer_.async_wait([this, next](const asio::error_code& e) {
            if (!e) connect(next);
        });
    }
};

// An empty greeting still counts as one: the pointer is set, so a lone NUL is sent after each
// connection.
client::client(const asio::ip::tcp::endpoint& server, const std::string& greeting, message_callback on_message,
               client_options options)
    : impl_(std::make_unique<impl>(server, std::make_shared<const std::string>(greeting), std::move(on_message),
                                   nullptr, options)) {}

client::client(const asio::ip::tcp::endpoint& server, message_callback on_message, reconnection_handler* handler,
               client_options options)
    : impl_(std::make_unique<impl>(server, nullptr, std::move(on_message), handler, options)) {}

// Defined here because the unique_ptr needs the complete impl to delete it.
client::~client() = default;

bool client::send(const std::string& text, bool raw) { return impl_->send(text, raw); }
void client::wait_connected(std::unique_lock<std::mutex>& caller_lock) { impl_->wait_connected(caller_lock); }
bool client::failed() const { return impl_->failed_; }
std::string client::last_error() const {
    std::lock_guard<std::mutex> g(impl_->error_lock_);
    return impl_->last_error_;
}
void client::abort() { impl_->abort(); }
bool client::is_aborted() const { return impl_->aborted_; }
bool client::is_connected() const { return impl_->connected_; }
// The pointer is kept but not owned, so the encoder must outlive its use by send. Null returns to
// unencoded texts.
void client::set_encoder(msg_encoder* encoder) { impl_->encoder_ = encoder; }
const asio::ip::tcp::endpoint& client::remote_endpoint() const { return impl_->remote_; }

}  // namespace vyn::tdns
