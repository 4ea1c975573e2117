#include "tdns/server/discovery_server.h"

#include <malloc.h>
#include <sys/resource.h>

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
// A read buffer that grew for a long message goes back to this size once the
// message is read.
constexpr size_t buffer_keep = size_t(64) << 10;
// How much of a list is made at a time for a connection.
constexpr size_t list_step = size_t(64) << 10;
// Descriptors the process needs besides its connections.
constexpr rlim_t spare_descriptors = 64;
// A cut connection that held more than this hands its memory back to the
// system, not only to the allocator's free lists.
constexpr size_t trim_after = size_t(1) << 20;
constexpr auto trim_delay = std::chrono::milliseconds(100);
constexpr auto accept_backoff_first = std::chrono::milliseconds(10);
constexpr auto accept_backoff_most = std::chrono::milliseconds(1000);

using steady = std::chrono::steady_clock;

size_t text_bytes(const outgoing_text& t) {
    size_t n = 1;  // the NUL
    for (const auto& p : t) n += p->size();
    return n;
}

// Raises the soft descriptor limit to fit the connection cap where the hard
// limit allows; returns how many connections the limit leaves room for.
size_t fit_descriptor_limit(size_t connections) {
    rlimit l{};
    if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return connections;
    const rlim_t wanted = rlim_t(connections) + spare_descriptors;
    if (l.rlim_cur != RLIM_INFINITY && l.rlim_cur < wanted) {
        l.rlim_cur = l.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, l.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &l);
        ::getrlimit(RLIMIT_NOFILE, &l);
    }
    if (l.rlim_cur == RLIM_INFINITY || l.rlim_cur >= wanted) return connections;
    return l.rlim_cur > spare_descriptors ? size_t(l.rlim_cur - spare_descriptors) : 1;
}

// Accept errors that pass only when descriptors or memory are freed.
bool out_of_resources(const asio::error_code& e) {
    return e == asio::error::no_descriptors || e.value() == ENFILE || e == asio::error::no_buffer_space ||
           e == asio::error::no_memory;
}
}  // namespace

class discovery_server::impl {
public:
    impl(const asio::ip::tcp::endpoint& listen, server_limits limits, connection_event on_connection)
        : on_connection_(std::move(on_connection)),
          max_connections_(fit_descriptor_limit(limits.max_connections)),
          io_(1, 0),
          acceptor_(io_.context()),
          core_(
              limits, [this](server_core::connection_id id, const outgoing_text& t) { deliver(id, t); },
              [this](server_core::connection_id id) { close_later(id); },
              [this](server_core::connection_id id, std::shared_ptr<list_stream> l) { deliver_list(id, std::move(l)); },
              [this](server_core::connection_id from, server_core::connection_id to, const outgoing_text& t) {
                  forward(from, to, t);
              }),
          trim_timer_(io_.context()),
          accept_timer_(io_.context()),
          sweep_timer_(io_.context()) {
        acceptor_.open(listen.protocol());
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind(listen);
        acceptor_.listen();
        local_ = acceptor_.local_endpoint();
        sweep_every_ = std::min({std::chrono::milliseconds(1000), limits.message_timeout / 4, limits.drain_timeout / 4});
        sweep_every_ = std::max(sweep_every_, std::chrono::milliseconds(10));
        asio::post(io_.context(), [this] {
            accept();
            sweep();
        });
    }

    ~impl() {
        std::promise<void> done;
        asio::post(io_.context(), [&] {
            asio::error_code ec;
            acceptor_.close(ec);
            accept_timer_.cancel();
            sweep_timer_.cancel();
            for (auto& [id, c] : connections_) c->socket.close(ec);
            done.set_value();
        });
        done.get_future().wait();
        io_.stop();
    }

    // One entry of a send queue: a text made already, or a list made as it goes.
    struct queued {
        outgoing_text text;
        std::shared_ptr<list_stream> list;
        size_t charge = 0;  // what it counts towards its connection's queue
    };

    struct connection {
        explicit connection(asio::io_context& io) : socket(io) {}
        asio::ip::tcp::socket socket;
        asio::ip::tcp::endpoint peer;
        std::vector<char> buffer;
        size_t filled = 0, scanned = 0;
        steady::time_point message_since;  // when the message now being read began
        std::deque<queued> writes;
        outgoing_text in_flight;     // the part of a list being written
        size_t queued_bytes = 0;     // charges of writes, shared pieces counted in full
        steady::time_point drained;  // when something last went out, or the queue began
        bool held_large = false;
        bool closing = false;
        // Not read while an advertiser it sent requests to has too much waiting.
        bool paused = false;
        std::vector<server_core::connection_id> paused_for_me;
    };

    void accept() {
        auto c = std::make_shared<connection>(io_.context());
        acceptor_.async_accept(c->socket, [this, c](const asio::error_code& e) {
            if (!acceptor_.is_open()) return;
            if (out_of_resources(e)) {
                // Accepting again at once would only fail again: wait for
                // descriptors to be freed, longer each time.
                accept_timer_.expires_after(accept_backoff_);
                accept_backoff_ = std::min(accept_backoff_ * 2, accept_backoff_most);
                accept_timer_.async_wait([this](const asio::error_code& w) {
                    if (!w) accept();
                });
                return;
            }
            accept_backoff_ = accept_backoff_first;
            if (!e) opened(c);
            accept();
        });
    }

