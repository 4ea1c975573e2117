/*
 * Each entry pairs a connection with a reference count and a state; a stream request joins a
 * fitting entry or adds one. list_mutex_ guards the list and the counts, an entry's state_mutex
 * its state, and handler_mutex_ the peer stream handler. Connection handlers move the state and
 * wake threads waiting in open_stream(), and a stream's release callback gives its reference back
 * through release(). Connections are opened, shut down and closed without list_mutex_ held,
 * because their close handlers take it in remove().
 */
#include "platform/quic/connection_manager.h"

#include "platform/quic/connection_impl.h"
#include "platform/quic/event_loop.h"
#include "platform/quic/registration.h"

namespace qor_quic::details {

// Keeps the address of the slot, not the registration in it: open_stream() dereferences it for
// each new connection, so the slot must outlive the manager and still be filled then.
std::unique_ptr<connection_manager_type> connection_manager_type::create(std::unique_ptr<registration_type>* slot) {
    if (!slot || !*slot) return nullptr;
    std::unique_ptr<connection_manager_type> m(new connection_manager_type);
    m->registration_ = slot;
    return m;
}

// The connections' handlers capture this, so the connections have to end before the members go.
connection_manager_type::~connection_manager_type() {
    clear_peer_stream_handler();
    close_all();
}

void connection_manager_type::close_all() {
    std::vector<std::shared_ptr<managed>> all;
    {
        std::lock_guard lock(list_mutex_);
        all.swap(connections_);
    }
    for (auto& m : all) m->connection.close();
}

size_t connection_manager_type::connection_count() const {
    std::lock_guard lock(list_mutex_);
    return connections_.size();
}

void connection_manager_type::set_state(const std::shared_ptr<managed>& m, uint32_t state) {
    {
        std::lock_guard lock(m->state_mutex);
        m->state = state;
    }
    m->state_signal.notify_all();
}

void connection_manager_type::remove(const std::shared_ptr<managed>& m) {
    std::lock_guard lock(list_mutex_);
    for (auto it = connections_.begin(); it != connections_.end(); ++it)
        if (*it == m) {
            connections_.erase(it);
            break;
        }
}

void connection_manager_type::pass_peer_stream(stream_type& s) {
    std::lock_guard lock(handler_mutex_);
    if (handler_) handler_(s);
}

// At zero the entry stays listed until its close handler removes it. With two streams the count
// goes 2, 1, 0, and the second release shuts the connection down.
void connection_manager_type::release(const std::shared_ptr<managed>& m) {
    bool last;
    {
        std::lock_guard lock(list_mutex_);
        last = --m->references == 0;
    }
    if (last) m->connection.shutdown();
}

namespace {

bool fits(const connection_settings_type& want, const connection_settings_type& have) {
    if (want.encryption != have.encryption || want.send_buffering != have.send_buffering ||
        want.stream_scheduling_scheme != have.stream_scheduling_scheme ||
        want.disconnect_timeout_ms != have.disconnect_timeout_ms)
        return false;
    if (!addr_is_unspecified(want.local_address) && !addr_is_unspecified(have.local_address) &&
        !addr_equal_ignoring_port(want.local_address, have.local_address))
        return false;
    if (!addr_equal_ignoring_port(want.remote_address, have.remote_address)) return false;
    // A wanted port of 0 takes whatever port the existing connection has: 0 fits 4433, while 5000
    // does not.
    const uint16_t port = addr_port(want.remote_address);
    return port == 0 || port == addr_port(have.remote_address);
}

}  // namespace

stream_type connection_manager_type::open_stream(const connection_settings_type& settings) {
    std::shared_ptr<managed> entry;
    bool fresh = false;
    {
        std::lock_guard lock(list_mutex_);
        for (auto& m : connections_) {
            if (m->references == 0) continue;  // shutting down: never reused
            if (!fits(settings, m->connection.settings())) continue;
            // Counted under the list lock, so a release() on another thread cannot bring the count
            // to zero between the choice and the use.
            ++m->references;
            entry = m;
            break;
        }
        if (!entry) {
            // Port 0 can join an existing connection but gives no port to open a new one to.
            if (addr_port(settings.remote_address) == 0) return stream_type();
            entry = std::make_shared<managed>();
            entry->connection = connection_type::outgoing(**registration_, settings);
            entry->references = 1;
            // Listed while still connecting, so a second caller with fitting settings joins this
            // entry and waits on it instead of opening another.
            connections_.push_back(entry);
            fresh = true;
        }
    }
    if (fresh) {
        // The connection inside the entry keeps these handlers; a strong pointer in them would
        // make the entry own itself.
        std::weak_ptr<managed> weak = entry;
        const bool opened = entry->connection.open(
            [this, weak] {
                if (auto m = weak.lock()) set_state(m, 1);
            },
            [this, weak](const closed_reason_type&) {
                if (auto m = weak.lock()) {
                    set_state(m, 2);
                    remove(m);
                }
            },
            [this](stream_type& s) { pass_peer_stream(s); });
        if (!opened) {
            set_state(entry, 2);
            remove(entry);
        }
    }
    {
        std::unique_lock lock(entry->state_mutex);
        // An event thread must not wait for a connection its own loop may
        // have to make: there only connections that are up serve.
        if (!event_loop::on_any_event_thread())
            entry->state_signal.wait(lock, [&] { return entry->state != 0; });
        if (entry->state != 1) {
            lock.unlock();
            release(entry);
            return stream_type();
        }
    }
    return stream_type(make_stream(entry->connection.impl(), -1, [this, entry] { release(entry); }));
}

void connection_manager_type::reference_stream(connection_type& accepted) {
    auto entry = std::make_shared<managed>();
    // take() empties the caller's holder, which listener_core::offer() reads as acceptance.
    entry->connection = connection_type(accepted.take());
    entry->state = 1;
    // This reference belongs to no stream, so streams that come and go through open_stream() leave
    // the count at one or more.
    entry->references = 1;
    {
        std::lock_guard lock(list_mutex_);
        connections_.push_back(entry);
    }
    std::weak_ptr<managed> weak = entry;
    entry->connection.open([] {},
                           [this, weak](const closed_reason_type&) {
                               if (auto m = weak.lock()) {
                                   set_state(m, 2);
                                   remove(m);
                               }
                           },
                           [this](stream_type& s) { pass_peer_stream(s); });
}

void connection_manager_type::set_peer_stream_handler(peer_stream_handler handler) {
    std::lock_guard lock(handler_mutex_);
    handler_ = std::move(handler);
}

// Waits for a handler call running on another thread, so no such call is still under way on
// return. The old handler is destroyed after this lock is let go.
void connection_manager_type::clear_peer_stream_handler() {
    peer_stream_handler old;
    {
        std::lock_guard lock(handler_mutex_);
        old = std::move(handler_);
    }
}

}  // namespace qor_quic::details
