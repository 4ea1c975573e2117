/*
 * Messages enter through queue_input, are decoded on one video and one audio thread, and leave as
 * frames through capture. The input rings are guarded by video_mutex_ and audio_mutex_, while the
 * three output rings share output_mutex_ so that capture can compare their lengths in one step.
 * Metadata runs on the audio thread, which also passes route, failover and multicast changes to
 * the owner. Compressed video depends on earlier frames, so a drop there closes a gate until a
 * keyframe arrives. The threads run from constructor to destructor, so the owner and its context
 * must outlive this object.
 */
#include "recv/receiver/receiver_queues.h"

#include "recv/receiver/audio_frame_copy.h"

#include <chrono>

#include "codecs/framework/fourcc.h"
#include "core/diag/log_printf.h"
#include "core/messages/stream_buffer.h"
#include "core/protocol/typed_headers.h"
#include "core/settings/settings.h"
#include "core/threads/thread_naming.h"
#include "recv/receiver/receiver_context.h"
#include "recv/video_stage/frame_filter.h"

namespace vyn::reference::recv {

namespace C = Processing::VYN::Codecs;
using clock = std::chrono::steady_clock;

namespace {

std::uint32_t plain_fourcc(std::uint32_t f) { return C::is_marked_fourcc(f) ? C::unmarked_fourcc(f) : f; }

constexpr const char* keyframe_line = "*** Dropping a video packet and requesting a keyframe from the source ***";

}  // namespace

bool is_gated_fourcc(std::uint32_t fourcc) {
    switch (plain_fourcc(fourcc)) {
        case VYNlib_fourcc_H264: case VYNlib_fourcc_A264: case VYNlib_fourcc_HEVC: case VYNlib_fourcc_AEVC:
            return true;
        default: return false;
    }
}

// The output side uses this wider test, so lower-case streams follow the compressed drop rules
// there although they pass the input gate unchecked.
bool is_h26x_fourcc(std::uint32_t fourcc) {
    switch (plain_fourcc(fourcc)) {
        case VYNlib_fourcc_H264: case VYNlib_fourcc_A264: case VYNlib_fourcc_HEVC: case VYNlib_fourcc_AEVC:
        case VYNlib_fourcc_h264: case VYNlib_fourcc_a264: case VYNlib_fourcc_hevc: case VYNlib_fourcc_aevc:
            return true;
        default: return false;
    }
}

// Byte 32 is the 33rd byte, so a 32-byte payload returns false before anything is read.
bool compressed_keyframe(const std::uint8_t* payload, std::size_t size) {
    return payload != nullptr && size > 32 && (payload[32] & 1) != 0;
}

// video_stage_ receives *this while the object is still being built; context_ is declared ahead of
// it, so it is already set if the stage calls back for its settings or passthrough policy. Any
// passthrough level above or below 0 turns the deinterlacing filter off here, whatever the caller
// asked for.
receiver_queues::receiver_queues(queues_owner& owner, std::uint32_t color_format,
                                 std::uint32_t color_format_alpha, bool high_bit_depth,
                                 bool output_unrestricted, bool deinterlace, int routing_hops,
                                 audio_decoder_factory audio_factory)
    : owner_(owner),
      context_(owner.context()),
      video_stage_(*this, color_format, color_format_alpha, output_unrestricted || high_bit_depth, !deinterlace),
      deinterlace_(deinterlace && owner.context().passthrough_level == 0),
      audio_stage_(owner.context(), std::move(audio_factory)),
      sender_metadata_(routing_hops) {
    // The threads start in the body, when every queue, mutex and flag they touch has been
    // constructed.
    audio_thread_ = std::thread([this] { audio_main(); });
    video_thread_ = std::thread([this] { video_main(); });
}

// The flag has to be set before stop() wakes the threads, or they would find nothing to do and
// wait again. A thread finishes the message it holds and may still push frames after the flush
// inside stop(), which is why a second flush follows the joins.
receiver_queues::~receiver_queues() {
    stop_requested_ = true;
    stop();
    if (video_thread_.joinable()) video_thread_.join();
    if (audio_thread_.joinable()) audio_thread_.join();
    flush();
}

void receiver_queues::allocate_video(video_frame& frame) {
    const int wanted = frame.stride;
    context_.video_allocator.allocate(&frame);
    if (frame.data == nullptr) return;
    // The stage writes rows `wanted` apart; a buffer laid out with wider
    // rows holds them (the allocator sized it for its own stride), a
    // narrower one does not.
    if (frame.stride >= wanted) {
        frame.stride = wanted;
        return;
    }
    // The metadata text is taken off the frame while its buffer is freed and put back afterwards,
    // so the caller still has the text. The null data pointer is what tells the caller that the
    // allocation failed.
    const char* text = frame.metadata;
    frame.metadata = nullptr;
    context_.video_allocator.free(&frame);
    frame.metadata = text;
    frame.data = nullptr;
}

void receiver_queues::free_video(video_frame& frame) { context_.video_allocator.free_video_v2(&frame); }

passthrough_policy receiver_queues::passthrough() const {
    return {context_.passthrough_level, std::uint32_t(context_.passthrough_mask)};
}

const Processing::VYN::Config::settings& receiver_queues::settings() const {
    return context_.config != nullptr ? *context_.config : Processing::VYN::Config::settings::global();
}

bool receiver_queues::passthrough_requested() const { return context_.passthrough_level > 0; }

bool receiver_queues::new_format_passthrough() const {
    return passthrough_requested() && video_stage_.new_format_passthrough();
}

void receiver_queues::set_decoder_options(std::uint64_t kinds, const C::name_value_list& list) {
    video_stage_.set_options(kinds, list);
}

// Audio and metadata make room by dropping their oldest message, so the new one always gets in;
// video refuses the new message instead. The caller keeps its own reference in every case.
bool receiver_queues::queue_input(stream_buffer* message) {
    if (message == nullptr) return false;
    const std::uint16_t type = message->type();
    if (type == message_metadata) {
        // A text must end with its NUL to be read anywhere downstream.
        if (!protocol::metadata_payload_text(message->segment_data(0), std::uint32_t(message->segment_size(0)))) {
            metadata_dropped_.fetch_add(1);
            return true;
        }
    }
    if (type == message_metadata || type == message_audio) {
        // While routed, this sender's own audio and video are ignored without being counted, yet
        // its metadata still goes through because it can carry the next routing change.
        if (type == message_audio && owner_.is_routed()) return true;
        message->add_ref();
        stream_buffer* removed = nullptr;
        std::size_t queued = 0;
        {
            std::lock_guard<std::mutex> hold(audio_mutex_);
            auto& q = type == message_audio ? audio_input_ : metadata_input_;
            if (q.full()) {
                queued = q.size();
                removed = q.pop_front();
            }
            q.push_back(message);
        }
        audio_cond_.notify_all();
        if (type == message_metadata) {
            if (removed != nullptr) {
                log_printf("VYNR", "Dropping metadata buffer. Q size is %d", int(queued));
                metadata_dropped_.fetch_add(1);
            }
            metadata_total_.fetch_add(1);
        } else {
            if (removed != nullptr) audio_dropped_.fetch_add(1);
            audio_total_.fetch_add(1);
        }
        // Released after the lock is gone, so freeing a message never holds up the audio thread.
        if (removed != nullptr) removed->release();
        return true;
    }
    if (type != message_video) return true;
    if (owner_.is_routed()) return true;
    const std::uint32_t fourcc = message->type_header_size() >= 4 ? load_le32(message->type_header()) : 0;
    const bool gated = is_gated_fourcc(fourcc);
    // Once a gated message has been dropped, the ones after it are refused even when there is
    // room, until a keyframe comes. With 10 messages queued the 11th is dropped; if the 12th finds
    // a free place but is no keyframe, it is dropped too.
    const bool refused = gated && input_waiting_for_keyframe_.load() &&
                         !compressed_keyframe(message->segment_data(0), message->segment_size(0));
    {
        std::unique_lock<std::mutex> hold(video_mutex_);
        if (!refused && !video_input_.full()) {
            input_waiting_for_keyframe_ = false;
            message->add_ref();
            video_input_.push_back(message);
            hold.unlock();
            video_cond_.notify_all();
            video_total_.fetch_add(1);
            return true;
        }
    }
    video_dropped_.fetch_add(1);
    // exchange returns the old value, so only the drop that closes the gate sends a request, not
    // each refused message behind it. Formats that aren't gated are just dropped.
    if (gated && !input_waiting_for_keyframe_.exchange(true)) send_keyframe_request();
    return false;
}

void receiver_queues::send_keyframe_request() {
    owner_.request_keyframe();
    log_printf("VYNR", "%s", keyframe_line);
}

void receiver_queues::video_main() {
    set_thread_name("vynr:video");
    while (!stop_requested_) {
        stream_buffer* m = nullptr;
        {
            std::unique_lock<std::mutex> hold(video_mutex_);
            // video_wake_ lets the wait end with an empty queue, so the loop can look at
            // stop_requested_ again. Both are tested under video_mutex_, so a wake set just before
            // the wait isn't lost.
            video_cond_.wait(hold, [&] { return !video_input_.empty() || video_wake_; });
            video_wake_ = false;
            if (!video_input_.empty()) m = video_input_.pop_front();
        }
        if (m == nullptr) continue;
        VYNlib_video_frame_v2_t frame;
        bool drop = false;
        if (video_stage_.decode_packet(*m, frame)) {
            push_video_output(frame, drop);
            // One packet can yield several frames, and the pending ones are fetched with the
            // FourCC of the packet that produced them. A type header shorter than 4 bytes gives 0.
            const std::uint32_t fourcc = m->type_header_size() >= 4 ? load_le32(m->type_header()) : 0;
            VYNlib_video_frame_v2_t more;
            while (video_stage_.decode_pending(fourcc, more)) push_video_output(more, drop);
            // drop gathers the result of all frames from this packet, so several losses cause a
            // single request. It is sent here, after push_video_output has let go of
            // output_mutex_.
            if (drop) send_keyframe_request();
        } else if (video_stage_.is_waiting_for_keyframe()) {
            send_keyframe_request();
        }
        // Gives back the reference that queue_input took.
        m->release();
    }
}

void receiver_queues::push_video_output(VYNlib_video_frame_v2_t& frame, bool& drop) {
    video_stage_.fix_timestamp(frame);
    const bool compressed = is_h26x_fourcc(frame.fourcc);
    // For compressed frames the stride field is read as the payload size in bytes, with negative
    // values taken as 0. Uncompressed frames count as keyframes, since each stands alone.
    const bool key = !compressed || compressed_keyframe(frame.data, frame.stride < 0 ? 0 : std::size_t(frame.stride));
    if (!compressed && deinterlace_ && frame.field_format == VYNlib_field_format_interleaved)
        filter_interleaved_frame(frame);
    VYNlib_video_frame_v2_t freed;
    bool free_new = false, free_old = false;
    {
        std::lock_guard<std::mutex> hold(output_mutex_);
        if (compressed) {
            // A full queue drops the new compressed frame, keyframe or not, because removing an
            // older one would break the frames queued behind it. With 10 frames waiting, the 11th
            // closes the gate, and later frames are dropped until a keyframe finds room.
            if (video_output_.full()) {
                drop = true;
                output_waiting_for_keyframe_ = true;
                video_dropped_.fetch_add(1);
                free_new = true;
            } else if (output_waiting_for_keyframe_ && !key) {
                video_dropped_.fetch_add(1);
                drop = true;
                free_new = true;
            } else {
                output_waiting_for_keyframe_ = false;
                video_output_.push_back(frame);
            }
        } else {
            output_waiting_for_keyframe_ = false;
            // An uncompressed frame can be lost without harm to its neighbours, so the oldest goes
            // and the application gets the newer picture.
            if (video_output_.full()) {
                freed = video_output_.pop_front();
                free_old = true;
                video_dropped_.fetch_add(1);
            }
            video_output_.push_back(frame);
        }
    }
    if (free_new) context_.video_allocator.free_video_v2(&frame);
    if (free_old) context_.video_allocator.free_video_v2(&freed);
    output_cond_.notify_all();
}

void receiver_queues::audio_main() {
    set_thread_name("vynr:audio");
    while (!stop_requested_) {
        stream_buffer* m = nullptr;
        bool is_audio = false, refresh = false;
        {
            std::unique_lock<std::mutex> hold(audio_mutex_);
            for (;;) {
                // The order of these tests is the priority: a multicast refresh first, then audio,
                // and metadata only when no audio is waiting. The wake flag comes last and leaves
                // m null, which sends the loop back to check stop_requested_.
                if (multicast_refresh_) {
                    multicast_refresh_ = false;
                    refresh = true;
                    break;
                }
                if (!audio_input_.empty()) {
                    m = audio_input_.pop_front();
                    is_audio = true;
                    break;
                }
                if (!metadata_input_.empty()) {
                    m = metadata_input_.pop_front();
                    break;
                }
                if (audio_wake_) {
                    audio_wake_ = false;
                    break;
                }
                audio_cond_.wait(hold);
            }
        }
        if (refresh) {
            // Outside the queue lock: a replaced multicast receiver is
            // destroyed here, and its thread may be waiting for that lock.
            multicast_stream low, high, audio;
            sender_metadata_.take_multicast(low, high, audio);
            owner_.set_multicast_config(low, high, audio);
        }
        if (m == nullptr) continue;
        if (is_audio) {
            VYNlib_audio_frame_v3_t frame;
            if (audio_stage_.decode_packet(*m, frame)) {
                push_audio_output(frame);
                VYNlib_audio_frame_v3_t more;
                while (audio_stage_.decode_pending(more)) push_audio_output(more);
            }
        } else {
            handle_metadata_input(*m);
        }
        m->release();
    }
}

void receiver_queues::free_audio(VYNlib_audio_frame_v3_t& frame) { context_.audio_allocator.free_audio_v3(&frame); }

void receiver_queues::push_audio_output(VYNlib_audio_frame_v3_t& frame) {
    audio_stage_.fix_timestamp(frame);
    VYNlib_audio_frame_v3_t old;
    bool removed = false;
    {
        std::lock_guard<std::mutex> hold(output_mutex_);
        if (audio_output_.full()) {
            old = audio_output_.pop_front();
            removed = true;
            audio_dropped_.fetch_add(1);
        }
        audio_output_.push_back(frame);
    }
    if (removed) free_audio(old);
    output_cond_.notify_all();
}

// Takes over frame.data, which must come from array new: it is deleted here when its frame is
// pushed out of a full queue, or by flush. The result is always true, so a caller never has to
// free the text afterwards.
bool receiver_queues::push_metadata_output(const VYNlib_metadata_frame_t& frame) {
    VYNlib_metadata_frame_t old;
    bool removed = false;
    {
        std::lock_guard<std::mutex> hold(output_mutex_);
        if (metadata_output_.full()) {
            old = metadata_output_.pop_front();
            removed = true;
            metadata_dropped_.fetch_add(1);
        }
        metadata_output_.push_back(frame);
    }
    if (removed) delete[] old.data;
    output_cond_.notify_all();
    return true;
}

void receiver_queues::handle_metadata_input(const stream_buffer& message) {
    // Read before any change in this message is applied, so a message that alters the route is
    // itself handled under the old state.
    const bool routed = owner_.is_routed();
    VYNlib_metadata_frame_t frame;
    frame.length = 0;
    frame.timecode = INT64_MAX;
    frame.data = nullptr;
    bool forward = false;
    const bool deliver = sender_metadata_.handle_sender_metadata(message, frame, routed, forward);
    // The lock is taken and released with nothing inside so that a capture is either before its
    // status test or already waiting. Without it, the notify could fall between the test and the
    // wait and be missed.
    if (sender_metadata_.test_status_changed(false)) {
        { std::lock_guard<std::mutex> hold(output_mutex_); }
        output_cond_.notify_all();
    }
    if (sender_metadata_.routing_changed()) {
        const route_target t = sender_metadata_.take_routing();
        owner_.set_route(t.name, t.address);
    }
    if (sender_metadata_.failover_changed()) {
        const route_target t = sender_metadata_.take_failover();
        owner_.set_failover(t.name, t.address);
    }
    if (sender_metadata_.multicast_changed()) {
        multicast_stream low, high, audio;
        sender_metadata_.take_multicast(low, high, audio);
        owner_.set_multicast_config(low, high, audio);
    }
    // The text ends up with one owner: the output queue, whoever accepts the forwarded frame, or,
    // when nobody does, the delete here.
    if (deliver) {
        push_metadata_output(frame);
    } else if (forward) {
        if (!owner_.push_metadata_frame(frame)) delete[] frame.data;
    }
}

// Returns 1 for video, 2 for audio, 3 for metadata, 100 for a status change and 0 for a timeout or
// an abort. A null pointer leaves that kind in its queue.
int receiver_queues::capture(VYNlib_video_frame_v2_t* video, VYNlib_audio_frame_v3_t* audio,
                             VYNlib_metadata_frame_t* metadata, std::uint32_t timeout_ms, bool planar_float_only) {
    const auto start = clock::now();
    std::unique_lock<std::mutex> hold(output_mutex_);
    auto finish = [&](int kind) {
        capture_abort_ = false;
        return kind;
    };
    // An abort raised while no capture was running stays set and ends the next call at once;
    // finish clears it on the way out.
    if (capture_abort_) return finish(0);
    for (;;) {
        if (sender_metadata_.test_status_changed(true)) return finish(100);
        // The longest of the requested queues is served first, and ties go to video, then audio.
        // With 2 video and 5 audio frames the threshold is 5, so audio is taken until both hold 2,
        // when video has its turn. The minimum of 1 keeps empty queues from matching.
        std::size_t threshold = 1;
        if (video != nullptr) threshold = std::max(threshold, video_output_.size());
        if (audio != nullptr) threshold = std::max(threshold, audio_output_.size());
        if (metadata != nullptr) threshold = std::max(threshold, metadata_output_.size());
        if (video != nullptr && video_output_.size() >= threshold) {
            *video = video_output_.pop_front();
            return finish(1);
        }
        if (audio != nullptr && audio_output_.size() >= threshold) {
            VYNlib_audio_frame_v3_t f = audio_output_.pop_front();
            if (!planar_float_only || f.fourcc == VYNlib_fourcc_FLTp) {
                *audio = f;
                return finish(2);
            }
            // Audio in another format is discarded, and the search starts over because the queues
            // may have changed while the lock was open.
            hold.unlock();
            free_audio(f);
            hold.lock();
            continue;
        }
        if (metadata != nullptr && metadata_output_.size() >= threshold) {
            *metadata = metadata_output_.pop_front();
            return finish(3);
        }
        if (timeout_ms == 0xFFFFFFFFu) {
            output_cond_.wait(hold);
        } else {
            if (timeout_ms == 0) return finish(0);
            // The deadline counts from entry, so wakeups that bring nothing for this caller don't
            // lengthen the wait.
            const auto deadline = start + std::chrono::milliseconds(timeout_ms);
            if (clock::now() >= deadline) return finish(0);
            output_cond_.wait_until(hold, deadline);
        }
        if (capture_abort_) return finish(0);
    }
}

int receiver_queues::capture_v2(VYNlib_video_frame_v2_t* video, VYNlib_audio_frame_v2_t* audio,
                                VYNlib_metadata_frame_t* metadata, std::uint32_t timeout_ms) {
    VYNlib_audio_frame_v3_t a;
    // Asking for planar float only means the conversion below never sees another format. With
    // audio null, kind 2 can't come back.
    const int kind = capture(video, audio != nullptr ? &a : nullptr, metadata, timeout_ms, true);
    if (kind == 2) copy_audio_v3_to_v2(a, audio);
    return kind;
}

// Totals count messages accepted at the input, while drops are counted at input and output alike,
// so one message can appear in both. The counters are read one by one, not as a single snapshot.
void receiver_queues::get_performance(VYNlib_recv_performance_t* total, VYNlib_recv_performance_t* dropped) const {
    if (total != nullptr) {
        total->video_frames = std::int64_t(video_total_.load());
        total->audio_frames = std::int64_t(audio_total_.load());
        total->metadata_frames = std::int64_t(metadata_total_.load());
    }
    if (dropped != nullptr) {
        dropped->video_frames = std::int64_t(video_dropped_.load());
        dropped->audio_frames = std::int64_t(audio_dropped_.load());
        dropped->metadata_frames = std::int64_t(metadata_dropped_.load());
    }
}

void receiver_queues::get_queue(VYNlib_recv_queue_t* queue) const {
    if (queue == nullptr) return;
    std::lock_guard<std::mutex> hold(output_mutex_);
    queue->video_frames = int(video_output_.size());
    queue->audio_frames = int(audio_output_.size());
    queue->metadata_frames = int(metadata_output_.size());
}

void receiver_queues::abort_capture() {
    {
        std::lock_guard<std::mutex> hold(output_mutex_);
        capture_abort_ = true;
    }
    output_cond_.notify_all();
}

// Only sets a flag; the audio thread does the work, and calls made before it looks merge into one
// refresh.
void receiver_queues::refresh_multicast() {
    {
        std::lock_guard<std::mutex> hold(audio_mutex_);
        multicast_refresh_ = true;
    }
    audio_cond_.notify_all();
}

// Empties the queues and wakes both threads, but they end only once the destructor has set
// stop_requested_.
void receiver_queues::stop() {
    flush();
    {
        std::lock_guard<std::mutex> hold(video_mutex_);
        video_wake_ = true;
    }
    video_cond_.notify_all();
    {
        std::lock_guard<std::mutex> hold(audio_mutex_);
        audio_wake_ = true;
    }
    audio_cond_.notify_all();
}

void receiver_queues::flush() {
    // The one place that holds more than one of these mutexes; scoped_lock acquires them without
    // deadlock, whatever order is used elsewhere.
    std::scoped_lock hold(output_mutex_, video_mutex_, audio_mutex_);
    while (!video_output_.empty()) {
        VYNlib_video_frame_v2_t f = video_output_.pop_front();
        context_.video_allocator.free_video_v2(&f);
    }
    while (!audio_output_.empty()) {
        VYNlib_audio_frame_v3_t f = audio_output_.pop_front();
        free_audio(f);
    }
    while (!metadata_output_.empty()) delete[] metadata_output_.pop_front().data;
    while (!audio_input_.empty()) audio_input_.pop_front()->release();
    while (!video_input_.empty()) video_input_.pop_front()->release();
    while (!metadata_input_.empty()) metadata_input_.pop_front()->release();
}

}  // namespace vyn::reference::recv
