#pragma once
// The receiver that speaks the library's own protocol to one sender. Its
// thread "vynr:reconn" keeps the single-TCP connection alive and writes the
// receiver's metadata to it; received messages go through the dispatcher to
// the receive queues. Streams may also come over UDP unicast, multicast or
// multi-TCP through stream adapters. A route or a failover from the sender
// makes it build a nested wrapper for the other source and forward the
// application's calls there, while its own connection stays up with every
// stream off.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/color/color_info.h"
#include "core/net/interfaces.h"
#include "core/protocol/vocabulary.h"
#include "recv/receiver/fixed_ring.h"
#include "recv/receiver/message_sink.h"
#include "recv/receiver/receiver_queues.h"
#include "recv/receiver/source_status.h"
#include "recv/receiver/tcp_udp_stream.h"
#include "tdns/monitor/monitor.h"

namespace vyn::reference::recv {

class receiver_context;
class receiver_wrapper;
class sender_metadata;
class tcp_connection;

using stream_selection = std::array<std::uint8_t, 3>;  // video, audio, metadata

class native_receiver final : public message_sink, public queues_owner {
public:
    static constexpr std::size_t outgoing_limit = 64;

    // `address_from_finder`: the address is what the finder listed for the
    // name, not one the application (or a sender's route) gave.
    native_receiver(std::string source_name, const std::string& source_address, bool address_from_finder,
                    std::uint32_t color_format, std::uint32_t color_format_alpha, bool high_bit_depth,
                    bool output_unrestricted, bool deinterlace, const char* receiver_name, native_receiver* parent,
                    int routing_hops, receiver_context& context, const stream_selection& streams,
                    audio_decoder_factory audio_factory = {});
    ~native_receiver() override;
    native_receiver(const native_receiver&) = delete;
    native_receiver& operator=(const native_receiver&) = delete;

    // Metadata to the sender.
    bool send_metadata(const char* text, std::int64_t timecode, bool from_application, bool force_version_1);
    bool queue_metadata(const char* text, std::int64_t timecode, bool from_application, bool force_version_1);
    bool set_tally(bool on_program, bool on_preview);
    bool set_enabled_streams(const stream_selection* selection, bool notify, bool route_lock_held);
    bool send_identity();
    void add_connection_metadata(const char* text);
    void clear_connection_metadata();
    void resend_connection_metadata(bool send);
    // For a plug-in receiver below this one, which sends a new connection's
    // texts itself: the root's identity ("" without a name), then its tally
    // and the application's connection metadata. Neither takes a lock that
    // a route change holds.
    std::string identify_text();
    std::vector<std::string> root_connection_texts();

    void set_source_address(const std::string& text);
    std::vector<interface_record> get_local_interfaces();
    void flush_outgoing();
    bool is_connected() const;
    const std::string& source_name() const { return source_name_; }
    std::uint32_t source_ipv4() const { return source_ipv4_.load(); }
    std::uint16_t source_port() const { return source_port_.load(); }
    std::string source_address() const;
    const std::string& version_message() const { return version_message_; }
    int routing_hops() const { return routing_hops_; }

    // What the wrapper forwards.
    int capture_v3(VYNlib_video_frame_v2_t* video, VYNlib_audio_frame_v3_t* audio,
                   VYNlib_metadata_frame_t* metadata, std::uint32_t timeout_ms);
    int capture_v2(VYNlib_video_frame_v2_t* video, VYNlib_audio_frame_v2_t* audio,
                   VYNlib_metadata_frame_t* metadata, std::uint32_t timeout_ms);
    void get_performance(VYNlib_recv_performance_t* total, VYNlib_recv_performance_t* dropped) const;
    void get_queue(VYNlib_recv_queue_t* queue) const;
    // What the source that serves now (the route's when routed) reports.
    bool read_source_status(source_status& out);
    // Waits while a route change runs; true when it had to wait.
    bool wait_while_switching();
    void signal_status_change();
    receiver_queues& queues() { return *queues_; }

    // Failover, from the reconnect thread: true while a failover route serves.
    bool check_failover();
    void end_failover();
    bool failover_active() const { return failover_active_.load(); }

    // message_sink: the dispatcher.
    void on_message(stream_buffer* message, int mode) override;

    // queues_owner
    receiver_context& context() override { return context_; }
    bool is_routed() const override { return routed_.load(std::memory_order_acquire); }
    void request_keyframe() override;
    void set_multicast_config(const multicast_stream& low, const multicast_stream& high,
                              const multicast_stream& audio) override;
    void set_route(const std::string& name, const std::string& address) override;
    void set_failover(const std::string& name, const std::string& address) override;
    bool push_metadata_frame(const VYNlib_metadata_frame_t& frame) override;

