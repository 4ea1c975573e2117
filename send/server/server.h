#pragma once
// The network side of one sender: listens on a TCP port from a process-wide
// counter, makes one connection per receiver and queues its welcome
// messages, fans every frame out to all connections (each choosing its own
// message and transport) and to the multicast groups, keeps the state it
// announces to receivers, and reports to its owner through `callbacks`.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/logging/logger.h"
#include "core/messages/buffer_pack.h"
#include "core/messages/stream_buffer.h"
#include "core/net/fair_shares.h"
#include "send/server/callbacks.h"
#include "send/server/partial_budget.h"
#include "send/server/peer_limits.h"

namespace vyn::common::sender {
class monitor;
}
namespace VYN_multicast {
class send;
namespace send_details {
class packetize;
}
}  // namespace VYN_multicast

namespace vyn::reference::send {

class connection;
struct quic_framer;
}  // namespace vyn::reference::send
namespace vyn::reference {
class buffer_item;
}
namespace vyn::reference::send {

class server {
public:
    // What the server asks of the sender that owns it (slots 6-19 after the
    // six events). Calls come from many threads at once.
    class callbacks : public send::callbacks {
    public:
        virtual void set_peer_versions(int video, int audio, int metadata) = 0;
        virtual void set_codec_options(bool skip_block_allowed, bool short_dc_allowed) = 0;
        virtual void release_pools() = 0;
        virtual std::int32_t pool_release_interval_ms() = 0;
        virtual bool tcp_enabled() = 0;
        virtual bool tcp_congestion_control() = 0;
        virtual bool unicast_enabled() = 0;
        virtual bool unicast_congestion_control() = 0;
        virtual bool rudp_enabled() = 0;
        virtual bool multicast_enabled() = 0;
        virtual bool multicast_congestion_control() = 0;
        // kind 0 proxy video, 1 full video; null when multicast is off. The
        // time to live is written when `ttl` is not null.
        virtual const multicast_stream_config* multicast_config(int kind, std::uint8_t* ttl) = 0;
        virtual const multicast_stream_config* audio_multicast_config(std::uint8_t* ttl) = 0;
        virtual const std::vector<address_mask>& allowed_adapters() = 0;

    protected:
        ~callbacks() = default;
    };

    using logger_ptr = std::shared_ptr<Processing::VYN::Config::logger>;

    // The first port tried by the next server of the process.
    static std::atomic<std::uint32_t> next_port;
    static constexpr std::uint32_t first_port = 5961;

    // A socket, bind or listen failure leaves a server that does not run;
    // only a failure to start a thread throws. `name` is the source name,
    // `full_name` the full source name; `web_control_template` may be null.
    server(common::sender::monitor* monitor, logger_ptr logger, callbacks* owner, bool repeat_last_frames,
           const char* name, const char* full_name, const char* web_control_template);
    static std::unique_ptr<server> create(common::sender::monitor* monitor, logger_ptr logger, callbacks* owner,
                                          bool repeat_last_frames, const char* name, const char* full_name,
                                          const char* web_control_template);
    // Stops accepting, closes every connection and returns when all are gone.
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    bool is_running() const;
    std::uint16_t port() const { return port_; }
    std::uint32_t connection_count() const;

    // Fans a pack out to every connection and the multicast groups, or to
    // `only` alone (never to multicast).
    void send(const buffer_pack& pack, connection* only = nullptr);

    // State announced to receivers. `lock` false: the caller already holds
    // the connections lock.
    void add_connection_metadata(const char* text, std::int64_t timecode, bool as_capabilities, bool lock,
                                 bool send_now);
    void set_connection_metadata(const std::vector<std::string>& texts, std::int64_t index_to_send);
    void clear_connection_metadata(bool lock = true);
    void set_q_change_slow(bool value);
    void set_failover(const char* name, const char* address);
    void update_tally(int program_delta, int preview_delta, bool lock = true);
    void send_tally_echo(connection* only, bool lock = true);

    // Compressed video started: no more repeats of the last frames; old
    // receivers get the standard placeholder pair once.
    void stop_repeating();
    void send_placeholders();

    struct sent_statistics {
        std::uint64_t frames[3] = {};  // video, audio, metadata
        std::uint64_t bytes[3] = {};
    };
    sent_statistics statistics() const;

    // Serves a connected stream socket as an accepted receiver (the accept
    // thread's own step; the socket is the server's from now on).
    void serve_socket(int socket);

