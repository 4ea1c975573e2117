// Genlock exports: an internal receiver that takes only the reference
// source's lowest-bandwidth video, undecoded, and the pacing object on it.
#include <memory>
#include <new>

#include "api/recv_handle_calls.h"
#include "recv/sync/genlock.h"
#include "vyn.h"

using vyn::reference::recv::genlock;
using vyn::reference::recv::handle_calls;

namespace {

// Compressed passthrough of every family: reference frames are counted, never decoded.
constexpr int reference_output_format = 308;

struct genlock_instance {
    // A receiver that cannot be made does not stop construction: calls stays null and pacing is
    // built on a null pointer.
    genlock_instance(const VYNlib_source_t* source, const char* config_json) {
        VYNlib_recv_create_v3_t settings;
        settings.output_format = VYNlib_recv_output_format_t(reference_output_format);
        settings.bandwidth = VYNlib_recv_bandwidth_lowest;
        settings.allow_fields = true;
        receiver = VYNlib_recv_create_v4(&settings, config_json);
        if (receiver != nullptr) {
            VYNlib_60923545_C08E_49F0_9B56_34CCC10153D1(receiver, true, false, false);
            // With no source the receiver stays unconnected until VYNlib_genlock_connect names
            // one.
            if (source != nullptr) VYNlib_recv_connect(receiver, source);
            calls = std::make_unique<handle_calls>(receiver);
        }
        // Built in both cases, so the exports below can use pacing after testing only the handle.
        pacing = std::make_unique<genlock>(calls.get(), system_ticks());
    }
    ~genlock_instance() {
        pacing.reset();  // joins the counting thread before its receiver goes
        // Members are destroyed after this body, so calls briefly outlives the receiver it wraps;
        // its destructor must not use the handle.
        VYNlib_recv_destroy(receiver);
    }
    // A plain handle owned by this object and released only in the destructor.
    VYNlib_recv_instance_t receiver = nullptr;
    // Pacing holds a raw pointer to this object, so it must be declared before pacing and live
    // longer.
    std::unique_ptr<handle_calls> calls;
    std::unique_ptr<genlock> pacing;
};

genlock_instance* as_genlock(VYNlib_genlock_instance_t p) { return static_cast<genlock_instance*>(p); }

}  // namespace

extern "C" {

VYN_EXPORT VYNlib_genlock_instance_t VYNlib_genlock_create(const VYNlib_source_t* source, const char* json_config) {
    // Null means the allocation failed. A non-null handle does not prove that a receiver was made.
    return new (std::nothrow) genlock_instance(source, json_config);
}

VYN_EXPORT void VYNlib_genlock_destroy(VYNlib_genlock_instance_t instance) { delete as_genlock(instance); }

VYN_EXPORT void VYNlib_genlock_connect(VYNlib_genlock_instance_t instance, const VYNlib_source_t* source) {
    // The source is passed on unchecked, null included; without a receiver the call does nothing.
    if (auto* g = as_genlock(instance); g != nullptr && g->receiver != nullptr) VYNlib_recv_connect(g->receiver, source);
}

VYN_EXPORT bool VYNlib_genlock_is_active(VYNlib_genlock_instance_t instance) {
    auto* g = as_genlock(instance);
    return g != nullptr && g->pacing->is_active();
}

VYN_EXPORT bool VYNlib_genlock_wait_video(VYNlib_genlock_instance_t instance, const VYNlib_video_frame_v2_t* frame) {
    auto* g = as_genlock(instance);
    // False also covers a null handle or frame, and in those cases there is no wait.
    return g != nullptr && frame != nullptr && g->pacing->wait_video(*frame);
}

VYN_EXPORT bool VYNlib_genlock_wait_audio(VYNlib_genlock_instance_t instance, const VYNlib_audio_frame_v3_t* frame) {
    auto* g = as_genlock(instance);
    // Only the rate and the sample count are used, which together give the frame's length in time:
    // 1600 samples at 48000 a second last a thirtieth of a second. The samples are not touched.
    return g != nullptr && frame != nullptr && g->pacing->wait_audio(frame->sample_rate, frame->sample_count);
}

}  // extern "C"
