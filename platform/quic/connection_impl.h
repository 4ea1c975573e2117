#pragma once
// The objects behind connection_type and stream_type. Their ngtcp2 state is
// touched only on their event thread; other threads post to it. Both are
// deleted on that thread, after anything posted before their last release.
#include <ngtcp2/ngtcp2.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/quic/callback_lock.h"
#include "platform/quic/connection.h"
#include "platform/quic/event_loop.h"
#include "platform/quic/registration.h"
#include "platform/quic/udp_socket.h"

namespace qor_quic::details {

class listener_core;
struct ngtcp2_glue;

// One send: its buffers and its completion, kept until acknowledged.
struct send_request {
    stream_type::completion done;
    uint32_t count = 0;
    ngtcp2_vec buffers[stream_type::max_buffers];
    uint64_t end_offset = 0;  // stream offset just past its last byte
    send_request* next = nullptr;
};

// Send requests are kept and used again: a send allocates nothing once
// enough of them have been made.
send_request* take_send_request();
void give_send_request(send_request* r);

class stream_impl : public std::enable_shared_from_this<stream_impl> {
public:
    stream_impl(std::shared_ptr<connection_impl> connection, int64_t id, std::function<void()> on_release);
    ~stream_impl();

    bool open(stream_type::closed_handler on_closed, stream_type::data_handler on_data);
    bool close();
    bool shutdown();
    bool send(uint32_t count, const uint8_t* const* buffers, const uint32_t* lengths, stream_type::completion done);
    connection_impl& connection() const { return *connection_; }
    // The owner lets go: runs the release callback, once. The object itself
    // may live on a little on its event thread.
    void release_owner();

private:
    friend class connection_impl;
    friend struct ngtcp2_glue;
    void ended();  // event thread: on_closed, then the handle goes
    bool is_ended() const { return ended_.load(std::memory_order_acquire); }

    std::shared_ptr<connection_impl> connection_;
    callback_lock lock_;
    stream_type::closed_handler on_closed_;
    stream_type::data_handler on_data_;
    // Handlers replaced from inside themselves, kept until they have returned.
    stream_type::closed_handler retired_closed_;
    stream_type::data_handler retired_data_;
    std::function<void()> on_release_;
    std::mutex release_mutex_;
    std::mutex end_mutex_;
    std::condition_variable end_signal_;
    std::atomic<bool> ended_{false};
    // Set once the close handler has returned: an owner that waits in close()
    // may free what that handler touches only after this.
    bool handlers_done_ = false;  // under end_mutex_
    std::atomic<bool> detached_{false};  // the owner let go of its callbacks

    // Event thread.
    int64_t id_ = -1;            // -1 until ngtcp2 opened it
    bool local_ = true;
    bool open_requested_ = false;
    bool in_map_ = false;
    bool fin_requested_ = false, fin_sent_ = false;
    bool reset_requested_ = false;
    bool read_stopped_ = false;
    bool blocked_ = false;
    std::deque<send_request*> queue_;  // in order; the unwritten ones from `written_`
    size_t written_ = 0;               // requests wholly handed to ngtcp2
    uint32_t vec_index_ = 0;           // progress inside queue_[written_]
    size_t vec_offset_ = 0;
    uint64_t queued_bytes_ = 0, acked_bytes_ = 0;

    // Any thread -> event thread.
    std::mutex incoming_mutex_;
    std::vector<send_request*> incoming_;
    bool shutdown_requested_ = false;
};

// Both kinds of object are deleted on their event thread, after whatever was
// posted for them before.
std::shared_ptr<connection_impl> make_connection(registration_type& registration,
                                                 const connection_settings_type& settings, event_loop& loop);
std::shared_ptr<stream_impl> make_stream(const std::shared_ptr<connection_impl>& connection, int64_t id,
                                         std::function<void()> on_release);

class connection_impl final : public timed, public std::enable_shared_from_this<connection_impl> {
public:
    connection_impl(registration_type& registration, const connection_settings_type& settings, event_loop& loop);
    ~connection_impl();

