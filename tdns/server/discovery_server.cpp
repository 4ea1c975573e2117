#include "tdns/server/discovery_server.h"

#include <malloc.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <unordered_map>

#include "core/threads/io_context_pool.h"

namespace vyn::tdns {

namespace {
constexpr size_t read_step = 4096;
// A cut connection that held more than this hands its memory back to the
// system, not only to the allocator's free lists.
constexpr size_t trim_after = size_t(1) << 20;
constexpr auto trim_delay = std::chrono::milliseconds(100);

size_t text_bytes(const outgoing_text& t) {
    size_t n = 1;  // the NUL
    for (const auto& p : t) n += p->size();
    return n;
}
}  // namespace

class discovery_server::impl {
public:
    impl(const asio::ip::tcp::endpoint& listen, server_limits limits, connection_event on_connection)
        : on_connection_(std::move(on_connection)),
          io_(1, 0),
          acceptor_(io_.context()),
          core_(
              limits, [this](server_core::connection_id id, const outgoing_text& t) { deliver(id, t); },
              [this](server_core::connection_id id) { close_later(id); }),
          trim_timer_(io_.context()) {
        acceptor_.open(listen.protocol());
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind(listen);
        acceptor_.listen();
        local_ = acceptor_.local_endpoint();
        asio::post(io_.context(), [this] { accept(); });
    }

    ~impl() {
        std::promise<void> done;
        asio::post(io_.context(), [&] {
            asio::error_code ec;
            acceptor_.close(ec);
            for (auto& [id, c] : connections_) c->socket.close(ec);
            done.set_value();
        });
        done.get_future().wait();
        io_.stop();
    }

    struct connection {
        explicit connection(asio::io_context& io) : socket(io) {}
        asio::ip::tcp::socket socket;
        asio::ip::tcp::endpoint peer;
        std::vector<char> buffer;
        size_t filled = 0, scanned = 0;
        std::deque<outgoing_text> writes;
        size_t queued = 0;  // bytes of writes, shared pieces counted in full
        bool held_large = false;
        bool closing = false;
    };

    void accept() {
        auto c = std::make_shared<connection>(io_.context());
        acceptor_.async_accept(c->socket, [this, c](const asio::error_code& e) {
            if (!acceptor_.is_open()) return;
            if (!e) {
                if (connections_.size() >= core_.limits().max_connections) {
                    asio::error_code ec;
                    c->socket.close(ec);
                } else {
                    auto id = ++next_id_;
                    connections_[id] = c;
                    count_ = connections_.size();
                    asio::error_code ec;
                    c->socket.set_option(asio::ip::tcp::no_delay(true), ec);
                    c->peer = c->socket.remote_endpoint(ec);
                    if (on_connection_) on_connection_(c->peer, true, connections_.size());
                    core_.opened(id, c->peer.address());
                    read(id, c);
                }
            }
            accept();
        });
    }

    void read(server_core::connection_id id, const std::shared_ptr<connection>& c) {
        if (c->buffer.size() < c->filled + read_step) c->buffer.resize(c->filled + read_step);
        c->socket.async_read_some(asio::buffer(c->buffer.data() + c->filled, read_step),
                                  [this, id, c](const asio::error_code& e, size_t n) {
                                      if (c->closing) return;
                                      if (e) return close_now(id);
                                      c->filled += n;
                                      size_t start = 0;
                                      while (c->scanned < c->filled) {
                                          auto* p = static_cast<char*>(
                                              std::memchr(c->buffer.data() + c->scanned, 0, c->filled - c->scanned));
                                          if (!p) {
                                              c->scanned = c->filled;
                                              break;
                                          }
                                          size_t end = size_t(p - c->buffer.data());
                                          messages_.fetch_add(1, std::memory_order_relaxed);
                                          core_.message(id, std::string(c->buffer.data() + start, end - start));
                                          if (c->closing) return;
                                          start = c->scanned = end + 1;
                                      }
                                      if (c->filled - start > core_.limits().max_message) return close_now(id);
                                      std::memmove(c->buffer.data(), c->buffer.data() + start, c->filled - start);
                                      c->filled -= start;
                                      c->scanned -= start;
                                      read(id, c);
                                  });
    }

    void deliver(server_core::connection_id id, const outgoing_text& text) {
        auto it = connections_.find(id);
        if (it == connections_.end() || it->second->closing) return;
        auto c = it->second;
        c->writes.push_back(text);
        c->queued += text_bytes(text);
        hold(text);
        c->held_large |= c->queued > trim_after;
        if (c->queued > core_.limits().max_send_queue) close_later(id);  // a peer that does not read
        else if (c->writes.size() == 1) write_next(id, c);
        keep_total_in_bounds();
    }

