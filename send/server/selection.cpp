// Which message of a pack a receiver gets, over which transport, and its
// own lowered and scrambled copy of the headers.
#include <cstring>

#include "codecs/framework/fourcc.h"
#include "core/bytes/little_endian.h"
#include "core/protocol/lowering.h"
#include "core/protocol/typed_headers.h"
#include "send/server/connection.h"
#include "send/server/server.h"
#include "transport/scramble/stream_scrambler.h"

namespace vyn::reference::send {
namespace fourcc = Processing::VYN::Codecs::fourcc;

bool connection::prepare_header(const stream_buffer& message, int r, buffer_item& item) {
    std::memcpy(item.header_copy, message.wire_header(), wire_header_bytes);
    item.has_header_copy = true;
    const auto f = message.header();
    std::uint32_t payload = 0;
    if (f.type == message_metadata) {
        payload = f.payload_size;
        if (payload > message.segment_size(0)) payload = std::uint32_t(message.segment_size(0));
    }
    const auto form = protocol::lower_to(f.type, f.version, message.type_header_size(), r);
    if (!item.size_copies(form.exists ? form.typed_size : 0, payload)) return false;
    if (payload) std::memcpy(item.payload_copy(), message.segment_data(0), payload);
    if (!form.exists) return false;
    if (form.typed_size) std::memcpy(item.typed_copy(), message.type_header(), form.typed_size);
    wire_header_fields{form.version, f.type, form.typed_size, f.payload_size}.write(item.header_copy);
    return true;
}

bool connection::prepare_entry(buffer_item& item, int r) {
    stream_buffer& m = *item.message;
    if (!prepare_header(m, r, item)) return false;
    if (m.type() == message_video && item.typed_copy_size() >= protocol::video_legacy_size) {
        protocol::set_video_stream(item.typed_copy(), item.stream);
        protocol::set_video_quality_timestamp(item.typed_copy(), item.quality_timestamp);
    }
    transport::scramble_message(m, item.header_copy, item.typed_copy(),
                                item.payload_copy_size() ? item.payload_copy() : nullptr);
    item.prepared = true;
    return true;
}

namespace {

bool flag(const stream_buffer* m, unsigned f) { return *m->flag(f) != 0; }

std::uint32_t fourcc_of(const stream_buffer* m) {
    return m->type_header_size() >= 4 ? vyn::bytes::load_le32(m->type_header()) : 0;
}

}  // namespace

buffer_item* connection::select_frame(const buffer_pack& pack, bool is_forced) {
    bool any = false;
    for (stream_buffer* s : pack.slots) any = any || s;
    if (!any) return nullptr;

    stream_buffer* candidate = nullptr;
    stream_buffer* substitute = nullptr;  // a placeholder made here: one reference of ours
    std::int32_t stream = 2;
    std::int64_t quality_timestamp = 0;
    int version = 1;
    bool force_tcp = is_forced;
    std::int32_t transport = transport_tcp;
    {
        std::lock_guard<std::mutex> lock(peer_mutex_);
        const receiver_state& p = peer_;
        switch (pack.kind) {
        case message_video: {
            if (!p.video_on) return nullptr;
            stream_buffer* k = pack.slots[p.quality == 1 ? 0 : 2];
            stream_buffer* n = pack.slots[p.quality == 1 ? 1 : 3];
            stream_buffer* c = (p.keyframe_pending || (k && !n)) ? k : n;
            bool decided = false;
            if (c && p.video_version < 3) c = nullptr;
            if (c && ((!p.skip_block_accepted && flag(c, uses_skip_block)) ||
                      (!p.short_dc_accepted && flag(c, uses_short_dc))))
                c = nullptr;
            if (c && flag(c, compressed) && p.video_version < 5) c = nullptr, decided = true;
            if (c && is_forced && p.video_version >= 5) c = nullptr;
            if (c) {
                const std::uint32_t code = fourcc_of(c);
                const bool full = p.quality == 1;
                if (flag(c, compressed) && (code == fourcc::HEVC || code == fourcc::AEVC) &&
                    p.sdk_number <= 4019999) {
                    if (flag(c, keyframe)) c = substitute = owner_->make_placeholder(full);
                    else c = nullptr, decided = true;
                } else if (flag(c, hdr) && p.video_version <= 5) {
                    if (flag(c, compressed) && !flag(c, keyframe)) c = nullptr, decided = true;
                    else c = substitute = owner_->make_placeholder_hdr(full, c->type_header()), force_tcp = true;
                } else if (flag(c, high_bit_fourcc) && p.video_version <= 6) {
                    if (flag(c, compressed) && !flag(c, keyframe)) c = nullptr, decided = true;
                    else c = substitute = owner_->make_placeholder_highbit(full, c->type_header()), force_tcp = true;
                }
            }
            // At most one of these flags is set: the receiver's metadata keeps
            // the first of multicast, QUIC, multi-TCP and UDP unicast that it
            // asked for and this sender allows (exclusive_route), so the order
            // of the tests here chooses nothing; it only maps the flag.
            if (c && !force_tcp) {
                if (owner_->multicast_enabled() && p.video.multicast) c = nullptr;
                else if (owner_->unicast_enabled() && p.video.unicast) transport = transport_udp;
                else if (owner_->tcp_enabled() && p.video.mtcp) transport = transport_mtcp;
                else if (owner_->rudp_enabled() && p.video.quic) transport = transport_quic;
            }
            if (peer_.keyframe_pending && k && (c || decided)) peer_.keyframe_pending = false;
            peer_.fresh_frame = false;
            stream = p.quality;
            quality_timestamp = p.quality_timestamp;
            version = p.video_version;
            candidate = c;
            break;
        }
        case message_audio: {
            if (!p.audio_on) return nullptr;
            stream_buffer* c = pack.slots[0];
            if (c && (p.audio_version < 2 || (flag(c, compressed) && p.audio_version < 4) ||
                      (flag(c, high_bit_fourcc) && p.audio_version < 5)))
                c = nullptr;
            if (c) {  // one flag at most, as for video
                if (owner_->multicast_enabled() && p.audio.multicast) c = nullptr;
                else if (owner_->unicast_enabled() && p.audio.unicast) transport = transport_udp;
                else if (owner_->tcp_enabled() && p.audio.mtcp) transport = transport_mtcp;
                else if (owner_->rudp_enabled() && p.audio.quic) transport = transport_quic;
            }
            version = p.audio_version;
            candidate = c;
            break;
        }
        case message_metadata: {
            stream_buffer* c = pack.slots[0];
            if (c && ((!p.metadata_on && flag(c, app_metadata)) || p.metadata_version < 1)) c = nullptr;
            version = p.metadata_version;
            candidate = c;
            break;
        }
        default:
            return nullptr;
        }
    }
    if (!candidate) {
        if (substitute) substitute->release();
        return nullptr;
    }
    buffer_item* item = buffer_item::make(candidate);
    if (substitute) substitute->release();
    if (!item) return nullptr;
    item->prepared = true;
    item->stream = stream;
    item->quality_timestamp = quality_timestamp;
    const std::uint16_t type = candidate->type();
    if (type > message_metadata || !prepare_entry(*item, version)) {
        item->release();
        return nullptr;
    }
    if (transport != transport_tcp) {
        item->transport = transport;
        return item;
    }
    push(item);
    return nullptr;
}

}  // namespace vyn::reference::send
