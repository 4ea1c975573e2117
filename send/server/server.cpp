#include "send/server/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/net/path_buffers.h"
#include "core/protocol/metadata_message.h"
#include "core/protocol/typed_headers.h"
#include "core/protocol/vocabulary.h"
#include "core/text/string_format.h"
#include "core/threads/thread_naming.h"
#include "send/server/connection.h"
#include "send/server/quic_framer.h"
#include "tdns/monitor/monitor.h"
#include "transport/udp/packetize.h"
#include "transport/udp/send.h"

namespace vyn::reference::send {

using Processing::VYN::Config::log_error;
using Processing::VYN::Config::log_warning;

std::atomic<std::uint32_t> server::next_port{server::first_port};

namespace {

void set_option(int s, int level, int name, int value) { setsockopt(s, level, name, &value, sizeof value); }

void set_timeout(int s, int name) {
    timeval t{1, 0};
    setsockopt(s, SOL_SOCKET, name, &t, sizeof t);
}

}  // namespace

server::server(common::sender::monitor* monitor, logger_ptr logger, callbacks* owner, bool repeat_last_frames,
               const char* name, const char* full_name, const char* web_control_template)
    : monitor_(monitor),
      logger_(std::move(logger)),
      web_control_template_(web_control_template ? web_control_template : ""),
      owner_(owner),
      repeat_last_frames_(repeat_last_frames) {
    version_message_ = protocol::make_metadata_message(protocol::make_own_version_text(), 0,
                                                       protocol::welcome_metadata_version);
    identify_message_ = protocol::make_metadata_message(protocol::make_identify_text(full_name), 0,
                                                        protocol::welcome_metadata_version);
    udp_packetizer_ = std::make_unique<VYN_multicast::send_details::packetize>();
    quic_packetizer_ = std::make_unique<quic_framer>();
    string_replace_all(web_control_template_, "%NAME%", name ? name : "");

    {
        std::lock_guard<std::mutex> lock(socket_mutex_);
        // A sender restarted at once gets its port back. Two sockets that both
        // allow reuse may bind one port while neither listens yet (another
        // sender starting at the same moment): the second listen then fails,
        // and that port is given up for the next one on a fresh socket.
        for (std::uint32_t attempt = 0; attempt < 65535 && port_ == 0; ++attempt) {
            const std::uint32_t candidate = next_port.fetch_add(1) % 65535;
            if (candidate == 0) continue;
            if (listen_socket_ < 0) {
                listen_socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
                if (listen_socket_ < 0) break;
                set_option(listen_socket_, SOL_SOCKET, SO_REUSEADDR, 1);
            }
            sockaddr_in a;
            std::memset(&a, 0, sizeof a);
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_ANY);
            a.sin_port = htons(std::uint16_t(candidate));
            if (::bind(listen_socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) continue;
            if (::listen(listen_socket_, 128) == 0) {
                port_ = std::uint16_t(candidate);
                break;
            }
            // A bound socket cannot be bound again: start over with a new one.
            ::close(listen_socket_);
            listen_socket_ = -1;
        }
        if (port_ == 0) {
            if (listen_socket_ >= 0) ::close(listen_socket_);
            listen_socket_ = -1;
            if (logger_) logger_->log(log_error, "server failed to find a bindable port");
            return;
        }
    }
    ensure_multicast_senders();
    resend_thread_ = std::thread([this] { resend_loop(); });
    try {
        accept_thread_ = std::thread([this] { accept_loop(); });
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(pending_mutex_);
            pending_shutdown_ = true;
            stopping_ = true;
        }
        pending_signal_.notify_all();
        resend_thread_.join();
        throw;
    }
}

std::unique_ptr<server> server::create(common::sender::monitor* monitor, logger_ptr logger, callbacks* owner,
                                       bool repeat_last_frames, const char* name, const char* full_name,
                                       const char* web_control_template) {
    return std::make_unique<server>(monitor, std::move(logger), owner, repeat_last_frames, name, full_name,
                                    web_control_template);
}