    // --- Used by the connections -------------------------------------------
    partial_budget& peer_budget() { return peer_budget_; }
    void on_connection_closed(connection* c);
    void request_frame(connection* c, int peer_video_version);
    void request_keyframe();
    void forward_metadata(const stream_buffer& message);
    void account_sent(std::uint32_t kind, std::uint64_t bytes);
    void update_peer_versions(bool lock = true);
    void update_enabled_streams(int proxy_video, int proxy_multicast, int full_video, int full_multicast,
                                int skip_block_refusals, int short_dc_refusals, int audio, int audio_multicast,
                                bool lock = true);
    void send_placeholders_to(connection* c);
    stream_buffer* make_placeholder(bool full);
    stream_buffer* make_placeholder_hdr(bool full, const std::uint8_t* typed_header);
    stream_buffer* make_placeholder_highbit(bool full, const std::uint8_t* typed_header);
    bool multicast_enabled() { return owner_->multicast_enabled(); }
    bool unicast_enabled() { return owner_->unicast_enabled(); }
    bool tcp_enabled() { return owner_->tcp_enabled(); }
    bool rudp_enabled() { return owner_->rudp_enabled(); }
    bool tcp_congestion_control() { return owner_->tcp_congestion_control(); }
    bool unicast_congestion_control() { return owner_->unicast_congestion_control(); }
    const std::vector<address_mask>& allowed_adapters() { return owner_->allowed_adapters(); }
    const logger_ptr& logger() const { return logger_; }

    // Minimum versions the owner heard last.
    void minimum_peer_versions(int& video, int& audio, int& metadata) const;

private:
    // The message a receiver reaching local address `address` (network
    // order) gets as its capabilities; null when there is none. One new
    // reference for the caller; the connections lock is held for writing.
    stream_buffer* capabilities_message_for(std::uint32_t address);
    void accept_loop();
    void resend_loop();
    void welcome(connection& c);
    void queue_message(connection& c, stream_buffer* message, bool release_after);
    void queue_to_all(stream_buffer* message);
    void ensure_multicast_senders();
    void publish_statistics();
    void on_multicast_sent(bool ok, buffer_item* item);
    void send_failover(connection* only);
    void send_multicast_streams(connection& c);
    void drop_capabilities();
    void update_tally_locked(int program_delta, int preview_delta);
    void update_peer_versions_locked();
    void fan_out(const buffer_pack& pack, connection* only);
    // Closes the newest connection from `address` and gives its place back
    // at once; the connections lock is held for writing.
    void displace_one_of(std::uint32_t address);

    common::sender::monitor* monitor_;
    logger_ptr logger_;
    std::string web_control_template_;
    mutable std::mutex socket_mutex_;
    std::uint16_t port_ = 0;
    int listen_socket_ = -1;
    std::atomic<bool> stopping_{false};

    stream_buffer* version_message_ = nullptr;
    int min_video_version_ = INT32_MAX, min_audio_version_ = INT32_MAX, min_metadata_version_ = INT32_MAX;
    stream_buffer* identify_message_ = nullptr;
    std::string capabilities_text_;
    std::map<std::uint32_t, stream_buffer*> capabilities_cache_;
    stream_buffer* failover_message_ = nullptr;
    int tally_program_count_ = 0, tally_preview_count_ = 0;
    stream_buffer* tally_echo_message_ = nullptr;
    std::vector<stream_buffer*> connection_metadata_;

    callbacks* owner_;
    std::thread accept_thread_;
    mutable std::shared_mutex connections_lock_;
    std::condition_variable_any no_connections_;
    std::list<connection*> connections_;
    bool refusing_ = false;  // past the connection limit; logged once per run of refusals
    fair_shares shares_{peer_limits::max_connections};
    // The peer address each connection holds its place for; a displaced
    // connection has given its place back and is no longer here.
    std::unordered_map<connection*, std::uint32_t> place_of_;
    partial_budget peer_budget_{peer_limits::partial_message_budget};
    std::uint32_t proxy_video_count_ = 0, proxy_multicast_count_ = 0, full_video_count_ = 0,
                  full_multicast_count_ = 0, skip_block_refusals_ = 0, short_dc_refusals_ = 0, audio_count_ = 0,
                  audio_multicast_count_ = 0;

    mutable std::mutex pending_mutex_;
    std::atomic<bool> repeat_last_frames_;
    std::condition_variable pending_signal_;
    stream_buffer* last_proxy_frame_ = nullptr;
    stream_buffer* last_full_frame_ = nullptr;
    std::vector<connection*> pending_;
    bool pending_shutdown_ = false;
    std::thread resend_thread_;
    // Written under pending_mutex_; atomic so that statistics() reads them
    // without taking it on the send threads' way.
    std::atomic<std::uint64_t> sent_frames_[3] = {}, sent_bytes_[3] = {};
    bool statistics_dirty_ = false;

    std::shared_mutex multicast_lock_;
    stream_buffer* multicast_streams_message_ = nullptr;
    std::unique_ptr<VYN_multicast::send> multicast_senders_[3];  // proxy, full, audio

    std::atomic<bool> placeholders_sent_{false};
    std::mutex udp_packetizer_mutex_;
    std::unique_ptr<VYN_multicast::send_details::packetize> udp_packetizer_;
    std::mutex quic_packetizer_mutex_;
    std::unique_ptr<quic_framer> quic_packetizer_;
};

}  // namespace vyn::reference::send
