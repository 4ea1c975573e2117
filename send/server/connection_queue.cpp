// A connection's send queue: entries go on at the back from any thread and
// come off at the front on the send thread. While the receiver lags, video
// gives way; a receiver that stays behind is cut off (send_backlog.h).
#include <chrono>

#include "core/protocol/metadata_message.h"
#include "core/protocol/peer_header_check.h"
#include "core/protocol/typed_headers.h"
#include "send/server/connection.h"
#include "send/server/partial_budget.h"
#include "send/server/peer_limits.h"
#include "send/server/server.h"
#include "transport/mtcp/packetize.h"
#include "transport/mtcp/send.h"
#include "transport/quic/send.h"
#include "transport/scramble/stream_scrambler.h"
#include "transport/udp/send.h"

namespace vyn::reference::send {

using Processing::VYN::Config::log_debug;
using Processing::VYN::Config::log_warning;

// A null item is the end mark that makes serve_data return, so it is queued even on a closed
// connection, while a real entry is released at once. The caller gives up its reference in both
// cases. The closed check drops socket_mutex_ before queue_mutex_ is taken, so the two are never
// held together here.
void connection::push(buffer_item* item) {
    {
        std::lock_guard<std::mutex> lock(socket_mutex_);
        if (item && closed_) {
            item->release();
            return;
        }
    }
    // Kept per thread so that its storage is reused. It must be cleared first, because the
    // pointers left from the previous push were already released.
    thread_local std::vector<buffer_item*> dropped;
    dropped.clear();
    send_backlog::verdict v;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        v = backlog_.push(queue_, item, std::chrono::steady_clock::now(), dropped);
    }
    queue_changed_.notify_all();
    // Entries are released, the keyframe is asked for and the connection is closed only after
    // queue_mutex_ is free, since these steps take other locks or call into the server.
    for (buffer_item* gone : dropped) {
        if (logger_) logger_->log(log_warning, "%s buffer dropped on push", peer_text_.c_str());
        gone->release();
    }
    if (v.want_keyframe) ask_keyframe();
    if (v.cut) {
        if (logger_) logger_->log(log_warning, "%s reached maximum send queue limit on push", peer_text_.c_str());
        close();
    }
}

void connection::ask_keyframe() {
    {
        std::lock_guard<std::mutex> lock(peer_mutex_);
        // With video off there is no picture to resume, so neither the flag is set nor the
        // application asked.
        if (!peer_.video_on) return;
        // Selection sends this receiver nothing but a keyframe now.
        peer_.keyframe_pending = true;
    }
    // Straight to the application: a push may come from the thread that
    // serves the pending frame requests.
    owner_->request_keyframe();
}

// An invalid pack is turned into the end mark for the send thread. For a valid one, select_frame
// queues a TCP entry itself and gives back null; an entry it does return belongs to another
// transport and is released here without being sent.
void connection::send_control(const buffer_pack& pack) {
    if (!pack.valid()) {
        push(nullptr);
        return;
    }
    release_if(select_frame(pack, false));
}

namespace {

const char* type_word(std::uint16_t type) {
    return type == message_video ? "video" : type == message_audio ? "audio" : "text";
}

}  // namespace

// Hands a UDP, multi-TCP or QUIC entry to the slot's sender. The entry then
// belongs to the sender's completion and `item` is cleared; so it does when
// the slot keeps it until its sender is built (false is returned then). An
// empty slot or an entry without its packets sends nothing: the entry stays
// with the caller.
bool connection::hand_to_transport(buffer_item*& item, bool& failed) {
    // Each transport has two slots, one for video and one for everything else, so audio and
    // metadata share a sender. Any transport value other than UDP or QUIC lands on the multi-TCP
    // pair.
    const bool video = item->message->type() == message_video;
    const slot_index index = item->transport == transport_udp    ? (video ? video_udp : other_udp)
                             : item->transport == transport_quic ? (video ? video_quic : other_quic)
                                                                 : (video ? video_mtcp : other_mtcp);
    transport_slot& slot = slots_[index];
    // Held shared until the return, so the sender cannot be replaced in the middle of a call,
    // while several threads may still hand entries over at once. That is also why the parked list
    // needs a mutex of its own.
    std::shared_lock<std::shared_mutex> lock(slot.lock);
    if (slot.building) {
        // Its sender is on its way: the entry waits for it without holding
        // up the entries behind it.
        buffer_item* gone = nullptr;
        {
            std::lock_guard<std::mutex> hold(slot.parked_lock);
            // Making room before the append keeps the list at queue_limit or below: when it is
            // full, the front entry leaves and the new one takes the last place.
            if (slot.parked.size() >= queue_limit) {
                gone = slot.parked.front();
                slot.parked.erase(slot.parked.begin());
            }
            slot.parked.push_back(item);
        }
        // Clearing the caller's pointer moves ownership to the slot. As `failed` stays untouched,
        // serve_data takes the false result as "not counted" and not as an error.
        item = nullptr;
        release_if(gone);
        return false;
    }
    return hand_to_slot(slot, item, failed);
}

