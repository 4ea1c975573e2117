#pragma once
// One receiver's TCP connection at the sender. A send thread drains the
// connection's queue to the socket or to the transport the receiver asked
// for; a receive thread reads the receiver's metadata and applies it. The
// last of the two threads to end tears the connection down and hands it to
// the server, which destroys it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/logging/logger.h"
#include "core/messages/buffer_pack.h"
#include "send/server/buffer_item.h"
#include "core/memory/ring_queue.h"
#include "send/server/receiver_state.h"
#include "send/server/send_backlog.h"

namespace VYN_multicast {
class send;
}
namespace VYN_quic {
class send_type;
}
namespace VYN_tcp {
class send;
namespace send_details {
class packetize;
}
}  // namespace VYN_tcp

namespace vyn::reference::send {

class server;

class connection {
public:
    using logger_ptr = std::shared_ptr<Processing::VYN::Config::logger>;

    // Entries that may wait for a transport sender still being built.
    static constexpr std::size_t queue_limit = send_backlog::queue_limit;
    // Largest I/O vector entry and entries per system call.
    static constexpr std::size_t vector_entry_bytes = 4096;
    static constexpr std::size_t vectors_per_call = 1024;

    // Takes the accepted socket and starts both threads.
    connection(logger_ptr logger, int socket, server* owner);
    ~connection();
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    // Send queue.
    void push(buffer_item* item);
    void send_control(const buffer_pack& pack);
    void send_pack_forced(const buffer_pack& pack) { release_if(select_frame(pack, true)); }
    // The entry for this receiver, when its transport is UDP, multi-TCP or
    // QUIC (the caller sends it); TCP entries are queued here (null back).
    buffer_item* select_frame(const buffer_pack& pack, bool forced);

    // State queries (each under the peer-state mutex).
    bool peer_versions(int& video, int& audio, int& metadata);
    bool has_tally();
    bool needs_frame();
    bool take_keyframe_request(bool& flag, int& stream);
    bool keyframe_requested_for(int stream);
    receiver_state state();

    std::uint64_t local_endpoint() const { return (std::uint64_t(local_port_) << 32) | local_address_; }
    std::uint64_t peer_endpoint() const { return (std::uint64_t(peer_port_) << 32) | peer_address_; }
    std::uint32_t local_address() const { return local_address_; }
    const std::string& peer_text() const { return peer_text_; }

    void close();
    bool closed();
    void on_send_complete(bool ok, buffer_item* item);

    // Whole-message socket I/O; false when closed or on an error.
    bool send_message(const stream_buffer& message, int flags, const wire_copies& copies);
    bool recv_exact(void* buffer, std::uint32_t length, int flags);

    // How long a peer has for what it sends (see peer_limits).
    struct peer_pace {
        std::chrono::steady_clock::time_point identify_by{};
        std::chrono::steady_clock::time_point last_progress{};
        bool identified = false;  // a whole message came
        bool in_message = false;  // part of one came
    };
    // recv_exact for the peer's messages: false also when the peer sent no
    // whole message in time after connecting, or stalled within one.
    bool receive_part(void* buffer, std::uint32_t length, peer_pace& pace);
    bool send_exact(const void* buffer, std::uint32_t length, int flags);

    // Receiver metadata: (handled, suppress).
    std::pair<bool, bool> handle_receiver_metadata(const stream_buffer& message);

    // The header copies an entry gets for a receiver of version r.
    static bool prepare_header(const stream_buffer& message, int r, buffer_item& item);
    // prepare_header, then the entry's stream and quality timestamp written
    // into a video copy, then the copies scrambled.
    static bool prepare_entry(buffer_item& item, int r);

private:
    enum slot_index { video_mtcp, other_mtcp, video_udp, other_udp, video_quic, other_quic, slot_count };
    // What one slot holds: at most one sender (with its packetizer for
    // multi-TCP).
    struct transports {
        std::unique_ptr<VYN_multicast::send> udp;
        std::unique_ptr<VYN_tcp::send> mtcp;
        std::unique_ptr<VYN_tcp::send_details::packetize> packetizer;
        std::unique_ptr<VYN_quic::send_type> quic;
        transports();
        transports(transports&&) noexcept;
        transports& operator=(transports&&) noexcept;
        ~transports();  // a packetizer before its sender
    };
    struct transport_slot : transports {
        std::shared_mutex lock;
        // While its sender is being built (set and cleared under `lock`
        // held for writing), entries for it wait here, oldest first, and go
        // to it once it is in; at most `queue_limit` of them, the oldest
        // giving way.
        bool building = false;
        std::mutex parked_lock;
        std::vector<buffer_item*> parked;
    };

    void thread_main(int role);
    void serve_data();
    void receive_data();
    bool hand_to_transport(buffer_item*& item, bool& failed);
    // The same with the slot's lock held and its sender in place.
    bool hand_to_slot(transport_slot& slot, buffer_item*& item, bool& failed);
    // Builds the slot's sender for `route` with no lock held (a sender may
    // wait seconds for its receiver); empty when it could not be built.
    transports build_transport(slot_index slot, const stream_route& route);
    // Replaces what the slot holds. A slot whose build ends here hands its
    // parked entries to the new sender first; when there is none, they are
    // dropped, the route's flag is cleared and that stream goes over TCP
    // from a fresh keyframe. What the slot held is destroyed after its lock
    // is released.
    void install_transport(slot_index slot, transports sender, bool video, bool build_ends);
    void empty_slots();
    // Asks the receiver's next keyframe after its video was dropped up to one.
    void ask_keyframe();
    void release_if(buffer_item* item) {
        if (item) item->release();
    }

    logger_ptr logger_;
    server* owner_;
    std::mutex socket_mutex_;
    int socket_;
    bool closed_ = false;
    std::uint32_t local_address_ = 0;
    std::uint16_t local_port_ = 0;
    std::uint32_t peer_address_ = 0;
    std::uint16_t peer_port_ = 0;
    std::string peer_text_ = "UNK";

    send_backlog backlog_;  // under queue_mutex_
    std::mutex queue_mutex_;
    std::condition_variable queue_changed_;
    ring_queue<buffer_item*> queue_{32};  // keeps its storage: queuing allocates nothing once grown

    std::mutex peer_mutex_;
    receiver_state peer_;

    int threads_left_ = 2;
    std::thread send_thread_;
    std::thread receive_thread_;
    transport_slot slots_[slot_count];
};

}  // namespace vyn::reference::send
