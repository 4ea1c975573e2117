/*
 * Runs one receiver's TCP connection with two threads, one sending and one receiving. When
 * receiving ends, a null queue entry tells the send thread to stop; the last thread out closes the
 * socket, empties the transport slots and reports to the owning server. The socket, the peer's
 * state, the send queue and each slot have their own locks. The blocking transfer helpers loop
 * until a whole buffer has moved or the connection fails.
 */
#include "send/server/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>

#include "core/threads/thread_naming.h"
#include "send/server/peer_limits.h"
#include "send/server/send_vectors.h"
#include "send/server/server.h"
#include "transport/mtcp/packetize.h"
#include "transport/mtcp/send.h"
#include "transport/quic/send.h"
#include "transport/udp/send.h"

namespace vyn::reference::send {

using Processing::VYN::Config::log_info;
using Processing::VYN::Config::log_warning;

namespace {

// The round trip the kernel measured while the connection was set up; the
// send queue gives a long path more time. Held to a second.
std::chrono::microseconds handshake_round_trip(int socket) {
    // tcpi_rtt is in microseconds, so a measured 1,500,000 is cut to 1,000,000. If the query fails
    // the result is zero.
    tcp_info info{};
    socklen_t n = sizeof info;
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &n) != 0) return {};
    return std::min(std::chrono::microseconds(info.tcpi_rtt), std::chrono::microseconds(std::chrono::seconds(1)));
}

}  // namespace

connection::connection(logger_ptr logger, int socket, server* owner)
    : logger_(std::move(logger)), owner_(owner), socket_(socket) {
    sockaddr_in a;
    socklen_t n = sizeof a;
    std::memset(&a, 0, sizeof a);
    if (getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &n) == 0 && a.sin_family == AF_INET) {
        // The address stays in network byte order, while the port is converted to host order.
        local_address_ = a.sin_addr.s_addr;
        local_port_ = ntohs(a.sin_port);
    }
    n = sizeof a;
    std::memset(&a, 0, sizeof a);
    if (getpeername(socket_, reinterpret_cast<sockaddr*>(&a), &n) == 0 && a.sin_family == AF_INET) {
        peer_address_ = a.sin_addr.s_addr;
        peer_port_ = ntohs(a.sin_port);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        peer_text_ = std::string(text) + ":" + std::to_string(peer_port_);
    }
    if (logger_) logger_->log(log_info, "connection opened to %s", peer_text_.c_str());
    backlog_.opened(std::chrono::steady_clock::now(), handshake_round_trip(socket_));
    // A peer that closes at once can end both threads before the handles
    // are stored; the last one detaches its own handle under this lock, so it
    // must find it stored.
    std::exception_ptr failed;
    {
        std::lock_guard<std::mutex> lock(socket_mutex_);
        send_thread_ = std::thread([this] { thread_main(0); });
        try {
            receive_thread_ = std::thread([this] { thread_main(1); });
        } catch (...) {
            // Kept for later instead of handled here: close() takes this same mutex, and so does
            // the send thread on its way out, so joining it under the lock would deadlock.
            failed = std::current_exception();
        }
    }
    if (failed) {
        // The send thread ends on the stop entry; no receive thread will queue it.
        close();
        push(nullptr);
        // The destructor does not run for a constructor that throws, and destroying a joinable
        // std::thread ends the process, so the join has to happen here.
        send_thread_.join();
        std::rethrow_exception(failed);
    }
}

// Body of both threads: role 0 sends, role 1 receives. Whichever finishes last does the cleanup.
void connection::thread_main(int role) {
    set_thread_name(role == 0 ? "vyns:send" : "vyns:recv");
    if (role == 0) {
        serve_data();
    } else {
        receive_data();
        push(nullptr);  // the send thread ends on it
    }
    {
        std::lock_guard<std::mutex> lock(socket_mutex_);
        // The first thread to finish leaves here with its handle still joinable; the destructor
        // joins it.
        if (--threads_left_ > 0) return;
        if (socket_ >= 0) {
            ::shutdown(socket_, SHUT_RDWR);
            ::close(socket_);
            // Stops close() and the destructor from acting on a descriptor number that the system
            // may have given to something else.
            socket_ = -1;
        }
        // The destructor joins the other thread; this one cannot join itself.
        (role == 0 ? send_thread_ : receive_thread_).detach();
    }
    empty_slots();
    // Comes last and with no lock held; nothing in this object is used after the call.
    owner_->on_connection_closed(this);
}

