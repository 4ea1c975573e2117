// Building a receiver's UDP, multi-TCP and QUIC senders and handing them
// the frames that waited while they connected. Builds run side by side, and
// the hand-over holds no lock that the send thread waits for: a stream's
// transport takes a few round trips to come up on a long path, and the
// connection's other streams, and the frames that follow, go on meanwhile.
#include <arpa/inet.h>

#include <asio/ip/address_v4.hpp>
#include <chrono>
#include <system_error>
#include <thread>

#include "send/server/connection.h"
#include "send/server/server.h"
#include "transport/mtcp/packetize.h"
#include "transport/mtcp/send.h"
#include "transport/quic/send.h"
#include "transport/udp/send.h"

namespace vyn::reference::send {

namespace {

bool is_keyframe(const buffer_item* item) {
    return item->message->type() == message_video && *item->message->flag(keyframe) != 0;
}

double seconds_of(const buffer_item* item) {
    const frame_duration* d = item->message->time_field();
    return d->denominator ? double(d->numerator) / d->denominator : 0.0;
}

}  // namespace

void connection::park(transport_slot& slot, buffer_item*& item) {
    std::vector<buffer_item*> gone;
    {
        std::lock_guard<std::mutex> hold(slot.parked_lock);
        slot.parked.push_back(item);
        double held = 0;
        for (const buffer_item* p : slot.parked) held += seconds_of(p);
        while (slot.parked.size() > 1 && (held > park_seconds || slot.parked.size() > park_entries)) {
            // The first keyframe is what the receiver starts from: the frame
            // after it gives way instead.
            const auto victim = slot.parked.begin() + (is_keyframe(slot.parked.front()) ? 1 : 0);
            if (victim == slot.parked.end()) break;
            held -= seconds_of(*victim);
            gone.push_back(*victim);
            slot.parked.erase(victim);
        }
    }
    item = nullptr;
    for (buffer_item* g : gone) release_if(g);
}

void connection::change_transports(const std::vector<transport_change>& changes) {
    std::vector<std::thread> builds;
    for (const transport_change& c : changes)
        if (!c.on) install_transport(c.slot, transports{}, c.video, false);
    for (const transport_change& c : changes) {
        if (!c.on) continue;
        auto build = [this, c] { install_transport(c.slot, build_transport(c.slot, c.route), c.video, true); };
        try {
            builds.emplace_back(build);
        } catch (const std::system_error&) {
            build();  // no thread to be had: one after another, then
        }
    }
    for (std::thread& t : builds) t.join();
}

connection::transports connection::build_transport(slot_index index, const stream_route& route) {
    // Every transport goes to the peer of this connection and answers only it.
    const asio::ip::address peer = asio::ip::address_v4(ntohl(peer_address_));
    transports t;
    try {
        if (index == video_quic || index == other_quic) {
            VYN_quic::send_type::config_unicast_type c;
            c.peer = peer;
            c.port = route.quic_port;
            c.key = VYN_quic::stream_key_from_id(route.quic_id);
            c.disconnect_timeout_ms = 2000;
            t.quic = std::make_unique<VYN_quic::send_type>(c);
            if (t.quic->failed()) t.quic.reset();
        } else if (index == video_mtcp || index == other_mtcp) {
            VYN_tcp::send::config_type c;
            c.receiver = peer;
            c.port = route.mtcp_port;
            c.connect_wait_us = connect_wait_us;
            c.adapters = owner_->allowed_adapters();
            c.peers = {peer};
            t.mtcp = std::make_unique<VYN_tcp::send>(c);
            if (t.mtcp->failed()) t.mtcp.reset();
            else t.packetizer = std::make_unique<VYN_tcp::send_details::packetize>();
        } else {
            VYN_multicast::config_t c;
            c.address = peer;
            c.port = route.unicast_port;
            c.stream_id = route.unicast_id;
            c.adapters = owner_->allowed_adapters();
            c.peers = {peer};
            t.udp = std::make_unique<VYN_multicast::send>(c);
            if (t.udp->failed()) t.udp.reset();
        }
    } catch (...) {
        return {};
    }
    return t;
}

void connection::install_transport(slot_index index, transports sender, bool video, bool build_ends) {
    const bool on = sender.udp || sender.mtcp || sender.quic;
    transports old;
    std::vector<buffer_item*> dropped;
    transport_slot& slot = slots_[index];
    {
        std::unique_lock<std::shared_mutex> lock(slot.lock);
        old = std::move(static_cast<transports&>(slot));
        static_cast<transports&>(slot) = std::move(sender);
        if (build_ends && !on) {
            slot.building = false;
            dropped.swap(slot.parked);
            std::lock_guard<std::mutex> peer(peer_mutex_);
            stream_route& r = video ? peer_.video : peer_.audio;
            if (index == video_mtcp || index == other_mtcp) r.mtcp = false;
            else if (index == video_quic || index == other_quic) r.quic = false;
            else r.unicast = false;
            // What waited is dropped: TCP starts again from a keyframe.
            if (video && peer_.video_on) peer_.keyframe_pending = true;
        }
    }
    for (buffer_item* item : dropped) release_if(item);
    if (build_ends && on) hand_parked(slot, video);
}

void connection::hand_parked(transport_slot& slot, bool video) {
    // As long as a build may take: a sender that takes what waited no faster
    // than the stream comes would never catch up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(connect_wait_us);
    for (;;) {
        std::vector<buffer_item*> batch;
        {
            std::shared_lock<std::shared_mutex> lock(slot.lock);
            {
                std::lock_guard<std::mutex> hold(slot.parked_lock);
                batch.swap(slot.parked);
            }
            // In order, before anything parked later reaches the sender.
            for (buffer_item*& item : batch) {
                if (std::chrono::steady_clock::now() >= deadline) break;
                bool failed = false;
                const std::uint16_t type = item->message->type();
                const std::uint64_t bytes = item->wire_size();
                // Counted once it went, as the send thread counts what it hands on.
                if (hand_to_slot(slot, item, failed)) owner_->account_sent(type, bytes);
                release_if(item);
                item = nullptr;
            }
        }
        std::vector<buffer_item*> late;
        for (buffer_item* item : batch)
            if (item) late.push_back(item);
        {
            // The build ends only with nothing parked: what the send thread
            // parked meanwhile goes first.
            std::unique_lock<std::shared_mutex> lock(slot.lock);
            std::lock_guard<std::mutex> hold(slot.parked_lock);
            const bool out_of_time = !late.empty() || std::chrono::steady_clock::now() >= deadline;
            if (!out_of_time && !slot.parked.empty()) continue;
            slot.building = false;
            if (out_of_time) {
                late.insert(late.end(), slot.parked.begin(), slot.parked.end());
                slot.parked.clear();
                if (video) {
                    std::lock_guard<std::mutex> peer(peer_mutex_);
                    if (peer_.video_on) peer_.keyframe_pending = true;
                }
            }
        }
        for (buffer_item* item : late) release_if(item);
        return;
    }
}

}  // namespace vyn::reference::send
