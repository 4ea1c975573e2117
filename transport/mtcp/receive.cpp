/*
 * Rebuilds ordered messages from packets that arrive over several TCP connections. Handlers on the
 * io context accept, connect back, read and parse; the thread in thread_main collects packets into
 * messages and feeds the destination. The two sides meet under lock_, where process queues a
 * packet in ready_ only if it carries the sequence number expected_. A connection holding another
 * number stops reading and sits in parked_ until the packet before its own is queued. Buffers
 * travel by pointer from connection to ready_ to the thread, and whoever holds one last gives it
 * back to the pool.
 */
#include "transport/mtcp/receive.h"

#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include <asio/write.hpp>

#include "core/diag/log_printf.h"
#include "core/threads/thread_naming.h"

namespace VYN_tcp {

namespace {
using tcp = asio::ip::tcp;
using tcp_details::instance::message_header_t;

receive::recv_packet_t* new_buffer() {
    auto& pool = vyn::transport::pools::mtcp_receive_buffers();
    return static_cast<receive::recv_packet_t*>(
        pool.acquire(vyn::transport::record_need(sizeof(receive::recv_packet_t), 8), 8));
}
void free_buffer(receive::recv_packet_t* b) {
    if (b) vyn::transport::pools::mtcp_receive_buffers().release(b);
}
void close_socket(tcp::socket& s) {
    asio::error_code ec;
    s.shutdown(tcp::socket::shutdown_both, ec);
    s.close(ec);
}
bool address_in(const asio::ip::address& a, const std::vector<interface_record>& list) {
    return interface_address_in_list(a, list) || address_record_in_list(a, list);
}
}  // namespace

// A connection owns just the buffer it is filling; those it has queued belong to ready_ or the
// thread by then.
receive::connection::~connection() { free_buffer(buffer); }

receive::receive(const config_type& config, buffer_destination_t* destination)
    : destination_(destination), pool_user_(vyn::transport::pools::mtcp_receive_buffers()) {
    auto all = enumerate_interfaces();
    std::vector<asio::ip::address> own;
    for (auto& r : all) own.push_back(r.address);
    peers_ = vyn::transport::peer_filter(config.peers, std::move(own));
    auto candidates = config.adapters.empty() ? all : interfaces_for_addresses(all, config.adapters);
    interfaces_ = select_interfaces(candidates);
    if (interfaces_share_a_name(interfaces_) || interfaces_.empty()) {
        interface_record any;
        any.address = asio::ip::address_v4::any();
        interfaces_ = {any};
    }
    asio::error_code ec;
    acceptor_.open(tcp::v4(), ec);
    if (ec) return;
    acceptor_.set_option(tcp::acceptor::reuse_address(false), ec);
    acceptor_.bind(tcp::endpoint(asio::ip::address_v4::any(), config.port), ec);
    if (ec) return;
    acceptor_.listen(128, ec);
    if (ec) return;
    // Read back from the socket because config.port may be 0, in which case only the system knows
    // the number.
    port_ = acceptor_.local_endpoint(ec).port();
    if (ec) return;
    // Packets may arrive before the thread below runs; they wait in ready_, and its wait predicate
    // sees them without a notify.
    start_accept();
    thread_ = std::thread([this] { thread_main(); });
    failed_ = false;
}

receive::~receive() {
    io_.stop();
    {
        std::lock_guard<std::mutex> l(lock_);
        // Set under the lock so that the thread cannot test stop_, miss the notify and then sleep
        // out its full timeout.
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    for (auto* b : ready_) free_buffer(b);
    ready_.clear();
    parked_.clear();
    asio::error_code ec;
    acceptor_.close(ec);
}

size_t receive::connection_count() {
    std::lock_guard<std::mutex> l(lock_);
    size_t n = 0;
    for (auto& w : live_) n += !w.expired();
    return n;
}

void receive::start_accept() {
    auto s = std::make_shared<tcp::socket>(io_.context());
    acceptor_.async_accept(*s, [this, s](const asio::error_code& ec) {
        if (ec) return;
        asio::error_code e1, e2;
        const auto remote = s->remote_endpoint(e1);
        const auto local = s->local_endpoint(e2);
        if (e1 || e2) return;
        // Armed before the peer is checked, so that refusing this one does not end accepting.
        start_accept();
        // Only the stream's own sender is greeted and connected back to.
        if (!peers_.allows(remote.address())) return close_socket(*s);
        asio::error_code we;
        // The sender's connect_from reads this header before it counts the connection as usable.
        asio::write(*s, asio::buffer(framing::control_packet), we);
        std::vector<interface_record> back = interfaces_;
        if (remote.address().is_loopback() || local.address().is_loopback()) back = {interface_record_default()};
        for (auto& r : back) {
            if (r.address.is_v4() != remote.address().is_v4()) continue;
            auto c = std::make_shared<tcp::socket>(io_.context());
            asio::error_code oe;
            c->open(remote.protocol(), oe);
            if (!oe) c->bind(tcp::endpoint(r.address, 0), oe);
            if (oe) continue;
            // The remote port is one the sender also listens on, since it binds its outgoing
            // sockets to its listen port. That is why the accepted peer's endpoint serves as the
            // target here.
            c->async_connect(remote, [this, c](const asio::error_code& ce) {
                if (ce) return close_socket(*c);
                set_up(c);
            });
        }
        // The accepted socket carries packets only if it came in on an address in use; the
        // connects back above go ahead either way.
        if (address_in(local.address(), back)) set_up(s);
        else close_socket(*s);
    });
}

void receive::set_up(std::shared_ptr<tcp::socket> s) {
    asio::error_code ec;
    s->set_option(tcp::no_delay(true), ec);
    s->set_option(asio::socket_base::receive_buffer_size(1048576), ec);
    s->set_option(asio::socket_base::keep_alive(true), ec);
    auto c = std::make_shared<connection>();
    c->socket = std::move(s);
    c->buffer = new_buffer();
    {
        std::lock_guard<std::mutex> l(lock_);
        live_.erase(std::remove_if(live_.begin(), live_.end(), [](auto& w) { return w.expired(); }), live_.end());
        live_.push_back(c);
    }
    read_more(c);
}

void receive::read_more(const std::shared_ptr<connection>& c) {
    // One read at a time is pending per connection, so held and buffer need no lock here. The
    // handler's copy of c keeps the connection alive until the read ends.
    c->socket->async_read_some(asio::buffer(c->buffer->data + c->held, framing::receive_buffer - c->held),
                               [this, c](const asio::error_code& ec, size_t n) {
                                   if (ec) return drop(c);
                                   c->held += n;
                                   process(c);
                               });
}

// Frees nothing itself: the buffer goes back when the last reference to the connection is
// released.
void receive::drop(const std::shared_ptr<connection>& c) { close_socket(*c->socket); }

void receive::process(std::shared_ptr<connection> c) {
    for (;;) {
        size_t size = 0;
        const auto state = framing::check_frame(c->buffer->data, c->held, size);
        if (state == framing::frame_state::invalid) return drop(c);
        if (state == framing::frame_state::need_more) return read_more(c);
        const auto h = message_header_t::load(c->buffer->data);
        std::shared_ptr<connection> resumed;
        if (h.flags & framing::flag_control) {
            // Control packets have no place in the sequence, so they are cut out in place; memmove
            // because the two ranges can overlap.
            std::memmove(c->buffer->data, c->buffer->data + size, c->held - size);
            c->held -= size;
        } else {
            // The bytes after the packet move to a fresh buffer before this one
            // is handed over: once queued, the thread may free it at any moment.
            recv_packet_t* next = new_buffer();
            const size_t rest = c->held - size;
            std::memcpy(next->data, c->buffer->data + size, rest);
            size_t waiting = 0;
            {
                std::lock_guard<std::mutex> l(lock_);
                if (ready_.size() >= held_limit) {
                    free_buffer(next);
                    return drop(c);
                }
                if (h.sequence != expected_) {
                    // Ahead of its turn: this connection waits until it comes.
                    free_buffer(next);
                    // Parked under the same lock as the test of expected_, or another connection
                    // could advance it in between and find nobody to resume. The packet stays in
                    // the connection's buffer and is parsed again on resuming.
                    parked_.push_back({c, h.sequence});
                    return;
                }
                ready_.push_back(c->buffer);
                c->buffer = next;
                c->held = rest;
                waiting = ready_.size();
                ready_size_.store(waiting);
                if (h.flags & framing::flag_last) ready_ends_.fetch_add(1);
                // Wraps from 65535 to 0 like the sender's 16-bit counter. Say 7 was expected while
                // B is parked with 8 and C with 9: queuing 7 resumes B, and B's packet then
                // resumes C.
                ++expected_;
                auto it = std::find_if(parked_.begin(), parked_.end(),
                                       [this](const parked& p) { return p.sequence == expected_; });
                if (it != parked_.end()) {
                    resumed = it->conn;
                    parked_.erase(it);
                }
            }
            // Waking at the end of a message or at each multiple of 1024 waiting packets spares a
            // wake-up per packet; others are picked up by the thread's 500 ms timeout at the
            // latest.
            if ((h.flags & framing::flag_last) || waiting % 1024 == 0) wake_.notify_one();
        }
        // Called after the lock is released because process takes it again. This connection's
        // remaining bytes are parsed afterwards.
        if (resumed) process(std::move(resumed));
    }
}

void receive::close_all() {
    // Runs with lock_ already held by thread_main. Shutting down the raw descriptor makes pending
    // reads finish with an error, and their handlers then close the sockets.
    for (auto& w : live_)
        if (auto c = w.lock()) ::shutdown(c->socket->native_handle(), SHUT_RDWR);
    parked_.clear();
}

void receive::thread_main() {
    set_thread_name("vyn:tcp");
    std::deque<recv_packet_t*> own;
    size_t scanned = 0;
    uint64_t total = 0;
    uint16_t seen_expected = 0;
    bool skipping = false;  // dropping an overlong message up to its last packet
    auto last_change = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::unique_lock<std::mutex> l(lock_);
            // The timeout also drives the stall check below, which has to run when no packet
            // arrives.
            wake_.wait_for(l, std::chrono::milliseconds(500), [this] { return stop_ || !ready_.empty(); });
            if (stop_) break;
            const auto now = std::chrono::steady_clock::now();
            // The stall clock runs only while some connection is parked and expected_ stands
            // still, so a silent sender is not a stall.
            if (expected_ != seen_expected || parked_.empty()) {
                seen_expected = expected_;
                last_change = now;
            } else if (now - last_change > stall_limit && !stalled_.load()) {
                // The packet every connection waits for is not coming.
                stalled_ = true;
                close_all();
            }
            while (!ready_.empty()) {
                own.push_back(ready_.front());
                ready_.pop_front();
            }
            // From here both counters cover only what arrives after this batch was taken, which is
            // what the backlog test below measures: 200 packets with one message end still pass,
            // 64 packets with two ends do not.
            ready_size_.store(0);
            ready_ends_.store(0);
        }
        while (scanned < own.size()) {
            const auto h = message_header_t::load(own[scanned]->data);
            total += h.size - framing::header_size;
            ++scanned;
            if (!(h.flags & framing::flag_last)) {
                // A message whose 4096th packet is its last still gets through; if that packet is
                // not the last, everything so far is freed and later packets are freed one by one
                // until the last.
                if (skipping || scanned >= held_limit) {
                    if (!skipping) log_printf("vyn:tcp", "Message too long. Message dropped.");
                    skipping = true;
                    for (size_t k = 0; k < scanned; ++k) free_buffer(own[k]);
                    own.erase(own.begin(), own.begin() + long(scanned));
                    scanned = 0;
                    total = 0;
                }
                continue;
            }
            if (skipping) {
                skipping = false;
            } else if (ready_size_.load() < backlog_limit || ready_ends_.load() < backlog_messages) {
                // Once a piece is refused the remaining ones are not offered and end() is not
                // called. The buffers are freed below in either case.
                if (destination_ && destination_->start(size_t(total))) {
                    bool whole = true;
                    for (size_t k = 0; k < scanned && whole; ++k) {
                        const auto ph = message_header_t::load(own[k]->data);
                        if (ph.size > framing::header_size)
                            whole = VYN_multicast::handoff::offer_all(*destination_, own[k]->data + framing::header_size,
                                                                       ph.size - framing::header_size);
                    }
                    if (whole) destination_->end();
                }
            } else {
                log_printf("vyn:tcp", "Cannot keep up with incoming stream. Message dropped.");
            }
            for (size_t k = 0; k < scanned; ++k) free_buffer(own[k]);
            // Only the finished message is removed; packets behind it already belong to the next
            // one.
            own.erase(own.begin(), own.begin() + long(scanned));
            scanned = 0;
            total = 0;
        }
    }
    // Stopping can leave an unfinished message here; the destructor frees what is still in ready_.
    for (auto* b : own) free_buffer(b);
}

}  // namespace VYN_tcp
