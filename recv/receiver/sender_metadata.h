#pragma once
// The sender's metadata as the receiver reads it: capabilities, protocol
// version, multicast groups, routing and failover targets and recording
// status. Runs on the receiver's audio thread; the queries run on
// application threads.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "recv/receiver/source_status.h"
#include "vyn.h"

namespace vyn::reference {
class stream_buffer;
}

namespace vyn::reference::recv {

struct multicast_stream {
    std::string address_text;  // as announced; empty: no group
    std::uint32_t ipv4 = 0;    // network order (IPv4 groups only)
    std::uint16_t port = 0;
    std::uint32_t id = 0;
    std::string id_text;
    bool operator==(const multicast_stream& o) const {
        return address_text == o.address_text && ipv4 == o.ipv4 && port == o.port && id == o.id;
    }
};

struct route_target {
    std::string name;
    std::string address;  // host:port
    std::uint32_t ipv4 = 0;
    std::uint16_t port = 0;
};

class sender_metadata {
public:
    explicit sender_metadata(int routing_hops) : routing_hops_(routing_hops) {}

    // True when the text is for the application through this receiver, with
    // `frame` filled (its text is the caller's then). Routed: the frame is
    // filled, false is returned and `forward` is set.
    bool handle_sender_metadata(const stream_buffer& message, VYNlib_metadata_frame_t& frame,
                                bool routed, bool& forward);
    // The same on a payload (text and its NUL) and the message's timecode.
    bool handle_text(const char* payload, std::size_t size, std::int64_t timecode,
                     VYNlib_metadata_frame_t& frame, bool routed, bool& forward);

    bool test_status_changed(bool clear);
    bool routing_changed() const { return routing_changed_; }
    route_target take_routing();
    bool failover_changed() const { return failover_changed_; }
    route_target take_failover();
    bool multicast_changed() const { return multicast_changed_; }
    // Low-quality video, high-quality video, audio.
    void take_multicast(multicast_stream& low, multicast_stream& high, multicast_stream& audio);

    int text_version() const { return text_version_.load(); }
    void reset_text_version();
    bool ptz_supported() const { return ptz_.load(); }
    bool recording_supported() const { return recording_.load(); }
    bool kvm_supported() const { return kvm_.load(); }
    bool is_recording() const { return recording_active_.load(); }
    // malloc'ed copies (free with free), null when empty.
    char* get_web_control() const;
    char* get_recording_filename() const;
    char* get_recording_error() const;
    std::int64_t start_timecode() const { return start_timecode_.load(); }
    std::int64_t last_timecode() const { return last_timecode_.load(); }
    std::int64_t num_frames() const { return num_frames_.load(); }
    source_status status() const;

private:
    void read_capabilities(const std::string& text);
    bool read_multicast(const std::string& text);
    bool read_version(const std::string& text);
    void read_routing(const std::string& text);
    void read_failover(const std::string& text);
    void read_recording(const std::string& text);
    char* copy(const std::string& text) const;

    const int routing_hops_;
    bool routing_changed_ = false;
    route_target routing_;
    bool failover_changed_ = false;
    route_target failover_;
    std::atomic<bool> status_changed_{true};
    std::atomic<int> text_version_{1};
    std::atomic<bool> ptz_{false}, recording_{false}, recording_active_{false}, kvm_{false};
    std::string recording_filename_;
    std::string recording_error_;
    std::string web_control_;
    mutable std::mutex lock_;
    std::atomic<std::int64_t> start_timecode_{0}, last_timecode_{0}, num_frames_{0};
    bool multicast_changed_ = false;
    multicast_stream multicast_[3];
};

}  // namespace vyn::reference::recv