bool server::is_running() const {
    std::lock_guard<std::mutex> lock(socket_mutex_);
    return listen_socket_ >= 0 && accept_thread_.joinable();
}

std::uint32_t server::connection_count() const {
    std::shared_lock<std::shared_mutex> lock(connections_lock_);
    return std::uint32_t(connections_.size());
}

void server::accept_loop() {
    set_thread_name("vyns:accept");
    int listener;
    {
        std::lock_guard<std::mutex> lock(socket_mutex_);
        listener = listen_socket_;
    }
    auto backoff = std::chrono::milliseconds(10);
    while (!stopping_) {
        int s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) {
            const int e = errno;
            if (stopping_) break;
            // Out of descriptors or buffers: wait, then try again; a peer that
            // gave up before it was accepted costs nothing. Accepting ends
            // only when the socket is gone.
            if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
                std::this_thread::sleep_for(backoff);
                backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
                continue;
            }
            if (e == EINTR || e == ECONNABORTED || e == EPROTO || e == EPERM || e == ETIMEDOUT ||
                e == ENETDOWN || e == ENOPROTOOPT || e == EHOSTDOWN || e == ENONET || e == EHOSTUNREACH ||
                e == EOPNOTSUPP || e == ENETUNREACH || e == EAGAIN)
                continue;
            if (logger_) logger_->log(log_error, "server failed to accept new connection");
            break;
        }
        backoff = std::chrono::milliseconds(10);
        serve_socket(s);
    }
    std::lock_guard<std::mutex> lock(socket_mutex_);
    if (listen_socket_ >= 0) {
        ::shutdown(listen_socket_, SHUT_RDWR);
        ::close(listen_socket_);
        listen_socket_ = -1;
    }
}

void server::serve_socket(int s) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    const std::uint32_t address =
        ::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &size) == 0 ? peer.sin_addr.s_addr : 0;
    {
        std::unique_lock<std::shared_mutex> lock(connections_lock_);
        const fair_shares::verdict v = shares_.consider(address);
        if (!v.admit) {
            if (!refusing_ && logger_)
                logger_->log(log_warning, "server refuses connections past %zu", peer_limits::max_connections);
            refusing_ = true;
            ::close(s);
            return;
        }
        if (v.displace) displace_one_of(v.from);
        refusing_ = false;
    }
    ensure_multicast_senders();
    set_option(s, SOL_SOCKET, SO_KEEPALIVE, 1);
    set_option(s, IPPROTO_TCP, TCP_NODELAY, 1);
    net::size_for_long_path(s, SO_SNDBUF);
    set_timeout(s, SO_SNDTIMEO);
    set_timeout(s, SO_RCVTIMEO);
    set_option(s, IPPROTO_TCP, TCP_KEEPIDLE, 60);
    set_option(s, IPPROTO_TCP, TCP_KEEPINTVL, 10);
    std::unique_lock<std::shared_mutex> lock(connections_lock_);
    connection* c;
    // Every step that can fail for lack of memory comes before the
    // connection exists, and is undone when one fails. The place is entered
    // under a key no connection has and moved to the connection's own, which
    // allocates nothing.
    int steps = 0;
    try {
        place_of_.emplace(nullptr, address);
        ++steps;
        shares_.add(address);
        ++steps;
        connections_.push_back(nullptr);
        ++steps;
        c = new connection(logger_, s, this);
    } catch (...) {
        if (steps > 2) connections_.pop_back();
        if (steps > 1) shares_.remove(address);
        if (steps > 0) place_of_.erase(nullptr);
        ::close(s);
        return;
    }
    connections_.back() = c;
    auto entry = place_of_.extract(nullptr);
    entry.key() = c;
    place_of_.insert(std::move(entry));
    welcome(*c);
    owner_->on_connection_count(std::uint32_t(connections_.size()));
}