connection::transports::transports() = default;
connection::transports::transports(transports&&) noexcept = default;
connection::transports& connection::transports::operator=(transports&&) noexcept = default;
connection::transports::~transports() = default;

// Runs when the last thread ends and again in the destructor. What an earlier call took out is not
// found again, so nothing is released twice.
void connection::empty_slots() {
    // Taken out under each lock in a fixed order, destroyed afterwards.
    transports taken[slot_count];
    std::vector<buffer_item*> parked;
    for (int i = 0; i < slot_count; ++i) {
        std::unique_lock<std::shared_mutex> lock(slots_[i].lock);
        // The cast moves only the transports part of the slot; its lock and parked list stay in
        // place.
        taken[i] = std::move(static_cast<transports&>(slots_[i]));
        parked.insert(parked.end(), slots_[i].parked.begin(), slots_[i].parked.end());
        slots_[i].parked.clear();
        slots_[i].building = false;
    }
    for (buffer_item* item : parked) release_if(item);
}

connection::~connection() {
    if (send_thread_.joinable()) send_thread_.join();
    if (receive_thread_.joinable()) receive_thread_.join();
    // With both threads done, what this receiver still adds to the server's totals is taken back.
    // A receiver with program tally on and preview off gives the changes -1 and 0.
    const receiver_state s = state();
    if (s.program_tally || s.preview_tally)
        owner_->update_tally(s.program_tally ? -1 : 0, s.preview_tally ? -1 : 0, false);
    // Subtracting from empty counts turns the receiver's share into negative changes.
    const stream_counts c = stream_counts{}.minus(stream_counts::of(s));
    if (c.any())
        owner_->update_enabled_streams(c.proxy_video, c.proxy_multicast, c.full_video, c.full_multicast,
                                       c.skip_block_refusals, c.short_dc_refusals, c.audio, c.audio_multicast, false);
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        // Stop entries are null and hold nothing to release.
        queue_.for_each([](buffer_item* item) {
            if (item) item->release();
        });
        queue_.clear();
    }
    empty_slots();
    if (logger_) logger_->log(log_info, "connection closed to %s", peer_text_.c_str());
    if (socket_ >= 0) ::close(socket_);
}

// Only shuts the socket down, which wakes a thread blocked on it. The descriptor stays open until
// the last thread is done, so neither thread can use a reused number. Repeated calls do nothing.
void connection::close() {
    std::lock_guard<std::mutex> lock(socket_mutex_);
    if (closed_) return;
    closed_ = true;
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

bool connection::closed() {
    std::lock_guard<std::mutex> lock(socket_mutex_);
    return closed_;
}

// The item is released whether or not the send worked; a failed send closes the connection.
void connection::on_send_complete(bool ok, buffer_item* item) {
    if (item) item->release();
    if (!ok) close();
}

// Sends the message with this receiver's copies in place of the shared parts. False can come after
// some bytes have already gone out, so the stream may then end inside a message.
bool connection::send_message(const stream_buffer& message, int flags, const wire_copies& copies) {
    if (closed()) return false;
    // One pair of vectors per thread, so their storage is reused from message to message.
    thread_local std::vector<gather_piece> pieces;
    thread_local std::vector<iovec> vectors;
    message.gather(copies, pieces);
    std::uint64_t total = 0;
    for (const auto& p : pieces) total += p.size;
    std::uint64_t sent = 0;
    while (sent < total) {
        // Every byte not yet sent; more than one call's worth of entries goes
        // in several calls.
        cut_send_vectors(pieces, sent, vector_entry_bytes, vectors_per_call, vectors);
        msghdr h{};
        h.msg_iov = vectors.data();
        h.msg_iovlen = vectors.size();
        // A call may take only part: if 600 of 1000 bytes go, the next round is cut from offset
        // 600. MSG_NOSIGNAL makes a broken connection return an error instead of raising SIGPIPE.
        const ssize_t n = ::sendmsg(socket_, &h, flags | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return false;
        }
        sent += std::uint64_t(n);
    }
    return true;
}

namespace {

// EAGAIN is the socket's receive timeout only when it came after at least
// that much time; sooner, it is an error.
constexpr auto timeout_minimum = std::chrono::nanoseconds(1000001);

}  // namespace

// Fills the whole buffer or returns false. Receive timeouts are retried without limit here, unlike
// in receive_part().
bool connection::recv_exact(void* buffer, std::uint32_t length, int flags) {
    if (closed()) return false;
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (length > 0) {
        const auto issued = std::chrono::steady_clock::now();
        const ssize_t n = ::recv(socket_, p, length, flags);
        if (n > 0) {
            p += n;
            length -= std::uint32_t(n);
            continue;
        }
        // Zero means the peer has ended its side, so the rest will not come.
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno == EAGAIN && std::chrono::steady_clock::now() - issued >= timeout_minimum) continue;
        return false;
    }
    return true;
}

