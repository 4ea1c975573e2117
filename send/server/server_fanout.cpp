// One frame to every receiver: each connection picks its own message and
// transport; every UDP-bound message of a stream is cut into datagrams in
// one packetizer call for all its receivers, multicast included, so parity
// over shared bytes is computed once.
#include <cstring>

#include "core/protocol/metadata_message.h"
#include "core/protocol/typed_headers.h"
#include "core/protocol/vocabulary.h"
#include "send/server/connection.h"
#include "send/server/quic_framer.h"
#include "send/server/server.h"
#include "transport/udp/packetize.h"
#include "transport/udp/send.h"

namespace vyn::reference::send {

using Processing::VYN::Config::log_info;
using Processing::VYN::Config::log_warning;

namespace {

// Index of a stream's lists in the work record. This order differs from that of the multicast
// senders, which is proxy 0, full 1, audio 2, so a sender index has to be translated before it
// selects a list.
enum stream_list { list_audio = 0, list_proxy = 1, list_full = 2 };

// One copy of the frame on its way to one destination. The entry holds the item's reference until
// the last loop of send() pushes it to the connection, hands it to a multicast sender or releases
// it.
struct fan_entry {
    connection* target;      // null for a multicast copy
    buffer_item* item;
    int multicast;           // index of the multicast sender, or -1
    std::vector<gather_piece> blocks;
};

// Work records of one send, kept per thread so that a steady stream of
// frames allocates nothing.
struct fan_work {
    // Never shrinks: `used` says how many entries belong to the current send, and the older ones
    // behind it keep the capacity of their `blocks`. The lists hold indexes because growth here
    // can move the entries.
    std::vector<fan_entry> entries;
    std::vector<std::size_t> udp[3];
    std::vector<std::size_t> quic[3];
    std::size_t used = 0;