    void opened(const std::shared_ptr<connection>& c) {
        asio::error_code ec;
        if (connections_.size() >= max_connections_) {
            c->socket.close(ec);
            return;
        }
        auto id = ++next_id_;
        connections_[id] = c;
        count_ = connections_.size();
        c->socket.set_option(asio::ip::tcp::no_delay(true), ec);
        c->peer = c->socket.remote_endpoint(ec);
        if (on_connection_) on_connection_(c->peer, true, connections_.size());
        core_.opened(id, c->peer.address());
        read(id, c);
    }

    void read(server_core::connection_id id, const std::shared_ptr<connection>& c) {
        if (c->buffer.size() < c->filled + read_step) resize_buffer(*c, c->filled + read_step);
        c->socket.async_read_some(asio::buffer(c->buffer.data() + c->filled, read_step),
                                  [this, id, c](const asio::error_code& e, size_t n) {
                                      if (c->closing) return;
                                      if (e) return close_now(id);
                                      if (c->filled == 0) c->message_since = steady::now();
                                      c->filled += n;
                                      take_messages(id, c);
                                  });
    }

    // Hands the whole messages read so far to the core, then reads on,
    // unless a message paused the connection.
    void take_messages(server_core::connection_id id, const std::shared_ptr<connection>& c) {
        size_t start = 0;
        while (c->scanned < c->filled && !c->paused) {
            auto* p = static_cast<char*>(std::memchr(c->buffer.data() + c->scanned, 0, c->filled - c->scanned));
            if (!p) {
                c->scanned = c->filled;
                break;
            }
            size_t end = size_t(p - c->buffer.data());
            messages_.fetch_add(1, std::memory_order_relaxed);
            core_.message(id, std::string(c->buffer.data() + start, end - start));
            if (c->closing) return;
            start = c->scanned = end + 1;
            c->message_since = steady::now();
        }
        if (c->filled - start > core_.limits().max_message) return close_now(id);
        std::memmove(c->buffer.data(), c->buffer.data() + start, c->filled - start);
        c->filled -= start;
        c->scanned -= start;
        if (c->buffer.size() > buffer_keep && c->filled < buffer_keep) resize_buffer(*c, buffer_keep, true);
        keep_stored_in_bounds();
        if (c->closing || c->paused) return;
        read(id, c);
    }

    void resize_buffer(connection& c, size_t size, bool shrink = false) {
        buffers_total_ -= c.buffer.capacity();
        c.buffer.resize(size);
        if (shrink) c.buffer.shrink_to_fit();
        buffers_total_ += c.buffer.capacity();
        c.held_large |= c.buffer.capacity() > trim_after;
    }

    // Endpoints and read buffers together: past the bound, the connection
    // holding most of them goes.
    void keep_stored_in_bounds() {
        while (core_.stored_total() + buffers_total_ > core_.limits().max_total_stored) {
            std::shared_ptr<connection> most;
            server_core::connection_id most_id = 0;
            size_t most_held = 0;
            for (auto& [id, c] : connections_) {
                if (c->closing) continue;
                const size_t held = core_.stored_bytes(id) + c->buffer.capacity();
                if (held > most_held) most = c, most_id = id, most_held = held;
            }
            if (!most) return;
            close_now(most_id, true);
        }
    }

    void deliver(server_core::connection_id id, const outgoing_text& text) {
        enqueue(id, queued{text, nullptr, text_bytes(text)});
    }
    void deliver_list(server_core::connection_id id, std::shared_ptr<list_stream> list) {
        const size_t charge = list->charge();
        enqueue(id, queued{{}, std::move(list), charge});
    }

    void enqueue(server_core::connection_id id, queued q) {
        auto it = connections_.find(id);
        if (it == connections_.end() || it->second->closing) return;
        auto c = it->second;
        if (c->writes.empty()) c->drained = steady::now();
        c->queued_bytes += q.charge;
        hold(q);
        c->writes.push_back(std::move(q));
        c->held_large |= c->queued_bytes > trim_after;
        if (c->queued_bytes > core_.limits().max_send_queue) close_later(id);  // a peer that does not read
        else if (c->writes.size() == 1) write_next(id, c);
        keep_queued_in_bounds();
    }

    // A request costs the listener that sends it, not the advertiser it is
    // for: while the advertiser has much waiting, the listener is not read;
    // one that sends past the advertiser's whole queue is closed.
    void forward(server_core::connection_id from, server_core::connection_id to, const outgoing_text& text) {
        auto target = connections_.find(to);
        auto source = connections_.find(from);
        if (target == connections_.end() || source == connections_.end()) return;
        connection& t = *target->second;
        if (t.queued_bytes + text_bytes(text) > core_.limits().max_send_queue) return close_later(from);
        deliver(to, text);
        if (t.closing || t.queued_bytes <= core_.limits().forward_pause || source->second->paused) return;
        source->second->paused = true;
        t.paused_for_me.push_back(from);
    }

