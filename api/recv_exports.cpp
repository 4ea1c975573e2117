// The receiver's C interface: argument checks, the create records, the
// capture loop, and one forward to the receiver each.
#include <chrono>
#include <cstring>
#include <thread>

#include "api/recv_create.h"
#include "core/protocol/vocabulary.h"
#include "core/text/xml_helpers.h"
#include "recv/receiver/receiver_context.h"
#include "vyn.h"

using vyn::reference::recv::receiver_wrapper;

namespace {

// The handle is the receiver pointer that creation returned. Null stays null, which is why callers
// test the result before using it.
receiver_wrapper* as_receiver(VYNlib_recv_instance_t p) { return static_cast<receiver_wrapper*>(p); }

// Built once on first use and kept for the life of the process, so the returned reference stays
// valid after the call.
const VYNlib_recv_create_v3_t& default_settings() {
    static const VYNlib_recv_create_v3_t defaults{};
    return defaults;
}

// Lifts the older record to the v3 layout. It has no receiver name, so that becomes null, and a
// null record gives the defaults.
VYNlib_recv_create_v3_t widen(const VYNlib_recv_create_v2_t* s) {
    VYNlib_recv_create_v3_t w;
    if (s == nullptr) return default_settings();
    w.source = s->source;
    // The enumeration fields are copied as bytes, so a number outside the enumeration reaches
    // field_value unchanged.
    std::memcpy(&w.output_format, &s->output_format, sizeof w.output_format);
    std::memcpy(&w.bandwidth, &s->bandwidth, sizeof w.bandwidth);
    w.allow_fields = s->allow_fields;
    w.receiver_name = nullptr;
    return w;
}

// Common wait logic of the capture exports: let a source switch finish, wait until the receiver is
// no longer busy, then call capture in short slices until it returns a non-zero kind or time runs
// out. A null receiver is answered here, before the callable that uses it can run.
template <class Capture>
VYNlib_frame_kind_t capture_loop(receiver_wrapper* r, std::uint32_t timeout_ms, Capture&& capture) {
    using clock = std::chrono::steady_clock;
    if (r == nullptr) return VYNlib_frame_kind_error;
    r->wait_while_switching();
    const bool forever = timeout_ms == 0xFFFFFFFFu;
    // The clock starts after the switch wait, so time spent there is not taken from the timeout.
    // With no time limit the deadline is simply now, so each test of it must check forever first.
    const auto deadline = clock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);
    auto remaining_ms = [&]() -> std::int64_t {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    };
    if (r->is_busy()) {
        // A caller that only polls gets an immediate answer instead of sleeping.
        if (timeout_ms == 0) return VYNlib_frame_kind_none;
        while (r->is_busy()) {
            if (!forever && clock::now() >= deadline) return VYNlib_frame_kind_none;
            const std::int64_t left = forever ? 10 : remaining_ms();
            // Sleeps 1 to 10 ms: with 4 ms left it sleeps 4, and with a fraction of a millisecond
            // left, which truncates to 0, it sleeps 1 instead of spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::max<std::int64_t>(1, std::min<std::int64_t>(10, left))));
        }
    }
    // A zero timeout makes one capture call with no wait and returns whatever it gives.
    if (timeout_ms == 0) return VYNlib_frame_kind_t(capture(0u));
    // The test comes last, so capture runs at least once even when the busy wait used up the whole
    // timeout.
    do {
        // Slices of at most 250 ms let the loop look for a source switch between calls. A 600 ms
        // timeout with nothing arriving gives waits of about 250, 250 and 100 ms; an overrun
        // deadline is clamped to 0, as a negative number would turn into a huge unsigned wait.
        const std::int64_t left = forever ? 250 : std::max<std::int64_t>(0, std::min<std::int64_t>(250, remaining_ms()));
        const int kind = capture(std::uint32_t(left));
        if (kind != 0) return VYNlib_frame_kind_t(kind);
        // A left of 0 means less than a millisecond remains, so the switch wait, which gets no
        // time limit from this loop, is skipped.
        if (left != 0 && r->wait_while_switching()) std::this_thread::yield();
    } while (forever || clock::now() < deadline);
    return VYNlib_frame_kind_none;
}

}  // namespace

