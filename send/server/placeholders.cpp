// Stand-in frames for receivers too old for what the sender sends, and the
// end of the repeats of the last frames once compressed video starts.
#include "codecs/framework/fourcc.h"
#include "core/protocol/typed_headers.h"
#include "send/server/connection.h"
#include "send/server/placeholder_stills.h"
#include "send/server/server.h"

namespace vyn::reference::send {
namespace {

// The still takes over the frame rate of the frame it replaces when that header can be read, and
// 30000/1001 otherwise. Returns null when there is no coded still or no message could be made.
stream_buffer* make_still_message(still_kind kind, bool full, const std::uint8_t* replaced) {
    std::int32_t rate_n = 30000, rate_d = 1001;
    if (replaced) {
        if (auto h = protocol::read_video_header(replaced, protocol::video_legacy_size, 1)) {
            rate_n = h->frame_rate_n;
            rate_d = h->frame_rate_d;
        }
    }
    const still_picture still = placeholder_still(kind, full);
    if (still.size == 0) return nullptr;
    const payload_piece piece{still.data, still.size};
    stream_buffer* m = stream_buffer::make_scatter(message_video, 0, 0, &piece, 1);
    if (!m) return nullptr;
    // All flags are cleared before the keyframe flag is set. The time field holds a frame's
    // duration, so the rate goes in upside down: 30000/1001 frames per second is stored as
    // 1001/30000.
    for (unsigned f = 0; f < flag_count; ++f) *m->flag(f) = 0;
    *m->flag(keyframe) = 1;
    *m->time_field() = {std::uint32_t(rate_d), std::uint32_t(rate_n)};
    protocol::video_header h;
    h.fourcc = Processing::VYN::Codecs::fourcc::TQC2;
    h.width = full ? 1920 : 640;
    h.height = full ? 1080 : 360;
    h.frame_rate_n = rate_n;
    h.frame_rate_d = rate_d;
    h.aspect_ratio = 16.0f / 9.0f;
    h.frame_format = protocol::wire_progressive;
    h.stream = full ? 1 : 0;
    protocol::write_video_header(h, m->version(), m->type_header(), m->type_header_size());
    return m;
}

}  // namespace

stream_buffer* server::make_placeholder(bool full) { return make_still_message(still_kind::standard, full, nullptr); }

stream_buffer* server::make_placeholder_hdr(bool full, const std::uint8_t* typed_header) {
    return make_still_message(still_kind::hdr, full, typed_header);
}

stream_buffer* server::make_placeholder_highbit(bool full, const std::uint8_t* typed_header) {
    return make_still_message(still_kind::high_bit, full, typed_header);
}

void server::send_placeholders() {
    // Only the first caller gets past this. The flag stays set even when the pack turns out
    // invalid, so there is no second attempt.
    if (placeholders_sent_.exchange(true)) return;
    buffer_pack pack;
    pack.reset(message_video, true);
    // The full-size still goes into slot 0 and the small one into slot 2.
    pack.slots[0] = make_placeholder(true);
    pack.slots[2] = make_placeholder(false);
    if (!pack.valid()) return;
    // Held for the whole walk so that the list of connections cannot change under it.
    std::shared_lock<std::shared_mutex> l(connections_lock_);
    for (connection* c : connections_) c->send_pack_forced(pack);
}

// Leaves placeholders_sent_ alone, so one connection can get the stills whether or not they went
// to everyone before.
void server::send_placeholders_to(connection* c) {
    buffer_pack pack;
    pack.reset(message_video, true);
    pack.slots[0] = make_placeholder(true);
    pack.slots[2] = make_placeholder(false);
    if (pack.valid()) c->send_pack_forced(pack);
}

void server::stop_repeating() {
    if (!repeat_last_frames_) return;
    {
        std::lock_guard<std::mutex> lock(pending_mutex_);
        // Asked again under the mutex: of several callers that passed the first check, one
        // releases the kept frames and the rest leave.
        if (!repeat_last_frames_) return;
        repeat_last_frames_ = false;
        for (stream_buffer** m : {&last_proxy_frame_, &last_full_frame_}) {
            if (*m) (*m)->release();
            *m = nullptr;
        }
    }
    // Wakes the waiting threads once the mutex is free, so they can take it and see that repeating
    // has ended.
    pending_signal_.notify_all();
}

}  // namespace vyn::reference::send