void server::displace_one_of(std::uint32_t address) {
    for (auto it = connections_.rbegin(); it != connections_.rend(); ++it) {
        auto place = place_of_.find(*it);
        if (place == place_of_.end() || place->second != address) continue;
        place_of_.erase(place);
        shares_.remove(address);
        (*it)->close();
        return;
    }
}

void server::queue_message(connection& c, stream_buffer* message, bool release_after) {
    if (!message) return;
    buffer_pack pack;
    pack.reset(message_metadata, release_after);
    pack.slots[0] = message;
    c.send_control(pack);
}

void server::queue_to_all(stream_buffer* message) {
    for (connection* c : connections_) queue_message(*c, message, false);
}

void server::welcome(connection& c) {
    queue_message(c, version_message_, false);
    queue_message(c, identify_message_, false);
    queue_message(c, capabilities_message_for(c.local_address()), true);
    send_multicast_streams(c);
    queue_message(c, failover_message_, false);
    queue_message(c, tally_echo_message_, false);
    for (stream_buffer* m : connection_metadata_) queue_message(c, m, false);
}

void server::on_connection_closed(connection* c) {
    {
        std::lock_guard<std::mutex> lock(pending_mutex_);
        pending_.erase(std::remove(pending_.begin(), pending_.end(), c), pending_.end());
    }
    std::unique_lock<std::shared_mutex> lock(connections_lock_);
    connections_.remove(c);
    if (auto place = place_of_.find(c); place != place_of_.end()) {
        shares_.remove(place->second);
        place_of_.erase(place);
    }
    owner_->on_connection_count(std::uint32_t(connections_.size()));
    const bool had_tally = c->has_tally();
    delete c;
    if (had_tally && tally_echo_message_) queue_to_all(tally_echo_message_);
    update_peer_versions_locked();
    if (connections_.empty()) no_connections_.notify_all();
}

void server::request_frame(connection* c, int peer_video_version) {
    {
        std::unique_lock<std::mutex> lock(pending_mutex_);
        if (!repeat_last_frames_ && peer_video_version <= 4 && placeholders_sent_) {
            lock.unlock();
            send_placeholders_to(c);
            return;
        }
        if (std::find(pending_.begin(), pending_.end(), c) == pending_.end()) pending_.push_back(c);
    }
    pending_signal_.notify_all();
}

void server::resend_loop() {
    using clock = std::chrono::steady_clock;
    set_thread_name("vyns:resend");
    const auto interval = std::chrono::milliseconds(std::max(1, owner_->pool_release_interval_ms()));
    auto last_release = clock::now();
    auto last_publication = last_release;
    std::unique_lock<std::mutex> lock(pending_mutex_);
    while (!stopping_ && !pending_shutdown_) {
        std::chrono::milliseconds wait = interval;
        if (!pending_.empty()) wait = std::chrono::milliseconds(repeat_last_frames_ ? 250 : 50);
        else if (statistics_dirty_ && interval > std::chrono::milliseconds(5000)) wait = std::chrono::milliseconds(5000);
        pending_signal_.wait_for(lock, wait);
        const auto now = clock::now();
        if (now - last_release >= interval) {
            owner_->release_pools();
            last_release = now;
        }
        if (now - last_publication >= std::chrono::seconds(5)) {
            publish_statistics();
            last_publication = now;
        }
        if (pending_.empty() || pending_shutdown_) continue;
        if (repeat_last_frames_) {
            if (!last_full_frame_ && !last_proxy_frame_) continue;
            buffer_pack pack;
            pack.reset(message_video, false);
            pack.slots[0] = last_full_frame_;
            pack.slots[2] = last_proxy_frame_;
            for (auto it = pending_.begin(); it != pending_.end();) {
                if ((*it)->needs_frame()) send(pack, *it);
                it = (*it)->needs_frame() ? it + 1 : pending_.erase(it);
            }
            continue;
        }
        bool proxy = false, full = false;
        for (connection* c : pending_) {
            bool flag = false;
            int stream = 0;
            if (c->take_keyframe_request(flag, stream) && flag) (stream == 1 ? full : proxy) = true;
        }
        pending_.clear();
        if (proxy || full) {
            lock.unlock();
            owner_->on_keyframe_request(proxy && full ? 2 : full ? 1 : 0);
            lock.lock();
        }
    }
}