extern "C" {

// The other create exports end here. Null settings are replaced before the dereference, and a
// refused creation comes back as a null handle, which the calls below accept.
VYN_EXPORT VYNlib_recv_instance_t VYNlib_recv_create_v4(const VYNlib_recv_create_v3_t* settings, const char* config_json) {
    return vyn::api::create_receiver(settings != nullptr ? *settings : default_settings(), config_json);
}

VYN_EXPORT VYNlib_recv_instance_t VYNlib_recv_create_v3(const VYNlib_recv_create_v3_t* settings) {
    return VYNlib_recv_create_v4(settings, nullptr);
}

// widen has already replaced a null record, so the call below gets a filled one in either case.
VYN_EXPORT VYNlib_recv_instance_t VYNlib_recv_create_v2(const VYNlib_recv_create_v2_t* settings) {
    const VYNlib_recv_create_v3_t w = widen(settings);
    return VYNlib_recv_create_v4(&w, nullptr);
}

VYN_EXPORT VYNlib_recv_instance_t VYNlib_recv_create2(const VYNlib_recv_create_v2_t* settings) {
    return VYNlib_recv_create_v2(settings);
}

VYN_EXPORT VYNlib_recv_instance_t VYNlib_recv_create(const VYNlib_recv_create_t* settings) {
    // The oldest record ends after output_format: nothing beyond is read.
    VYNlib_recv_create_v3_t w = default_settings();
    // Bandwidth, allow_fields and receiver_name keep their default values, since this record
    // cannot express them.
    if (settings != nullptr) {
        w.source = settings->source;
        std::memcpy(&w.output_format, &settings->output_format, sizeof w.output_format);
    }
    return VYNlib_recv_create_v4(&w, nullptr);
}

// Deleting null does nothing. Afterwards the handle is dangling, not null, so the null tests in
// the other exports cannot catch its further use.
VYN_EXPORT void VYNlib_recv_destroy(VYNlib_recv_instance_t instance) { delete as_receiver(instance); }

// Only the handle is tested here; source goes on as given, null included.
VYN_EXPORT void VYNlib_recv_connect(VYNlib_recv_instance_t instance, const VYNlib_source_t* source) {
    if (auto* r = as_receiver(instance)) r->connect(source);
}

VYN_EXPORT VYNlib_frame_kind_t VYNlib_recv_capture_v3(VYNlib_recv_instance_t instance, VYNlib_video_frame_v2_t* video,
                                                      VYNlib_audio_frame_v3_t* audio, VYNlib_metadata_frame_t* metadata,
                                                      uint32_t timeout_ms) {
    receiver_wrapper* r = as_receiver(instance);
    // The lambda may capture a null r, because capture_loop returns before calling it in that
    // case.
    return capture_loop(r, timeout_ms, [&](std::uint32_t wait) { return r->capture_v3(video, audio, metadata, wait); });
}

VYN_EXPORT VYNlib_frame_kind_t VYNlib_recv_capture_v2(VYNlib_recv_instance_t instance, VYNlib_video_frame_v2_t* video,
                                                      VYNlib_audio_frame_v2_t* audio, VYNlib_metadata_frame_t* metadata,
                                                      uint32_t timeout_ms) {
    receiver_wrapper* r = as_receiver(instance);
    return capture_loop(r, timeout_ms, [&](std::uint32_t wait) { return r->capture_v2(video, audio, metadata, wait); });
}

// Captures into v2 frames and copies the fields the oldest frames have. The data pointer moves to
// the caller's frame, to be released with the matching free call, while the v2 metadata text has
// no place there and is freed at once.
VYN_EXPORT VYNlib_frame_kind_t VYNlib_recv_capture(VYNlib_recv_instance_t instance, VYNlib_video_frame_t* video,
                                                   VYNlib_audio_frame_t* audio, VYNlib_metadata_frame_t* metadata,
                                                   uint32_t timeout_ms) {
    VYNlib_video_frame_v2_t v;
    // Capture may leave the frame unfilled, so the fields start with defined values.
    v.metadata = nullptr;
    v.timestamp = 0;
    VYNlib_audio_frame_v2_t a;
    a.metadata = nullptr;
    a.timestamp = 0;
    // A null frame stays null in the v2 call, so the receiver sees the same choice of frames as
    // the caller made.
    const VYNlib_frame_kind_t kind = VYNlib_recv_capture_v2(instance, video != nullptr ? &v : nullptr,
                                                            audio != nullptr ? &a : nullptr, metadata, timeout_ms);
    if (kind == VYNlib_frame_kind_video && video != nullptr) {
        video->width = v.width;
        video->height = v.height;
        video->fourcc = v.fourcc;
        video->rate_numerator = v.rate_numerator;
        video->rate_denominator = v.rate_denominator;
        video->aspect_ratio = v.aspect_ratio;
        video->field_format = v.field_format;
        video->timecode = v.timecode;
        video->data = v.data;
        video->stride = v.stride;
        // Frees the metadata text alone: v.data has just been handed over and must stay allocated.
        // Without this call the text would leak with each such frame.
        vyn::reference::recv::video_frame_allocator::free_video_v2_metadata(&v);
    } else if (kind == VYNlib_frame_kind_audio && audio != nullptr) {
        audio->sample_rate = a.sample_rate;
        audio->channel_count = a.channel_count;
        audio->sample_count = a.sample_count;
        audio->timecode = a.timecode;
        audio->data = a.data;
        audio->channel_stride = a.channel_stride;
        vyn::reference::recv::audio_frame_allocator::free_audio_v2_metadata(&a);
    }
    // Other kinds need no copying, as metadata was passed straight through to the v2 call.
    return kind;
}

// The frame goes back to the allocator in this receiver's context, so it must be freed through a
// live handle, before VYNlib_recv_destroy.
VYN_EXPORT void VYNlib_recv_free_video(VYNlib_recv_instance_t instance, const VYNlib_video_frame_t* frame) {
    if (auto* r = as_receiver(instance)) r->context().video_allocator.free_video_v1(frame);
}

VYN_EXPORT void VYNlib_recv_free_video_v2(VYNlib_recv_instance_t instance, const VYNlib_video_frame_v2_t* frame) {
    if (auto* r = as_receiver(instance)) r->context().video_allocator.free_video_v2(frame);
}

VYN_EXPORT void VYNlib_recv_free_audio(VYNlib_recv_instance_t instance, const VYNlib_audio_frame_t* frame) {
    if (auto* r = as_receiver(instance)) r->context().audio_allocator.free_audio_v1(frame);
}

VYN_EXPORT void VYNlib_recv_free_audio_v2(VYNlib_recv_instance_t instance, const VYNlib_audio_frame_v2_t* frame) {
    if (auto* r = as_receiver(instance)) r->context().audio_allocator.free_audio_v2(frame);
}

VYN_EXPORT void VYNlib_recv_free_audio_v3(VYNlib_recv_instance_t instance, const VYNlib_audio_frame_v3_t* frame) {
    if (auto* r = as_receiver(instance)) r->context().audio_allocator.free_audio_v3(frame);
}

// The release itself does not use the receiver, but with a null handle nothing is freed.
VYN_EXPORT void VYNlib_recv_free_metadata(VYNlib_recv_instance_t instance, const VYNlib_metadata_frame_t* frame) {
    if (as_receiver(instance) != nullptr) vyn::reference::recv::audio_frame_allocator::free_metadata_frame(frame);
}

// Takes back texts made by make_receiver_string, such as those read_source_text returns. As with
// metadata, a null handle frees nothing.
VYN_EXPORT void VYNlib_recv_free_string(VYNlib_recv_instance_t instance, const char* text) {
    if (as_receiver(instance) != nullptr) vyn::reference::recv::free_receiver_string(text);
}

// The data must be a terminated, well-formed XML text; frame->length is not consulted, which is
// why send_kvm can leave it at 0.
VYN_EXPORT bool VYNlib_recv_send_metadata(VYNlib_recv_instance_t instance, const VYNlib_metadata_frame_t* frame) {
    receiver_wrapper* r = as_receiver(instance);
    if (r == nullptr || frame == nullptr || frame->data == nullptr || !is_valid_xml(frame->data)) return false;
    return r->send_metadata(frame->data, frame->timecode, true);
}

VYN_EXPORT bool VYNlib_recv_set_tally(VYNlib_recv_instance_t instance, const VYNlib_tally_t* tally) {
    receiver_wrapper* r = as_receiver(instance);
    if (r == nullptr || tally == nullptr) return false;
    return r->set_tally(tally->on_program, tally->on_preview);
}

VYN_EXPORT void VYNlib_recv_get_performance(VYNlib_recv_instance_t instance, VYNlib_recv_performance_t* total,
                                            VYNlib_recv_performance_t* dropped) {
    // Results are reset before the handle is tested, so a null handle yields a reset record and
    // not old values.
    if (total != nullptr) *total = VYNlib_recv_performance_t{};
    if (dropped != nullptr) *dropped = VYNlib_recv_performance_t{};
    if (auto* r = as_receiver(instance)) r->get_performance(total, dropped);
}

VYN_EXPORT void VYNlib_recv_get_queue(VYNlib_recv_instance_t instance, VYNlib_recv_queue_t* queue) {
    if (queue != nullptr) *queue = VYNlib_recv_queue_t{};
    if (auto* r = as_receiver(instance)) r->get_queue(queue);
}

VYN_EXPORT void VYNlib_recv_clear_connection_metadata(VYNlib_recv_instance_t instance) {
    if (auto* r = as_receiver(instance)) r->clear_connection_metadata();
}

// Null and empty texts are ignored without a report to the caller. Unlike
// VYNlib_recv_send_metadata, this call does not test for well-formed XML.
VYN_EXPORT void VYNlib_recv_add_connection_metadata(VYNlib_recv_instance_t instance,
                                                    const VYNlib_metadata_frame_t* metadata) {
    receiver_wrapper* r = as_receiver(instance);
    if (r == nullptr || metadata == nullptr || metadata->data == nullptr || metadata->data[0] == 0) return;
    r->add_connection_metadata(metadata->data);
}

// A null handle gives 0, the same answer as a receiver without connections.
VYN_EXPORT int VYNlib_recv_get_no_connections(VYNlib_recv_instance_t instance) {
    receiver_wrapper* r = as_receiver(instance);
    return r != nullptr ? r->get_no_connections() : 0;
}

VYN_EXPORT bool VYNlib_recv_get_source_name(VYNlib_recv_instance_t instance, const char** source_name,
                                            uint32_t timeout_ms) {
    // Cleared first, so a caller that passes a null handle finds null here and not an old pointer.
    if (source_name != nullptr) *source_name = nullptr;
    receiver_wrapper* r = as_receiver(instance);
    return r != nullptr && r->get_source_name(source_name, timeout_ms);
}

VYN_EXPORT void VYNlib_recv_set_video_allocator(VYNlib_recv_instance_t instance, void* opaque,
                                                VYNlib_video_allocate_t allocate, VYNlib_video_free_t free) {
    if (auto* r = as_receiver(instance)) r->set_video_allocator(opaque, allocate, free);
}

VYN_EXPORT void VYNlib_recv_set_audio_allocator(VYNlib_recv_instance_t instance, void* opaque,
                                                VYNlib_audio_allocate_t allocate, VYNlib_audio_free_t free) {
    if (auto* r = as_receiver(instance)) r->set_audio_allocator(opaque, allocate, free);
}

VYN_EXPORT bool VYNlib_recv_set_enabled_streams(VYNlib_recv_instance_t instance, bool video, bool audio, bool metadata) {
    receiver_wrapper* r = as_receiver(instance);
    return r != nullptr && r->set_enabled_streams(video, audio, metadata);
}

// A second exported name for VYNlib_recv_set_enabled_streams. Programs link to it by this exact
// spelling, so renaming it would break them.
VYN_EXPORT bool VYNlib_60923545_C08E_49F0_9B56_34CCC10153D1(VYNlib_recv_instance_t instance, bool video, bool audio,
                                                            bool metadata) {
    return VYNlib_recv_set_enabled_streams(instance, video, audio, metadata);
}

VYN_EXPORT bool VYNlib_recv_request_keyframe(VYNlib_recv_instance_t instance) {
    receiver_wrapper* r = as_receiver(instance);
    // The text is built here, so it skips the XML test that application texts go through. The
    // temporary string lives until the full expression ends, which keeps c_str() valid during the
    // call.
    return r != nullptr && r->send_metadata(vyn::protocol::make_keyframe_request_text().c_str(), 0, false);
}

// The number is forwarded unchecked; judging it is left to the receiver.
VYN_EXPORT bool VYNlib_recv_set_bandwidth(VYNlib_recv_instance_t instance, int32_t bandwidth) {
    receiver_wrapper* r = as_receiver(instance);
    return r != nullptr && r->set_bandwidth(bandwidth);
}

}  // extern "C"