// There are three outcomes: true with `item` cleared, false with `item` still the caller's, and
// false with `failed` set, which makes serve_data close the connection.
bool connection::hand_to_slot(transport_slot& slot, buffer_item*& item, bool& failed) {
    const frame_duration* d = item->message->time_field();
    // The completion captures this copy by value, because `item` refers to the caller's variable
    // and is cleared before the sender is called. Clearing it first means the caller cannot
    // release the entry a second time.
    buffer_item* owned = item;
    auto done = [this, owned](bool ok) { on_send_complete(ok, owned); };
    if (item->transport == transport_udp) {
        if (!slot.udp || !item->udp_packets) return false;
        const std::pair<int, int> duration =
            owner_->unicast_congestion_control() ? std::pair<int, int>(int(d->numerator), int(d->denominator))
                                                 : std::pair<int, int>(0, 0);
        item = nullptr;
        (*slot.udp)(owned->udp_packets, duration, std::move(done));
        return true;
    }
    if (item->transport == transport_quic) {
        if (!slot.quic || !item->quic_message) return false;
        auto framed = std::static_pointer_cast<VYN_quic::send_type::packetize_type::send_message_t>(owned->quic_message);
        // The duration travels as one 64-bit value with the denominator in the upper half: a frame
        // of 1001/30000 s becomes (30000 << 32) | 1001.
        item = nullptr;
        (*slot.quic)(framed, (std::uint64_t(d->denominator) << 32) | d->numerator, std::move(done));
        return true;
    }
    if (!slot.mtcp || !slot.packetizer) return false;
    thread_local std::vector<gather_piece> pieces;
    owned->message->gather(owned->copies(), pieces);
    // The packetizer pulls the message block by block. Only group 0 exists, and a null block marks
    // its end: with three pieces, b = 0 to 2 return data and b = 3 returns null.
    const auto& framed = (*slot.packetizer)([](std::size_t m, std::size_t b) {
        if (m != 0 || b >= pieces.size()) return VYN_multicast::handoff::block{nullptr, 0};
        return VYN_multicast::handoff::block{static_cast<const std::uint8_t*>(pieces[b].data), pieces[b].size};
    });
    // A message that cannot be framed counts as a failure, unlike an absent sender, which merely
    // leaves the entry unsent.
    if (framed.empty()) {
        failed = true;
        return false;
    }
    const std::pair<std::uint32_t, std::uint32_t> duration =
        owner_->tcp_congestion_control() ? std::pair<std::uint32_t, std::uint32_t>(d->numerator, d->denominator)
                                         : std::pair<std::uint32_t, std::uint32_t>(0, 0);
    item = nullptr;
    (*slot.mtcp)(framed.front(), duration, std::move(done));
    return true;
}