    // The returned reference holds only until the next add(). `blocks` is left alone, since
    // blocks_of() fills it for listed entries.
    fan_entry& add(connection* c, buffer_item* item, int multicast) {
        if (used == entries.size()) entries.emplace_back();
        fan_entry& e = entries[used++];
        e.target = c;
        e.item = item;
        e.multicast = multicast;
        return e;
    }
    void reset() {
        used = 0;
        for (auto& l : udp) l.clear();
        for (auto& l : quic) l.clear();
    }
};

// Gives each entry of the list its blocks as sent, and the packetizers'
// source over them: block b of the k-th entry.
VYN_multicast::handoff::block_source blocks_of(fan_work& work, const std::vector<std::size_t>& list) {
    for (std::size_t index : list) {
        fan_entry& e = work.entries[index];
        // Gathering with the item's own copies lets a header changed for one receiver replace the
        // shared one in that receiver's blocks.
        e.item->message->gather(e.item->copies(), e.blocks);
    }
    // Captures both arguments by reference, so they must outlive the source and stay unchanged
    // while it is used. A null block of size 0 marks either end: with two entries of three blocks
    // each, (0, 3) ends the first entry and (2, 0) ends the list.
    return [&work, &list](std::size_t k, std::size_t b) {
        if (k >= list.size()) return VYN_multicast::handoff::block{nullptr, 0};
        const auto& blocks = work.entries[list[k]].blocks;
        if (b >= blocks.size()) return VYN_multicast::handoff::block{nullptr, 0};
        return VYN_multicast::handoff::block{static_cast<const std::uint8_t*>(blocks[b].data), blocks[b].size};
    };
}

}  // namespace

void server::send(const buffer_pack& pack, connection* only) {
    thread_local fan_work work;
    work.reset();
    std::shared_lock<std::shared_mutex> connections(connections_lock_, std::defer_lock);
    // Shared, so several threads can send at once, and held until return so that the list stays
    // the same from selection to push. With `only` no lock is taken here, and the caller has to
    // keep that connection alive.
    if (!only) connections.lock();

    bool any_multicast = false;
    if (!only) {
        const auto add_multicast = [&](stream_buffer* m, int sender, std::int32_t stream, bool zero_stream) {
            buffer_item* item = buffer_item::make(m);
            if (!item) return;
            item->stream = stream;
            item->prepared = true;
            // The multicast proxy copy carries stream 0 in its header. The number is changed in a
            // copy private to this item, because other receivers share the message. The size is
            // tested before the field is read; if the copy cannot be made, the item goes out with
            // the original header.
            if (zero_stream && m->type_header_size() >= protocol::video_legacy_size &&
                protocol::video_stream(m->type_header()) != 0 && item->size_copies(m->type_header_size(), 0)) {
                std::memcpy(item->typed_copy(), m->type_header(), m->type_header_size());
                protocol::set_video_stream(item->typed_copy(), 0);
            }
            work.add(nullptr, item, sender);
            // Sender 2 goes to list 0, sender 0 to list 1 and sender 1 to list 2; `used - 1` is
            // the entry just added.
            work.udp[sender == 2 ? list_audio : sender == 0 ? list_proxy : list_full].push_back(work.used - 1);
            any_multicast = true;
        };
        if (pack.kind == message_audio && pack.slots[0] && audio_multicast_count_)
            add_multicast(pack.slots[0], 2, 2, false);
        if (pack.kind == message_video) {
            // Slot 2 is preferred for proxy and slot 3 is the fallback; full video does the same
            // with slots 0 and 1.
            stream_buffer* proxy = pack.slots[2] ? pack.slots[2] : pack.slots[3];
            if (proxy && proxy_multicast_count_) add_multicast(proxy, 0, 0, true);
            stream_buffer* full = pack.slots[0] ? pack.slots[0] : pack.slots[1];
            if (full && full_multicast_count_) add_multicast(full, 1, 1, false);
        }
    }

    const auto select = [&](connection* c) {
        buffer_item* item = c->select_frame(pack, false);
        if (!item) return;
        const std::uint16_t type = item->message->type();
        int list = -1;
        if (type == message_audio) list = list_audio;
        else if (type == message_video && (item->stream == 0 || item->stream == 1))
            list = item->stream == 0 ? list_proxy : list_full;
        // Only audio and video streams 0 and 1 have a list. An item without one, or with a
        // transport outside the range, is released here because no entry will own it.
        if (list < 0 || item->transport < transport_udp || item->transport > transport_quic) {
            item->release();
            return;
        }
        work.add(c, item, -1);
        if (item->transport == transport_udp) work.udp[list].push_back(work.used - 1);
        if (item->transport == transport_quic) work.quic[list].push_back(work.used - 1);
    };
    if (only) select(only);
    else
        for (connection* c : connections_) select(c);

    if (!work.udp[0].empty() || !work.udp[1].empty() || !work.udp[2].empty()) {
        // All sending threads share one packetizer. Its result is a reference, so the packets are
        // assigned to their items before the next list is cut or another thread gets the lock.
        std::lock_guard<std::mutex> lock(udp_packetizer_mutex_);
        for (auto& list : work.udp) {
            if (list.empty()) continue;
            const auto& cut = (*udp_packetizer_)(blocks_of(work, list));
            for (std::size_t k = 0; k < list.size() && k < cut.size(); ++k)
                work.entries[list[k]].item->udp_packets = cut[k];
        }
    }

    // Each QUIC-bound message is framed once per list, the same way.
    if (!work.quic[0].empty() || !work.quic[1].empty() || !work.quic[2].empty()) {
        std::lock_guard<std::mutex> lock(quic_packetizer_mutex_);
        for (auto& list : work.quic) {
            if (list.empty()) continue;
            auto& framer = quic_packetizer_->packetize;
            framer(blocks_of(work, list));
            const auto& framed = framer.messages();
            // Result k belongs to the k-th index of the list, not to entry k. With list {1, 4},
            // framed[1] goes to entry 4.
            for (std::size_t k = 0; k < list.size() && k < framed.size(); ++k)
                work.entries[list[k]].item->quic_message = framed[k];
        }
    }

    std::shared_lock<std::shared_mutex> multicast(multicast_lock_, std::defer_lock);
    // Keeps ensure_multicast_senders() from replacing the senders while they are in use. It is
    // taken after the connections lock.
    if (any_multicast) multicast.lock();
    const bool pace_multicast = any_multicast && owner_->multicast_congestion_control();
    for (std::size_t i = 0; i < work.used; ++i) {
        fan_entry& e = work.entries[i];
        if (e.target) {
            // The item belongs to the connection from here on and is not touched again.
            e.target->push(e.item);
            continue;
        }
        VYN_multicast::send* sender = multicast_senders_[e.multicast].get();
        // A sender is null until a complete set has been created. Without sender or packets no
        // completion callback will run, so the item is released here.
        if (!sender || !e.item->udp_packets) {
            e.item->release();
            continue;
        }
        const frame_duration* d = e.item->message->time_field();
        const std::pair<int, int> duration =
            pace_multicast ? std::pair<int, int>(int(d->numerator), int(d->denominator)) : std::pair<int, int>(0, 0);
        // Read before sending, because the callback releases the item and may have run by the time
        // the call returns.
        const std::uint64_t bytes = e.item->wire_size();
        buffer_item* item = e.item;
        (*sender)(item->udp_packets, duration, [this, item](bool ok) { on_multicast_sent(ok, item); });
        account_sent(pack.kind, bytes);
    }
    if (multicast.owns_lock()) multicast.unlock();
    // The blocks point into messages that may be gone by now. Clearing drops the pointers but
    // keeps the capacity for the next frame.
    for (std::size_t i = 0; i < work.used; ++i) work.entries[i].blocks.clear();

    if (!only && pack.kind == message_video && repeat_last_frames_) {
        std::lock_guard<std::mutex> lock(pending_mutex_);
        // Tested again because the flag may have been cleared while this thread waited for the
        // mutex; the first test spares the lock when repeating is off.
        if (repeat_last_frames_) {
            // The new reference is taken before the old one is dropped, so keeping the same
            // message again cannot free it: a count of 1 goes to 2 and back to 1. An empty slot
            // leaves the earlier frame in place.
            const auto keep = [](stream_buffer*& kept, stream_buffer* m) {
                if (!m) return;
                m->add_ref();
                if (kept) kept->release();
                kept = m;
            };
            keep(last_full_frame_, pack.slots[0]);
            keep(last_proxy_frame_, pack.slots[2]);
        }
    }
}

// The item's reference ends here whether or not the send succeeded.
void server::on_multicast_sent(bool, buffer_item* item) { item->release(); }

// Creates the announcement message and the three senders on first need. After a failure the
// senders are all null again, so the next call retries.
void server::ensure_multicast_senders() {
    if (!owner_->multicast_enabled()) return;
    {
        std::shared_lock<std::shared_mutex> l(multicast_lock_);
        if (multicast_streams_message_ && multicast_senders_[0] && multicast_senders_[1] && multicast_senders_[2])
            return;
    }
    std::unique_lock<std::shared_mutex> l(multicast_lock_);
    // Another thread may have finished the work between the release of the shared lock and this
    // exclusive one.
    if (multicast_streams_message_ && multicast_senders_[0] && multicast_senders_[1] && multicast_senders_[2]) return;
    std::uint8_t ttl[3] = {1, 1, 1};
    const multicast_stream_config* configs[3] = {owner_->multicast_config(0, &ttl[0]),
                                                 owner_->multicast_config(1, &ttl[1]),
                                                 owner_->audio_multicast_config(&ttl[2])};
    // Nothing has been changed yet, so a missing configuration leaves the state as it was for a
    // later call.
    if (!configs[0] || !configs[1] || !configs[2]) return;
    // The message outlives a failed creation of the senders, so a retry neither rebuilds it nor
    // logs the addresses again.
    if (!multicast_streams_message_) {
        if (logger_) {
            logger_->log(log_info, "video multicast @ %s (%s) (lowQ)", configs[0]->endpoint_text.c_str(),
                         configs[0]->stream_id_text.c_str());
            logger_->log(log_info, "video multicast @ %s (%s) (highQ)", configs[1]->endpoint_text.c_str(),
                         configs[1]->stream_id_text.c_str());
            logger_->log(log_info, "audio multicast @ %s (%s)", configs[2]->endpoint_text.c_str(),
                         configs[2]->stream_id_text.c_str());
        }
        const char* types[3] = {protocol::multicast_type_proxy, protocol::multicast_type_full,
                                protocol::multicast_type_audio};
        std::array<protocol::multicast_stream, 3> streams;
        for (int i = 0; i < 3; ++i) streams[i] = {types[i], configs[i]->endpoint_text, configs[i]->stream_id_text};
        multicast_streams_message_ = protocol::make_metadata_message(protocol::make_multicast_text(streams), 0);
    }
    // The set is rebuilt as a whole, with any old senders destroyed before their replacements are
    // made.
    for (auto& s : multicast_senders_) s.reset();
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        VYN_multicast::config_t c;
        c.address = configs[i]->address;
        c.port = std::uint16_t(configs[i]->port);
        c.stream_id = configs[i]->stream_id;
        c.hops = ttl[i];
        try {
            multicast_senders_[i] = std::make_unique<VYN_multicast::send>(VYN_multicast::send::multicast_t{}, c);
            // A sender can fail by throwing or by reporting it after construction; both clear
            // `ok`.
            ok = ok && !multicast_senders_[i]->failed();
        } catch (...) {
            ok = false;
        }
    }
    if (ok) {
        if (logger_) logger_->log(log_info, "multicast senders created");
        return;
    }
    // Drops the senders that did succeed, so multicast never runs with part of the set.
    for (auto& s : multicast_senders_) s.reset();
    if (logger_) logger_->log(log_warning, "error creating multicast senders");
}

}  // namespace vyn::reference::send