server::~server() {
    {
        std::lock_guard<std::mutex> lock(pending_mutex_);
        stopping_ = true;
        pending_shutdown_ = true;
    }
    pending_signal_.notify_all();
    {
        // Wakes a blocked accept; the accept thread closes the socket as it
        // ends, so its descriptor number is never reused under it.
        std::lock_guard<std::mutex> lock(socket_mutex_);
        if (listen_socket_ >= 0) ::shutdown(listen_socket_, SHUT_RDWR);
    }
    if (accept_thread_.joinable()) accept_thread_.join();
    {
        std::lock_guard<std::mutex> lock(socket_mutex_);
        if (listen_socket_ >= 0) ::close(listen_socket_);
        listen_socket_ = -1;
    }
    if (resend_thread_.joinable()) resend_thread_.join();
    {
        std::unique_lock<std::shared_mutex> lock(connections_lock_);
        for (connection* c : connections_) c->close();
        no_connections_.wait(lock, [this] { return connections_.empty(); });
        owner_->on_connection_count(0);
    }
    {
        std::unique_lock<std::shared_mutex> lock(multicast_lock_);
        for (auto& s : multicast_senders_) s.reset();
        if (multicast_streams_message_) multicast_streams_message_->release();
        multicast_streams_message_ = nullptr;
    }
    for (stream_buffer* m : {tally_echo_message_, last_full_frame_, last_proxy_frame_, failover_message_})
        if (m) m->release();
    drop_capabilities();
    for (stream_buffer* m : {identify_message_, version_message_})
        if (m) m->release();
    for (stream_buffer* m : connection_metadata_) m->release();
    if (port_ != 0) next_port.store(port_, std::memory_order_release);
}

void server::account_sent(std::uint32_t kind, std::uint64_t bytes) {
    if (kind > 2) return;
    {
        std::lock_guard<std::mutex> lock(pending_mutex_);
        sent_frames_[kind].fetch_add(1, std::memory_order_relaxed);
        sent_bytes_[kind].fetch_add(bytes, std::memory_order_relaxed);
        statistics_dirty_ = true;
    }
    pending_signal_.notify_all();
}

server::sent_statistics server::statistics() const {
    sent_statistics s;
    for (int k = 0; k < 3; ++k) {
        s.frames[k] = sent_frames_[k].load(std::memory_order_relaxed);
        s.bytes[k] = sent_bytes_[k].load(std::memory_order_relaxed);
    }
    return s;
}

void server::publish_statistics() {
    if (!statistics_dirty_) return;
    statistics_dirty_ = false;
    if (!monitor_) return;
    const sent_statistics s = statistics();
    const auto text = [](std::uint64_t v) { return std::to_string(v); };
    monitor_->update({{"metadata-frames-sent", text(s.frames[2])},
                      {"metadata-bytes-sent", text(s.bytes[2])},
                      {"audio-frames-sent", text(s.frames[1])},
                      {"audio-bytes-sent", text(s.bytes[1])},
                      {"video-frames-sent", text(s.frames[0])},
                      {"video-bytes-sent", text(s.bytes[0])}});
}

void server::forward_metadata(const stream_buffer& message) {
    auto text = protocol::metadata_payload_text(message.segment_data(0), message.payload_size());
    if (!text || message.type_header_size() < protocol::metadata_typed_size) return;
    std::int64_t timecode = vyn::bytes::load_le<std::int64_t>(message.type_header());
    owner_->on_metadata(&timecode, text->data());
}

void server::request_keyframe() { owner_->on_keyframe_request(2); }

}  // namespace vyn::reference::send