    // Every piece in a queue counts once towards the server's total, however
    // many queues share it.
    void hold(const outgoing_text& text) {
        for (const auto& p : text)
            if (held_[p.get()]++ == 0) total_queued_ += p->size() + 1;
    }
    void release(const outgoing_text& text) {
        for (const auto& p : text) {
            auto h = held_.find(p.get());
            if (--h->second) continue;
            held_.erase(h);
            total_queued_ -= p->size() + 1;
        }
    }
    void drop_queue(connection& c) {
        for (const auto& t : c.writes) release(t);
        c.writes.clear();
        c.queued = 0;
    }

    // Past the total, the connections holding most are cut until it fits.
    void keep_total_in_bounds() {
        while (total_queued_ > core_.limits().max_total_queued) {
            std::shared_ptr<connection> most;
            server_core::connection_id most_id = 0;
            for (auto& [id, c] : connections_)
                if (!c->closing && (!most || c->queued > most->queued)) most = c, most_id = id;
            if (!most || most->queued == 0) return;
            close_later(most_id);
        }
    }

    void write_next(server_core::connection_id id, const std::shared_ptr<connection>& c) {
        static const char nul = 0;
        // The handler keeps the pieces alive when a close drops the queue.
        outgoing_text t = c->writes.front();
        std::vector<asio::const_buffer> bufs;
        for (const auto& p : t) bufs.push_back(asio::buffer(*p));
        bufs.push_back(asio::buffer(&nul, 1));
        asio::async_write(c->socket, bufs, [this, id, c, t = std::move(t)](const asio::error_code& e, size_t) {
            if (c->closing) return;
            if (e) return close_now(id);
            c->queued -= text_bytes(t);
            release(c->writes.front());
            c->writes.pop_front();
            if (!c->writes.empty()) write_next(id, c);
        });
    }

    // The memory a cut connection held goes back to the allocator once its
    // handlers let go of it; glibc keeps most of it unless asked to trim.
    void trim_soon() {
        if (trim_armed_) return;
        trim_armed_ = true;
        trim_timer_.expires_after(trim_delay);
        trim_timer_.async_wait([this](const asio::error_code& e) {
            trim_armed_ = false;
            if (!e) ::malloc_trim(0);
        });
    }

    // The core may ask for a close while it walks its connections: the
    // close, and the removals it causes, come after the current message.
    void close_later(server_core::connection_id id) {
        auto it = connections_.find(id);
        if (it == connections_.end() || it->second->closing) return;
        it->second->closing = true;
        drop_queue(*it->second);
        asio::post(io_.context(), [this, id] { close_now(id, true); });
    }

    void close_now(server_core::connection_id id, bool forced = false) {
        auto it = connections_.find(id);
        if (it == connections_.end()) return;
        if (it->second->closing && !forced) return;
        asio::error_code ec;
        connection& c = *it->second;
        const bool large = c.held_large || c.buffer.capacity() > trim_after;
        const asio::ip::tcp::endpoint peer = c.peer;
        c.closing = true;
        drop_queue(c);
        c.socket.close(ec);
        connections_.erase(it);
        count_ = connections_.size();
        core_.closed(id);
        if (on_connection_) on_connection_(peer, false, connections_.size());
        if (large) trim_soon();
    }

    connection_event on_connection_;
    io_context_pool io_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::endpoint local_;
    server_core core_;
    std::map<server_core::connection_id, std::shared_ptr<connection>> connections_;
    server_core::connection_id next_id_ = 0;
    std::atomic<size_t> count_{0};
    std::atomic<size_t> messages_{0};
    std::unordered_map<const std::string*, size_t> held_;  // piece -> queues holding it
    size_t total_queued_ = 0;
    asio::steady_timer trim_timer_;
    bool trim_armed_ = false;
};

discovery_server::discovery_server(const asio::ip::tcp::endpoint& listen, server_limits limits,
                                   connection_event on_connection)
    : impl_(std::make_unique<impl>(listen, limits, std::move(on_connection))) {}
discovery_server::~discovery_server() = default;
asio::ip::tcp::endpoint discovery_server::local_endpoint() const { return impl_->local_; }
size_t discovery_server::connection_count() const { return impl_->count_; }
size_t discovery_server::message_count() const { return impl_->messages_.load(std::memory_order_relaxed); }
namespace {

// A count read on the io thread, where the core and the queues live.
template <class Impl, class Read>
size_t read_on_io(Impl& impl, Read read) {
    std::promise<size_t> p;
    asio::post(impl.io_.context(), [&] { p.set_value(read(impl)); });
    return p.get_future().get();
}

}  // namespace

size_t discovery_server::source_count() const {
    return read_on_io(*impl_, [](const impl& i) { return i.core_.source_count(); });
}

size_t discovery_server::queued_bytes() const {
    return read_on_io(*impl_, [](const impl& i) { return i.total_queued_; });
}

size_t discovery_server::receiver_count() const {
    return read_on_io(*impl_, [](const impl& i) { return i.core_.receiver_count(); });
}

}  // namespace vyn::tdns