// Like recv_exact(), but with limits on a slow peer. `pace` belongs to the caller and carries the
// deadlines across calls, so a message read in several parts is judged as a whole.
bool connection::receive_part(void* buffer, std::uint32_t length, peer_pace& pace) {
    if (closed()) return false;
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (length > 0) {
        const auto issued = std::chrono::steady_clock::now();
        const ssize_t n = ::recv(socket_, p, length, 0);
        const auto now = std::chrono::steady_clock::now();
        // An interrupted call or a real timeout matches neither branch and falls through to the
        // limits below, so they are also checked when no bytes arrive.
        if (n > 0) {
            p += n;
            length -= std::uint32_t(n);
            pace.in_message = true;
            pace.last_progress = now;
        } else if (n == 0 || (errno != EINTR && (errno != EAGAIN || now - issued < timeout_minimum))) {
            return false;
        }
        // The peer is given time, not for ever: a first message that comes a
        // byte at a time must still be whole in time.
        if (length > 0 && !pace.identified && now >= pace.identify_by) {
            if (logger_) logger_->log(log_warning, "%s sent no whole message in time", peer_text_.c_str());
            return false;
        }
        // Any received byte restarts this limit. Silence between messages does not count, as long
        // as `in_message` is false.
        if (n <= 0 && pace.in_message && now - pace.last_progress >= peer_limits::stall_limit) {
            if (logger_) logger_->log(log_warning, "%s stopped in the middle of a message", peer_text_.c_str());
            return false;
        }
    }
    return true;
}

bool connection::send_exact(const void* buffer, std::uint32_t length, int flags) {
    if (closed()) return false;
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    while (length > 0) {
        const ssize_t n = ::send(socket_, p, length, flags | MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            length -= std::uint32_t(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        return false;
    }
    return true;
}

// The three versions are read under one lock, so they belong together. On false the arguments are
// left untouched.
bool connection::peer_versions(int& video, int& audio, int& metadata) {
    std::lock_guard<std::mutex> lock(peer_mutex_);
    if (!peer_.versions_settled) return false;
    video = peer_.video_version;
    audio = peer_.audio_version;
    metadata = peer_.metadata_version;
    return true;
}

bool connection::has_tally() {
    std::lock_guard<std::mutex> lock(peer_mutex_);
    return peer_.program_tally || peer_.preview_tally;
}

bool connection::needs_frame() {
    std::lock_guard<std::mutex> lock(peer_mutex_);
    return peer_.video_on && peer_.fresh_frame;
}

// Writes its arguments only when a request is pending and never sets `flag` to false, so the
// caller must initialise it. The pending mark stays set.
bool connection::take_keyframe_request(bool& flag, int& stream) {
    std::lock_guard<std::mutex> lock(peer_mutex_);
    if (!peer_.video_on || !peer_.keyframe_pending) return false;
    flag = true;
    stream = peer_.quality;
    return true;
}

bool connection::keyframe_requested_for(int stream) {
    std::lock_guard<std::mutex> lock(peer_mutex_);
    // Stream 2 matches either quality; otherwise the numbers must agree, so a receiver at quality
    // 1 answers to 1 and 2 but not to 0.
    return peer_.video_on && peer_.keyframe_pending && (stream == 2 || stream == peer_.quality);
}

// Returns a copy, so the caller can read several fields that belong together without holding the
// lock.
receiver_state connection::state() {
    std::lock_guard<std::mutex> lock(peer_mutex_);
    return peer_;
}

}  // namespace vyn::reference::send
