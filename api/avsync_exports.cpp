// Av-sync exports: one synchroniser over a receiver handle each.
#include <new>

#include "api/recv_handle_calls.h"
#include "core/logging/create_refusal.h"
#include "recv/sync/av_sync.h"
#include "vyn.h"

using vyn::reference::recv::av_sync;
using vyn::reference::recv::handle_calls;

namespace {

// Members are built in the order they are declared, so calls is ready when sync's constructor
// receives it, and it is destroyed after sync. Swapping the two declarations would hand sync an
// object that does not exist yet.
struct avsync_instance {
    explicit avsync_instance(VYNlib_recv_instance_t receiver) : calls(receiver), sync(calls, system_ticks()) {}
    handle_calls calls;
    av_sync sync;
};

avsync_instance* as_avsync(VYNlib_avsync_instance_t p) { return static_cast<avsync_instance*>(p); }

}  // namespace

extern "C" {

VYN_EXPORT VYNlib_avsync_instance_t VYNlib_avsync_create(VYNlib_recv_instance_t receiver) {
    if (receiver == nullptr) {
        Processing::VYN::Config::say_create_refused("VYNlib_avsync_create", "no receiver handle");
        return nullptr;
    }
    // The nothrow form turns a failed allocation into a null handle; unlike the null receiver
    // above, that case logs no message here.
    return new (std::nothrow) avsync_instance(receiver);
}

VYN_EXPORT void VYNlib_avsync_destroy(VYNlib_avsync_instance_t instance) { delete as_avsync(instance); }

VYN_EXPORT int VYNlib_avsync_synchronize(VYNlib_avsync_instance_t instance, const VYNlib_video_frame_v2_t* video_frame,
                                         VYNlib_audio_frame_v3_t* audio_frame) {
    // Only the audio frame is checked, because it is dereferenced below; a null video_frame is
    // passed on to synchronize as it is.
    if (instance == nullptr || audio_frame == nullptr) return av_sync::bad_arguments;
    return as_avsync(instance)->sync.synchronize(video_frame, *audio_frame);
}

VYN_EXPORT void VYNlib_avsync_free_audio(VYNlib_avsync_instance_t instance, VYNlib_audio_frame_v3_t* audio_frame) {
    // free_audio is called on the class, not on this object, so the instance only serves as a
    // guard.
    if (instance != nullptr && audio_frame != nullptr) av_sync::free_audio(*audio_frame);
}

}  // extern "C"