// Runs until the end mark, a cut-off or a failed send. Each entry taken off is released once,
// either here or by the completion of the transport that took it over.
void connection::serve_data() {
    using clock = std::chrono::steady_clock;
    thread_local std::vector<buffer_item*> dropped;
    for (;;) {
        buffer_item* item;
        send_backlog::verdict v;
        dropped.clear();
        {
            std::unique_lock<std::mutex> lock(queue_mutex_);
            queue_changed_.wait(lock, [this] { return !queue_.empty(); });
            item = queue_.front();
            queue_.pop_front();
            // An entry without a message ends the loop just as null does. Whatever is still queued
            // behind it is left in the queue.
            if (!item || !item->message) {
                lock.unlock();
                release_if(item);
                return;
            }
            // The verdict is about the popped entry as well as those behind it: `dropped` holds
            // entries for this loop to release, while v.drop condemns `item` itself, which is
            // released further down.
            v = backlog_.popped(queue_, *item, clock::now(), dropped);
        }
        for (buffer_item* gone : dropped) gone->release();
        if (v.want_keyframe) ask_keyframe();
        if (v.cut) {
            item->release();
            if (logger_) logger_->log(log_warning, "%s reached maximum send queue limit on pop", peer_text_.c_str());
            close();
            return;
        }
        // After a close the loop keeps taking entries and releasing them unsent, without a log
        // line for each, until the end mark arrives.
        const bool is_closed = closed();
        if (v.drop || is_closed) {
            if (!is_closed && logger_)
                logger_->log(log_warning, "%s buffer dropped on pop", peer_text_.c_str());
            item->release();
            continue;
        }
        bool ok = false;
        bool counted = true;
        std::uint16_t type = 0;
        std::uint64_t bytes = 0;
        if (item) {
            stream_buffer& m = *item->message;
            type = m.type();
            if (!item->prepared) {
                // Types other than video, audio and metadata keep version 1. The version is copied
                // under peer_mutex_ because other threads use the same state, and the lock is gone
                // before the headers are prepared.
                int r = 1;
                {
                    std::lock_guard<std::mutex> lock(peer_mutex_);
                    if (type == message_video) r = peer_.video_version;
                    else if (type == message_audio) r = peer_.audio_version;
                    else if (type == message_metadata) r = peer_.metadata_version;
                }
                if (!prepare_entry(*item, r)) {  // no form this receiver can read
                    item->release();
                    continue;
                }
            }
            const auto start = clock::now();
            // Measured before the hand-over, since `item` may be null afterwards.
            bytes = item->wire_size();
            // Types above message_audio go over this socket whatever transport the entry names,
            // and so does a transport value beyond QUIC.
            if (type > message_audio || item->transport == transport_tcp || item->transport > transport_quic) {
                ok = send_message(m, 0, item->copies());
            } else {
                bool failed = false;
                const char* label = item->transport == transport_udp    ? "UDP"
                                    : item->transport == transport_quic ? "QUIC"
                                                                        : "TCP";
                const auto hand = clock::now();
                const bool handed = hand_to_transport(item, failed);
                ok = !failed;
                // Not handed to any transport: nothing went out, so nothing is counted.
                counted = handed;
                if (handed && logger_ && logger_->enabled(log_debug))
                    logger_->log(log_debug, "%s %s send to %s: %f", type_word(type), label, peer_text_.c_str(),
                                 std::chrono::duration<double>(clock::now() - hand).count());
            }
            if (logger_ && logger_->enabled(log_debug))
                logger_->log(log_debug, "%s send to %s: %f", type_word(type), peer_text_.c_str(),
                             std::chrono::duration<double>(clock::now() - start).count());
        }
        if (ok) {
            if (counted) owner_->account_sent(type, bytes);
            // Null when a transport or a parked list took the entry, so this releases only what
            // was sent over the socket or not accepted.
            release_if(item);
            continue;
        }
        release_if(item);
        close();
        return;
    }
}

// Reads one message per pass: header, check, memory claim, type header, payload. Any failure
// returns and so ends the receive thread's loop, as the stream position could not be trusted for
// another message.
void connection::receive_data() {
    partial_budget& budget = owner_->peer_budget();
    peer_pace pace;
    // This deadline is fixed once, before the first read, so a peer cannot extend it by sending
    // its first message slowly.
    pace.identify_by = std::chrono::steady_clock::now() + peer_limits::identify_limit;
    for (;;) {
        std::uint8_t header[wire_header_bytes];
        if (!receive_part(header, sizeof header, pace)) return;
        // Checked before the sizes in the header are used to claim or allocate anything.
        if (!protocol::peer_header_acceptable(header)) return;
        const auto f = wire_header_fields::read(header);
        // The sum is formed in 64 bits so that large sizes do not wrap round to a small claim.
        // Claiming may close another connection to make room.
        if (!budget.claim(this, std::uint64_t(f.type_header_size) + f.payload_size)) {
            if (logger_)
                logger_->log(log_warning, "%s claims more memory than its peers may hold", peer_text_.c_str());
            return;
        }
        // Ends the claim on every way out of this pass, including the early returns. The message
        // is released explicitly before that, so its memory is given back while it is still
        // counted.
        struct claim_end {
            partial_budget& budget;
            connection* holder;
            ~claim_end() { budget.release(holder); }
        } claimed{budget, this};
        stream_buffer* m = stream_buffer::from_header(header);
        if (!m) return;
        // An empty payload leaves this null, which is accepted; null for a nonzero size is a
        // failed allocation and ends the connection.
        std::uint8_t* payload = f.payload_size ? m->set_payload_size(f.payload_size) : nullptr;
        if (m->payload_done() || (f.payload_size && !payload)) {
            m->release();
            return;
        }
        if (!receive_part(m->type_header(), f.type_header_size, pace) ||
            !receive_part(payload, f.payload_size, pace)) {
            m->release();
            return;
        }
        // Set only once the whole message is in: the quiet time before the next one is then not
        // taken for a stall, and the identify deadline has been met.
        pace.in_message = false;
        pace.identified = true;
        // Unscrambled messages, and texts without their closing NUL, are
        // dropped unread.
        if (transport::unscramble_message(*m) &&
            protocol::metadata_payload_text(m->segment_data(0), m->payload_size())) {
            // Only a message that was neither handled here nor suppressed goes on to the server.
            const auto [handled, suppress] = handle_receiver_metadata(*m);
            if (!handled && !suppress) owner_->forward_metadata(*m);
        }
        m->release();
    }
}

}  // namespace vyn::reference::send