    // Any thread.
    bool open(connection_type::connected_handler on_connected, connection_type::closed_handler on_closed,
              connection_type::peer_stream_handler on_peer_stream);
    bool close();
    bool shutdown();
    bool update_settings(const connection_settings_type& settings);
    bool statistics(connection_statistics_type& out);
    const connection_settings_type& settings() const { return settings_; }
    registration_type& registration() const { return *registration_; }
    bool is_ended() const { return ended_.load(); }
    event_loop& loop() const { return *loop_; }

    // Event thread: a connection a listener accepted from this first packet.
    // False when ngtcp2 refuses the packet.
    bool accept(std::shared_ptr<listener_core> listener, const ngtcp2_pkt_hd& header, const quic_addr& peer,
                const uint8_t* packet, size_t length);
    void receive_packet(const quic_addr& from, const uint8_t* packet, size_t length);
    void flush();  // event thread: writes what can be written

    uint64_t deadline() const override;
    void on_deadline() override;

    // Streams: wired up by stream_impl on the event thread.
    void post_flush();
    void attach_stream(const std::shared_ptr<stream_impl>& s);

private:
    friend class stream_impl;
    friend struct ngtcp2_glue;

    bool start_outgoing();
    bool make_client();
    void prepare_new(const ngtcp2_transport_params& p);
    void finish(const closed_reason_type& reason);
    void after_ngtcp2();
    bool handle_crypto(ngtcp2_crypto_level level, const uint8_t* data, size_t length);
    bool run_handshake(int space);
    void apply_handshake_result(uint32_t flags);
    void install_key(tls::key_type type, bool read, const tls::packet_key& key);
    const tls::packet_key* keep_key(const tls::packet_key& key);
    void submit_handshake_output();
    void connected();
    void close_with_error(uint64_t status, int liberr);
    void send_packets(const uint8_t* data, size_t size, size_t segment);
    void note_socket_error(int error);
    void fill_settings(ngtcp2_settings& s, ngtcp2_transport_params& p);
    void drop_from_listener();

    registration_type* registration_;
    event_loop* loop_;
    connection_settings_type settings_;
    mutable std::mutex settings_mutex_;

    callback_lock lock_;
    connection_type::connected_handler on_connected_;
    connection_type::closed_handler on_closed_;
    connection_type::peer_stream_handler on_peer_stream_;
    closed_reason_type pending_reason_;

    std::mutex end_mutex_;
    std::condition_variable end_signal_;
    std::atomic<bool> ended_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> flush_posted_{false};
    std::atomic<bool> shutdown_requested_{false};

    // Event thread.
    ngtcp2_conn* conn_ = nullptr;
    bool server_ = false;
    bool closing_ = false;
    std::shared_ptr<udp_socket> socket_;
    std::shared_ptr<listener_core> listener_;
    std::vector<std::string> registered_ids_;
    ngtcp2_path_storage path_{};
    quic_addr peer_{};
    quic_addr local_{};
    size_t max_packet_ = 1452;
    std::unique_ptr<tls::session> session_;
    tls::process_state process_{};
    std::vector<uint8_t> crypto_out_;
    uint32_t crypto_submitted_ = 0;
    std::vector<uint8_t> crypto_in_[3];
    std::deque<tls::packet_key> keys_;
    bool hello_read_ = false;
    bool refused_ = false;
    bool connected_reported_ = false;
    bool unreachable_ = false;  // the system answered the attempt: nobody there
    std::unordered_map<int64_t, std::shared_ptr<stream_impl>> streams_;
    std::vector<uint8_t> tx_;
    std::vector<stream_impl*> candidates_;
    bool write_installed_[tls::key_type_count] = {};
    uint64_t reordered_ = 0, dropped_ = 0;
};

}  // namespace qor_quic::details
