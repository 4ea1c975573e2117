// Frame sync exports: one object over a receiver handle each.
#include <cstdint>
#include <new>

#include "api/recv_handle_calls.h"
#include "core/logging/create_refusal.h"
#include "recv/sync/frame_sync.h"
#include "vyn.h"

using vyn::reference::recv::frame_sync;
using vyn::reference::recv::handle_calls;

namespace {

// The declaration order matters: sync is constructed from calls, so calls has to come first and,
// as destruction runs backwards, is still there while sync is torn down.
struct framesync_instance {
    explicit framesync_instance(VYNlib_recv_instance_t receiver) : calls(receiver), sync(calls) {}
    handle_calls calls;
    frame_sync sync;
};

frame_sync* as_sync(VYNlib_framesync_instance_t p) {
    // sync is not the first member, so taking its address through a null handle would not give
    // null; the test keeps null as null for the callers' checks.
    return p != nullptr ? &static_cast<framesync_instance*>(p)->sync : nullptr;
}

}  // namespace

extern "C" {

VYN_EXPORT VYNlib_framesync_instance_t VYNlib_framesync_create(VYNlib_recv_instance_t receiver) {
    if (receiver == nullptr) {
        Processing::VYN::Config::say_create_refused("VYNlib_framesync_create", "no receiver handle");
        return nullptr;
    }
    // A failed allocation gives a null handle, which the calls below accept and treat as nothing
    // to do.
    return new (std::nothrow) framesync_instance(receiver);
}

VYN_EXPORT void VYNlib_framesync_destroy(VYNlib_framesync_instance_t instance) {
    // The delete goes through the whole instance and not as_sync, since the address of the sync
    // member is not the address that new returned.
    delete static_cast<framesync_instance*>(instance);
}

VYN_EXPORT void VYNlib_framesync_capture_video(VYNlib_framesync_instance_t instance, VYNlib_video_frame_v2_t* frame,
                                               VYNlib_field_format_t field_type) {
    // When either pointer is null nothing is captured and the frame is left as the caller had it.
    if (auto* s = as_sync(instance); s != nullptr && frame != nullptr) s->capture_video(*frame, int(field_type));
}

VYN_EXPORT void VYNlib_framesync_free_video(VYNlib_framesync_instance_t instance, VYNlib_video_frame_v2_t* frame) {
    if (auto* s = as_sync(instance); s != nullptr && frame != nullptr) s->free_video(*frame);
}

VYN_EXPORT void VYNlib_framesync_capture_audio(VYNlib_framesync_instance_t instance, VYNlib_audio_frame_v2_t* frame,
                                               int sample_rate, int no_channels, int no_samples) {
    if (auto* s = as_sync(instance); s != nullptr && frame != nullptr)
        s->capture_audio(*frame, sample_rate, no_channels, no_samples);
}

// Captures into a v2 frame and rewrites it as v3. A null instance still overwrites the caller's
// frame, with the values of a default-made v2 record, whereas the older call leaves the frame
// alone.
VYN_EXPORT void VYNlib_framesync_capture_audio_v2(VYNlib_framesync_instance_t instance, VYNlib_audio_frame_v3_t* frame,
                                                  int sample_rate, int no_channels, int no_samples) {
    if (frame == nullptr) return;
    VYNlib_audio_frame_v2_t v2;
    if (auto* s = as_sync(instance)) s->capture_audio(v2, sample_rate, no_channels, no_samples);
    *frame = VYNlib_audio_frame_v3_t{};
    frame->sample_rate = v2.sample_rate;
    frame->channel_count = v2.channel_count;
    frame->sample_count = v2.sample_count;
    frame->timecode = v2.timecode;
    // The v2 record holds its samples as float pointers and has no format field to copy, so the
    // format is stated here as planar float.
    frame->fourcc = VYNlib_fourcc_FLTp;
    // Only the pointer is carried over, not the samples, so the v3 frame refers to the buffer that
    // capture_audio supplied. It has to go back through VYNlib_framesync_free_audio_v2.
    frame->data = reinterpret_cast<uint8_t*>(v2.data);
    frame->channel_stride = v2.channel_stride;
    frame->metadata = v2.metadata;
    frame->timestamp = v2.timestamp;
}

VYN_EXPORT void VYNlib_framesync_free_audio(VYNlib_framesync_instance_t instance, VYNlib_audio_frame_v2_t* frame) {
    if (auto* s = as_sync(instance); s != nullptr && frame != nullptr) s->free_audio(*frame);
}

VYN_EXPORT void VYNlib_framesync_free_audio_v2(VYNlib_framesync_instance_t instance, VYNlib_audio_frame_v3_t* frame) {
    if (auto* s = as_sync(instance); s == nullptr || frame == nullptr) return;
    // Rebuilds just the two pointers that capture handed out; the other v2 fields keep their
    // defaults. The caller's frame is not written, so its data and metadata pointers must not be
    // used or freed again afterwards.
    VYNlib_audio_frame_v2_t v2;
    v2.data = reinterpret_cast<float*>(frame->data);
    v2.metadata = frame->metadata;
    // The pointer found above went out of scope with its if statement, hence the second lookup,
    // which cannot be null here.
    as_sync(instance)->free_audio(v2);
}

VYN_EXPORT int VYNlib_framesync_audio_queue_depth(VYNlib_framesync_instance_t instance) {
    auto* s = as_sync(instance);
    // A null handle reports 0, the same answer as an empty queue.
    return s != nullptr ? s->audio_queue_depth() : 0;
}

// Reached by symbol name only, as the function table has no entry for it.
VYN_EXPORT void VYNlib_A6F5FFE3_9976_4AC2_BFA8_12AA8ACC3DB8(VYNlib_framesync_instance_t instance) {
    if (auto* s = as_sync(instance)) s->reset();
}

}  // extern "C"