    // The listeners paused for an advertiser are read again once it drained
    // to half the bound, or is gone.
    void resume_paused(connection& t) {
        auto waiting = std::move(t.paused_for_me);
        t.paused_for_me.clear();
        for (auto id : waiting) {
            auto it = connections_.find(id);
            if (it == connections_.end() || it->second->closing || !it->second->paused) continue;
            it->second->paused = false;
            auto c = it->second;
            asio::post(io_.context(), [this, id, c] {
                if (c->closing || c->paused) return;
                c->message_since = steady::now();  // the wait was ours, not the peer's
                take_messages(id, c);
            });
        }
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
    void hold(const queued& q) { q.list ? hold(q.list->parts()) : hold(q.text); }
    void release(const queued& q) { q.list ? release(q.list->parts()) : release(q.text); }
    void drop_queue(connection& c) {
        for (const auto& q : c.writes) release(q);
        c.writes.clear();
        release(c.in_flight);
        c.in_flight.clear();
        c.queued_bytes = 0;
    }

    // Past the total, the queues that drained least recently are cut until
    // it fits: the peers that do not read are the ones that hold the memory,
    // and a reader's queue, however large for a moment, goes on draining.
    void keep_queued_in_bounds() {
        while (total_queued_ > core_.limits().max_total_queued) {
            std::shared_ptr<connection> stalest;
            server_core::connection_id stalest_id = 0;
            for (auto& [id, c] : connections_) {
                if (c->closing || c->writes.empty()) continue;
                if (!stalest || c->drained < stalest->drained ||
                    (c->drained == stalest->drained && c->queued_bytes > stalest->queued_bytes))
                    stalest = c, stalest_id = id;
            }
            if (!stalest) return;
            close_later(stalest_id);
        }
    }

    void write_next(server_core::connection_id id, const std::shared_ptr<connection>& c) {
        static const char nul = 0;
        queued& front = c->writes.front();
        // The handler keeps the pieces alive when a close drops the queue.
        outgoing_text t;
        bool last = true;
        if (front.list) {
            t = front.list->next(list_step);
            last = front.list->done();
            hold(t);
            c->in_flight = t;
        } else {
            t = front.text;
        }
        std::vector<asio::const_buffer> bufs;
        for (const auto& p : t) bufs.push_back(asio::buffer(*p));
        if (last) bufs.push_back(asio::buffer(&nul, 1));
        asio::async_write(c->socket, bufs, [this, id, c, t = std::move(t), last](const asio::error_code& e, size_t) {
            if (c->closing) return;
            if (e) return close_now(id);
            c->drained = steady::now();
            release(c->in_flight);
            c->in_flight.clear();
            if (last) {
                c->queued_bytes -= c->writes.front().charge;
                release(c->writes.front());
                c->writes.pop_front();
            }
            if (c->queued_bytes <= core_.limits().forward_pause / 2 && !c->paused_for_me.empty()) resume_paused(*c);
            if (!c->writes.empty()) write_next(id, c);
        });
    }

    // Messages that stall half read and queues that do not drain are cut.
    void sweep() {
        const auto now = steady::now();
        std::vector<server_core::connection_id> stale;
        for (auto& [id, c] : connections_) {
            if (c->closing) continue;
            const bool message_stalled =
                !c->paused && c->filled > 0 && now - c->message_since > core_.limits().message_timeout;
            const bool queue_stalled = !c->writes.empty() && now - c->drained > core_.limits().drain_timeout;
            if (message_stalled || queue_stalled) stale.push_back(id);
        }
        for (auto id : stale) close_now(id, true);
        sweep_timer_.expires_after(sweep_every_);
        sweep_timer_.async_wait([this](const asio::error_code& e) {
            if (!e) sweep();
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
        auto keep = it->second;
        connection& c = *keep;
        const bool large = c.held_large || c.buffer.capacity() > trim_after;
        const asio::ip::tcp::endpoint peer = c.peer;
        c.closing = true;
        drop_queue(c);
        c.socket.close(ec);
        // The buffer itself goes with the last handler that holds the connection.
        buffers_total_ -= c.buffer.capacity();
        connections_.erase(it);
        count_ = connections_.size();
        resume_paused(c);
        core_.closed(id);
        if (on_connection_) on_connection_(peer, false, connections_.size());
        if (large) trim_soon();
    }

    connection_event on_connection_;
    size_t max_connections_;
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
    size_t buffers_total_ = 0;  // capacity of all read buffers
    asio::steady_timer trim_timer_;
    bool trim_armed_ = false;
    asio::steady_timer accept_timer_;
    std::chrono::milliseconds accept_backoff_ = accept_backoff_first;
    asio::steady_timer sweep_timer_;
    std::chrono::milliseconds sweep_every_{1000};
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

size_t discovery_server::stored_bytes() const {
    return read_on_io(*impl_, [](const impl& i) { return i.core_.stored_total() + i.buffers_total_; });
}

size_t discovery_server::receiver_count() const {
    return read_on_io(*impl_, [](const impl& i) { return i.core_.receiver_count(); });
}

}  // namespace vyn::tdns
