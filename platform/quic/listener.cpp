/*
 * Datagrams from one socket are routed by destination connection ID to a known connection, or
 * start a new one when ngtcp2 accepts them as a first packet. A new connection waits in pending_
 * until offer() presents it to the handler, it is refused or it ends. Packet handling runs on the
 * registration's listener loop, so start() and stop() post their changes there. listener_type owns
 * the core and creates it on the first successful start.
 */
#include "platform/quic/listener.h"

#include <ngtcp2/ngtcp2.h>

#include <algorithm>
#include <condition_variable>

#include "platform/quic/connection_impl.h"
#include "platform/quic/connection_manager.h"

namespace qor_quic {

namespace details {

namespace {
// Short-header packets don't carry the length of their connection ID, so the decoder is told this
// one; IDs handed out for this socket must have the same length.
constexpr size_t cid_length = 16;
}

listener_core::listener_core(registration_type& registration, bool encryption)
    : registration_(&registration), encryption_(encryption) {
    rx_.resize(65536);
}

listener_core::~listener_core() = default;

status listener_core::start(const quic_addr& address) {
    socket_ = std::make_shared<udp_socket>();
    // Opened on the calling thread, so a failure such as an address in use goes straight back to
    // the caller.
    const status s = socket_->open(address, addr_is_unspecified(address));
    if (failed(s)) return s;
    event_loop& loop = registration_->listener_loop();
    loop.post([self = shared_from_this()] {
        // The watch holds a raw pointer and doesn't keep the core alive, so stop() has to unwatch
        // before the last reference goes.
        self->registration_->listener_loop().watch(self->socket_->fd(), [raw = self.get()] { raw->on_readable(); });
        self->watching_ = true;
    });
    return status::success;
}

// Posts run in order, so this one follows the watch posted by start(). Off the loop's thread it
// waits until no more packets can be read; on that thread waiting would block the very task it
// waits for. The task then runs after this call has returned, which is why its signal and flag are
// shared.
void listener_core::stop() {
    event_loop& loop = registration_->listener_loop();
    auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto finished = std::make_shared<bool>(false);
    loop.post([self = shared_from_this(), done, finished] {
        if (self->watching_) self->registration_->listener_loop().unwatch(self->socket_->fd());
        self->watching_ = false;
        self->pending_.clear();
        std::lock_guard lock(done->first);
        *finished = true;
        done->second.notify_all();
    });
    if (!loop.on_thread()) {
        std::unique_lock lock(done->first);
        done->second.wait(lock, [&] { return *finished; });
    }
    new_connection_handler old;
    {
        std::lock_guard lock(handler_mutex_);
        old = std::move(handler_);
    }
}

void listener_core::set_handler(new_connection_handler handler) {
    std::lock_guard lock(handler_mutex_);
    handler_ = std::move(handler);
}

bool listener_core::offer(const std::shared_ptr<connection_impl>& c) {
    pending_.erase(std::remove(pending_.begin(), pending_.end(), c), pending_.end());
    connection_type holder(c);
    {
        std::lock_guard lock(handler_mutex_);
        if (handler_) handler_(holder);
    }
    // A handler accepts by taking the connection out of the holder. With no handler set the holder
    // stays full, and the offer counts as refused.
    const bool taken = !holder;
    holder.take();  // refused ones are closed by the caller, not here
    return taken;
}

void listener_core::on_readable() {
    auto keep = shared_from_this();  // a connection that ends may hold the last reference
    touched_.clear();
    // At most 64 datagrams a turn, so a busy socket can't starve posted work and timers. What is
    // left keeps the socket readable, and the next wait reports it again.
    for (int i = 0; i < 64; ++i) {
        quic_addr from;
        const size_t n = socket_->receive(rx_.data(), rx_.size(), from);
        if (n == 0) break;
        ngtcp2_version_cid vc;
        if (ngtcp2_pkt_decode_version_cid(&vc, rx_.data(), n, cid_length) != 0) continue;
        auto it = by_id_.find(std::string_view(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen));
        if (it != by_id_.end()) {
            connection_impl* c = it->second;  // the entry may go while it reads
            // Listed once however many packets it gets: ten datagrams for one connection lead to
            // one flush after the loop.
            if (std::find(touched_.begin(), touched_.end(), c) == touched_.end()) touched_.push_back(c);
            c->receive_packet(from, rx_.data(), n);
            continue;
        }
        ngtcp2_pkt_hd header;
        if (ngtcp2_accept(&header, rx_.data(), n) != 0) continue;
        connection_settings_type settings;
        settings.remote_address = from;
        settings.local_address = socket_->local_address();
        settings.encryption = encryption_;
        auto c = make_connection(*registration_, settings, registration_->listener_loop());
        // Held before accept() runs, so an offer() made during it finds the entry to erase.
        pending_.push_back(c);
        if (!c->accept(shared_from_this(), header, from, rx_.data(), n)) {
            pending_.erase(std::remove(pending_.begin(), pending_.end(), c), pending_.end());
        }
    }
    // Deletions are posted, so every touched connection is still here.
    for (connection_impl* c : touched_) c->flush();
    // Accepted connections whose opening never arrived whole go with their end.
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(), [](auto& c) { return c->is_ended(); }),
                   pending_.end());
}

}  // namespace details

std::unique_ptr<listener_type> listener_type::create(details::registration_type* registration,
                                                     const listener_settings_type& settings) {
    if (!registration) return nullptr;
    auto l = std::make_unique<listener_type>();
    l->registration_ = registration;
    l->settings_ = settings;
    return l;
}

listener_type::~listener_type() { stop(); }

bool listener_type::start(details::listener_core::new_connection_handler handler, bool* address_in_use) {
    if (address_in_use) *address_in_use = false;
    if (!registration_) return false;
    // Already started: only the handler changes, and the socket and its address stay.
    if (core_) {
        core_->set_handler(std::move(handler));
        return true;
    }
    auto core = std::make_shared<details::listener_core>(*registration_, settings_.encryption);
    // Set before the socket is watched, so the first connection already finds a handler.
    core->set_handler(std::move(handler));
    const status s = core->start(settings_.address);
    if (failed(s)) {
        if (address_in_use) *address_in_use = s == status::address_in_use;
        return false;
    }
    // Keeps the address the core reports, so a start() after stop() asks for that one again.
    settings_.address = core->local_address();
    core_ = std::move(core);
    return true;
}

bool listener_type::start(details::connection_manager_type* manager, bool* address_in_use) {
    if (!manager) {
        if (address_in_use) *address_in_use = false;
        return false;
    }
    // The manager is captured as a raw pointer and must outlive the listening; reference_stream()
    // takes each connection, so none is refused.
    return start([manager](connection_type& c) { manager->reference_stream(c); }, address_in_use);
}

bool listener_type::stop() {
    if (core_) {
        core_->stop();
        core_.reset();
    }
    return true;
}

}  // namespace qor_quic
