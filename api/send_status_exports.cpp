// The sender's status and control exports: each tests its handle (a null
// handle gives the neutral result) and forwards to the send context.
#include "send/context/send_context.h"
#include "vyn.h"

namespace {

// Does not test the handle; a null one becomes a null context, which the functions below check or
// pass to a static method.
vynlib_send_context* context_of(VYNlib_send_instance_t instance) {
    return reinterpret_cast<vynlib_send_context*>(instance);
}

}  // namespace

extern "C" {

VYN_EXPORT VYNlib_frame_kind_t VYNlib_send_capture(VYNlib_send_instance_t instance, VYNlib_metadata_frame_t* frame,
                                                   uint32_t timeout_ms) {
    vynlib_send_context* c = context_of(instance);
    if (!c) {
        // The caller's frame is overwritten even without a sender, so it holds a null data pointer
        // and no stale one. Handing such a frame to VYNlib_send_free_metadata is then a no-op.
        if (frame) *frame = VYNlib_metadata_frame_t{0, 0, nullptr};
        return VYNlib_frame_kind_none;
    }
    return c->capture(frame, timeout_ms);
}

VYN_EXPORT void VYNlib_send_free_metadata(VYNlib_send_instance_t instance, const VYNlib_metadata_frame_t* frame) {
    // The text is released with delete[], so it must have been allocated with new[]. The handle
    // serves only as a test and the context is not consulted. The frame is const and keeps its old
    // pointer, so it must be freed once and not read afterwards.
    if (instance && frame && frame->data) delete[] frame->data;
}

VYN_EXPORT bool VYNlib_send_get_tally(VYNlib_send_instance_t instance, VYNlib_tally_t* tally, uint32_t timeout_ms) {
    vynlib_send_context* c = context_of(instance);
    if (!c) {
        // Both tally flags are cleared, so a caller that ignores the return value still reads "not
        // on air" instead of old contents.
        if (tally) *tally = VYNlib_tally_t{false, false};
        return false;
    }
    return c->get_tally(tally, timeout_ms);
}

VYN_EXPORT int VYNlib_send_get_no_connections(VYNlib_send_instance_t instance, uint32_t timeout_ms) {
    vynlib_send_context* c = context_of(instance);
    // Without a sender the answer is 0 immediately; the timeout is not waited out.
    return c ? c->get_no_connections(timeout_ms) : 0;
}

VYN_EXPORT int VYNlib_1166E29F_2287_4E15_A6E3_B1163CEDABB2(VYNlib_send_instance_t instance, bool* proxy_video,
                                                           bool* full_video, bool* audio, uint32_t timeout_ms) {
    vynlib_send_context* c = context_of(instance);
    if (!c) {
        // Each output pointer is optional on its own, hence the test inside the loop. Those given
        // are set to false to match the 0 returned.
        for (bool* b : {proxy_video, full_video, audio})
            if (b) *b = false;
        return 0;
    }
    return c->wait_enabled_streams(proxy_video, full_video, audio, timeout_ms);
}

VYN_EXPORT bool VYNlib_8571FA5D_0848_411F_8520_11534B394988(VYNlib_send_instance_t instance,
                                                            VYNlib_send_status_t* status, uint32_t timeout_ms) {
    vynlib_send_context* c = context_of(instance);
    if (!c) {
        // Value-initialisation resets the whole status, so the false result never comes with
        // leftovers from an earlier call.
        if (status) *status = VYNlib_send_status_t{};
        return false;
    }
    return c->wait_status(status, timeout_ms);
}

VYN_EXPORT bool VYNlib_send_is_keyframe_required(VYNlib_send_instance_t instance, const VYNlib_video_frame_v2_t* frame) {
    vynlib_send_context* c = context_of(instance);
    // The frame is passed on untested, so a null frame reaches the context here.
    return c && c->is_keyframe_required(frame);
}

VYN_EXPORT bool VYNlib_send_wait_for_keyframe_request(VYNlib_send_instance_t instance, uint32_t timeout_ms,
                                                      const VYNlib_video_frame_v2_t* frame) {
    vynlib_send_context* c = context_of(instance);
    // A null handle gives false without blocking, so a caller that loops on this call will not be
    // slowed by the timeout.
    return c && c->wait_for_keyframe_request(timeout_ms, frame);
}

VYN_EXPORT bool VYNlib_send_set_tally(VYNlib_send_instance_t instance, const VYNlib_tally_t* tally) {
    vynlib_send_context* c = context_of(instance);
    return c && c->set_tally(tally);
}

VYN_EXPORT void VYNlib_send_add_connection_metadata(VYNlib_send_instance_t instance,
                                                    const VYNlib_metadata_frame_t* frame) {
    vynlib_send_context* c = context_of(instance);
    // The frame is tested as well because it is passed by reference; a null one is dropped
    // silently.
    if (c && frame) c->add_connection_metadata(*frame);
}

VYN_EXPORT void VYNlib_send_clear_connection_metadata(VYNlib_send_instance_t instance) {
    if (vynlib_send_context* c = context_of(instance)) c->clear_connection_metadata();
}

VYN_EXPORT void VYNlib_send_set_failover(VYNlib_send_instance_t instance, const VYNlib_source_t* source) {
    // A null source is not filtered out but handed to the context as it is.
    if (vynlib_send_context* c = context_of(instance)) c->set_failover(source);
}

VYN_EXPORT const VYNlib_source_t* VYNlib_send_get_source_name(VYNlib_send_instance_t instance) {
    vynlib_send_context* c = context_of(instance);
    // The pointer comes from the context and is not copied here, so this function gives the caller
    // nothing to free.
    return c ? c->source() : nullptr;
}

VYN_EXPORT int VYNlib_send_get_q_factor(VYNlib_send_instance_t instance, const VYNlib_video_frame_v2_t* frame) {
    vynlib_send_context* c = context_of(instance);
    // Failure is -1 and not 0, which keeps it apart from a factor of 0. This older form asks for
    // no codec options and has no place to report short_dc.
    return c && frame ? c->get_q_factor(*frame, 0, nullptr) : -1;
}

VYN_EXPORT int VYNlib_send_get_q_factor_v2(VYNlib_send_instance_t instance, const VYNlib_video_frame_v2_t* frame,
                                           uint32_t use_codec_options, bool* short_dc) {
    // Cleared before the tests, so that the flag is defined even when the call ends with -1.
    if (short_dc) *short_dc = false;
    vynlib_send_context* c = context_of(instance);
    return c && frame ? c->get_q_factor(*frame, use_codec_options, short_dc) : -1;
}

VYN_EXPORT int VYNlib_send_get_target_frame_size(VYNlib_send_instance_t instance, const VYNlib_video_frame_v2_t* frame) {
    // Only a null frame gives 0 here. A null handle is allowed through, because target_frame_size
    // is static and takes the context as a pointer that may be null.
    return frame ? vynlib_send_context::target_frame_size(context_of(instance), *frame) : 0;
}

VYN_EXPORT int64_t VYNlib_send_get_target_bit_rate(VYNlib_send_instance_t instance,
                                                   const VYNlib_video_frame_v2_t* frame) {
    // Works like the frame size call: the instance is optional, the frame is not. The result is 64
    // bits wide, unlike the int of the frame size.
    return frame ? vynlib_send_context::target_bit_rate(context_of(instance), *frame) : 0;
}

}  // extern "C"
