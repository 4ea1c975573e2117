// The four elements a sender keeps for itself from its receivers: versions,
// video quality and keyframe requests, tally, and the streams and
// transports the receiver wants.
#include "core/protocol/typed_headers.h"
#include "core/protocol/vocabulary.h"
#include "send/server/connection.h"
#include "send/server/server.h"

namespace vyn::reference::send {
namespace P = vyn::protocol;

namespace {

// Keeps at most one transport, the first of multicast, QUIC, multi-TCP, UDP
// unicast that the receiver asked for and the sender allows.
void exclusive_route(stream_route& r, server& s) {
    r.multicast = r.multicast && s.multicast_enabled();
    r.quic = r.quic && s.rudp_enabled() && !r.multicast;
    r.mtcp = r.mtcp && s.tcp_enabled() && !r.multicast && !r.quic;
    r.unicast = r.unicast && s.unicast_enabled() && !r.multicast && !r.quic && !r.mtcp;
}

void request_route(stream_route& r, const P::transport_request& t) {
    if (t.multicast) r.multicast = *t.multicast;
    if (t.unicast_present) {
        r.unicast_port = t.unicast_port;
        r.unicast_id = t.unicast_id;
        r.unicast = t.unicast_port != 0 && t.unicast_id != 0;
    }
    if (t.tcp_present) {
        r.mtcp_port = t.tcp_port;
        r.mtcp = t.tcp_port != 0;
    }
    if (t.quic_present) {
        r.quic_port = t.quic_port;
        r.quic_id = t.quic_id;
        r.quic = t.quic_port != 0 && t.quic_id != 0;
    }
}

void clear_route(stream_route& r) { r.multicast = r.unicast = r.mtcp = r.quic = false; }

}  // namespace

std::pair<bool, bool> connection::handle_receiver_metadata(const stream_buffer& message) {
    if (message.type() != message_metadata || (message.version() & message_header_version) >= 4) return {false, true};
    auto text = P::metadata_payload_text(message.segment_data(0), message.payload_size());
    if (!text) return {false, true};
    auto e = P::parse_first_element(text->data());
    if (!e) return {false, true};

    bool settle = false, versions_changed = false, want_frame = false;
    int tally_program = 0, tally_preview = 0;
    stream_counts counts;
    stream_route video_before, audio_before, video_after, audio_after;
    int video_version = 1;
    // A route and its transport change together: while the slots are held,
    // no entry is handed over, and each slot whose sender is to be built is
    // marked, so that entries chosen for it wait for that sender instead of
    // finding the slot empty. The slots are let go before the build, which
    // may take seconds.
    std::unique_lock<std::shared_mutex> held[slot_count];
    if (e->name == "vyn_enabled_streams")
        for (int i = 0; i < slot_count; ++i) held[i] = std::unique_lock<std::shared_mutex>(slots_[i].lock);
    {
        std::unique_lock<std::mutex> lock(peer_mutex_);
        receiver_state& p = peer_;
        if (!p.versions_settled && e->name != "vyn_version") {
            p.versions_settled = true;
            settle = true;
        }
        const bool own = e->name == "vyn_version" || e->name == "vyn_video" || e->name == "vyn_tally" ||
                         e->name == "vyn_enabled_streams";
        if (!own) {
            lock.unlock();
            if (settle) owner_->update_peer_versions();
            return {false, false};
        }
        const receiver_state before = p;
        if (e->name == "vyn_version") {
            auto v = P::read_version(*e);
            if (v->text) p.metadata_version = *v->text;
            if (v->video) p.video_version = *v->video;
            if (v->audio) p.audio_version = *v->audio;
            if (v->sdk) p.sdk_number = P::sdk_number(*v->sdk);
            p.versions_settled = true;
            versions_changed = p.metadata_version != before.metadata_version ||
                               p.video_version != before.video_version || p.audio_version != before.audio_version;
        } else if (e->name == "vyn_video") {
            const auto v = P::read_video(*e);
            if (v.quality && *v.quality != p.quality) {
                p.quality = *v.quality;
                if (p.video_on) p.keyframe_pending = p.fresh_frame = want_frame = true;
            }
            if (v.quality_timestamp) p.quality_timestamp = *v.quality_timestamp;
            if (v.request_keyframe) {
                if (p.video_on) p.keyframe_pending = want_frame = true;
                else owner_->request_keyframe();
            }
        } else if (e->name == "vyn_tally") {
            const auto t = P::read_tally(*e);
            if (t.on_program) p.program_tally = *t.on_program;
            if (t.on_preview) p.preview_tally = *t.on_preview;
            tally_program = int(p.program_tally) - int(before.program_tally);
            tally_preview = int(p.preview_tally) - int(before.preview_tally);
        } else {
            const auto s = P::read_enabled_streams(*e);
            if (s.video && *s.video != p.video_on) {
                p.video_on = *s.video;
                if (!p.video_on) {
                    clear_route(p.video);
                    p.keyframe_pending = p.fresh_frame = false;
                    p.skip_block_accepted = p.short_dc_accepted = false;
                } else {
                    p.keyframe_pending = p.fresh_frame = want_frame = true;
                    p.skip_block_accepted = s.skip_block.value_or(false);
                    p.short_dc_accepted = p.skip_block_accepted && s.short_dc.value_or(false);
                    request_route(p.video, s.video_transport);
                }
                exclusive_route(p.video, *owner_);
            }
            if (s.audio && *s.audio != p.audio_on) {
                p.audio_on = *s.audio;
                if (!p.audio_on) clear_route(p.audio);
                else request_route(p.audio, s.audio_transport);
                exclusive_route(p.audio, *owner_);
            }
            if (s.text) p.metadata_on = *s.text;
        }
        counts = stream_counts::of(p).minus(stream_counts::of(before));
        video_before = before.video;
        audio_before = before.audio;
        video_after = p.video;
        audio_after = p.audio;
        video_version = p.video_version;
    }
    // Transports whose flag changed, in a fixed order. A sender is built with
    // no slot lock held, so the send thread goes on meanwhile; one that could
    // not be built clears its flag and that stream falls back to the next
    // transport, in the end TCP.
    const struct {
        slot_index slot;
        bool before, after, video;
    } changes[] = {
        {video_mtcp, video_before.mtcp, video_after.mtcp, true},
        {other_mtcp, audio_before.mtcp, audio_after.mtcp, false},
        {video_udp, video_before.unicast, video_after.unicast, true},
        {other_udp, audio_before.unicast, audio_after.unicast, false},
        {video_quic, video_before.quic, video_after.quic, true},
        {other_quic, audio_before.quic, audio_after.quic, false},
    };
    std::vector<transport_change> changed;
    for (const auto& c : changes) {
        if (held[c.slot].owns_lock() && !c.before && c.after) slots_[c.slot].building = true;
        if (c.before != c.after) changed.push_back({c.slot, c.video, c.video ? video_after : audio_after, c.after});
    }
    for (auto& h : held)
        if (h.owns_lock()) h.unlock();
    if (versions_changed || settle) owner_->update_peer_versions();
    // The stream starts before its transport is up: what the sender makes
    // meanwhile, the keyframe asked for first, waits in the slot and goes to
    // the transport once it is in, instead of starting only then.
    if (want_frame) owner_->request_frame(this, video_version);
    if (tally_program || tally_preview) {
        owner_->update_tally(tally_program, tally_preview);
        owner_->send_tally_echo(nullptr);
    }
    if (counts.any())
        owner_->update_enabled_streams(counts.proxy_video, counts.proxy_multicast, counts.full_video,
                                       counts.full_multicast, counts.skip_block_refusals, counts.short_dc_refusals,
                                       counts.audio, counts.audio_multicast);
    change_transports(changed);
    return {true, false};
}

}  // namespace vyn::reference::send