    // Pauses after a failed connection attempt, in milliseconds.
    static constexpr int retry_pause_ms = 500;
    static constexpr int failover_retry_pause_ms = 100;

private:
    void reconnect_main();
    void disconnect(std::unique_ptr<tcp_connection>& connection);
    bool connect_once(std::unique_ptr<tcp_connection>& connection);
    // After a loss or a failed attempt: back to the given address, if any.
    void forget_found_address();
    void reset_status(bool full);
    void publish(const vyn::common::name_value_list& changes);
    native_receiver& root();
    void log_info(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void publish_formats(const stream_buffer& message);
    bool parse_source_address(const std::string& text, std::uint32_t& ipv4, std::uint16_t& port);
    std::unique_ptr<receiver_wrapper> make_nested(const std::string& name, const std::string& address,
                                                  const stream_selection& streams);

    receiver_context& context_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> single_tcp_logged_{false};
    const std::string source_name_;
    const std::string receiver_name_;
    std::atomic<std::uint32_t> source_ipv4_{0};
    std::atomic<std::uint16_t> source_port_{0};
    mutable std::mutex address_lock_;
    std::string source_address_;
    const std::string given_address_;  // empty when the finder gave the address
    const bool output_unrestricted_, deinterlace_;
    const std::uint32_t color_format_, color_format_alpha_;
    const bool high_bit_depth_;
    std::atomic<bool> connected_{false};
    std::thread reconnect_thread_;

    std::mutex outgoing_lock_;
    std::condition_variable outgoing_ready_;
    fixed_ring<stream_buffer*, outgoing_limit> outgoing_;
    bool outgoing_wake_ = false;

    std::string version_message_;
    mutable std::shared_mutex route_lock_;  // the selection and enabled_streams_message
    stream_selection requested_{1, 1, 1};
    std::string enabled_streams_message_;
    std::mutex tally_lock_;
    std::string tally_message_;
    std::atomic<bool> on_program_{false}, on_preview_{false};
    std::mutex connection_metadata_lock_;
    std::vector<std::string> connection_metadata_;
    const int routing_hops_;
    native_receiver* const parent_;

    std::mutex failover_lock_;
    std::string failover_name_, failover_ip_;

    // Routing. `nested_` changes under `route_lock_` held for writing; the
    // flag mirrors it for the receive threads, which never take that lock,
    // so that adapters may be destroyed while it is held.
    std::unique_ptr<receiver_wrapper> nested_;
    std::atomic<bool> routed_{false};
    std::atomic<bool> route_suspended_{false};
    std::atomic<bool> failover_active_{false};
    // The address of the last attempt: a named source forgets its own after
    // a failure, yet a failover to it is still no failover.
    std::uint32_t tried_ipv4_ = 0;  // reconnect thread only
    std::uint16_t tried_port_ = 0;
    std::mutex route_change_lock_;  // one route change at a time
    std::mutex switch_lock_;
    std::condition_variable switch_done_;
    int switching_ = 0;
    audio_decoder_factory audio_factory_;

    // One stream's receiver on one transport and the id the sender is told.
    struct stream_slot {
        std::unique_ptr<tcp_udp_stream> receiver;
        std::uint32_t id = 0;
        std::string id_text;
    };
    using discard_list = std::vector<std::unique_ptr<tcp_udp_stream>>;
    void update_transports(bool video, std::uint32_t extra, protocol::transport_request& request, discard_list& discard);
    bool open_slot(stream_slot& slot, int mode, discard_list& discard);
    tcp_udp_stream::owner_type adapter_owner();
    void join_multicast(bool video);  // transport_lock_ held
    void retire_other_transports(bool video, int mode);
    void destroy_retired();  // reconnect thread and destructor only
    // Destroys every stream receiver and forgets the multicast groups.
    void close_transports();  // reconnect thread and destructor only
    discard_list retired_;   // under transport_lock_

    std::mutex transport_lock_;
    bool multicast_allowed_ = false;
    multicast_stream video_multicast_full_, video_multicast_proxy_, audio_multicast_;
    bool unicast_enable_ = true, unicast_loopback_ = false, tcp_enable_ = true, tcp_loopback_ = false;
    bool rudp_enable_ = true, rudp_loopback_ = false;
    stream_slot video_unicast_, audio_unicast_, video_multi_tcp_, audio_multi_tcp_, video_quic_, audio_quic_;
    stream_slot video_multicast_rx_, audio_multicast_rx_;
    bool video_multicast_joined_low_ = false;  // the video receiver is on the proxy group

    std::mutex interfaces_lock_;
    std::vector<interface_record> local_interfaces_;
    std::int64_t interfaces_time_ = 0;
    bool interfaces_read_ = false;
    std::vector<std::uint32_t> allowed_adapters_;  // IPv4, network order

    struct video_format_state {
        bool announced = false;
        std::uint32_t fourcc = 0;
        std::int32_t width = 0, height = 0, rate_n = 0, rate_d = 0;
        bool progressive = false;
        color_info color;
    };
    struct audio_format_state {
        bool announced = false;
        std::uint32_t fourcc = 0;
        std::int32_t channels = 0, rate = 0;
    };
    std::shared_mutex video_format_lock_;
    video_format_state video_format_;
    std::shared_mutex audio_format_lock_;
    audio_format_state audio_format_;
    std::mutex receive_mode_lock_;
    std::map<std::uint16_t, int> receive_modes_;

    std::unique_ptr<receiver_queues> queues_;
};

// Status texts of a received stream.
const char* receive_mode_text(int mode);
const char* audio_codec_name(std::uint32_t fourcc);
// Codec name and whether the format carries alpha; "" and false for others.
std::pair<const char*, bool> video_codec_name(std::uint32_t fourcc);

}  // namespace vyn::reference::recv
