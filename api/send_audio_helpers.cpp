// Interleaved audio sent through a sender: converted to planar float in a
// buffer that each thread keeps, so that a steady stream allocates nothing.
#include <vector>

#include "core/audio/record_conversions.h"
#include "vyn.h"

namespace {

template <class Interleaved>
void send_interleaved(VYNlib_send_instance_t instance, const Interleaved* frame) {
    if (!instance || !frame) return;
    thread_local std::vector<float> planar;
    VYNlib_audio_frame_v2_t out;
    if (vyn::audio::to_planar_in(*frame, planar, out)) VYNlib_send_send_audio_v2(instance, &out);
}

}  // namespace

extern "C" {

VYN_EXPORT void VYNlib_util_send_send_audio_interleaved_16s(VYNlib_send_instance_t instance,
                                                             const VYNlib_audio_frame_interleaved_16s_t* frame) {
    send_interleaved(instance, frame);
}

VYN_EXPORT void VYNlib_util_send_send_audio_interleaved_32s(VYNlib_send_instance_t instance,
                                                             const VYNlib_audio_frame_interleaved_32s_t* frame) {
    send_interleaved(instance, frame);
}

VYN_EXPORT void VYNlib_util_send_send_audio_interleaved_32f(VYNlib_send_instance_t instance,
                                                             const VYNlib_audio_frame_interleaved_32f_t* frame) {
    send_interleaved(instance, frame);
}

}  // extern "C"
