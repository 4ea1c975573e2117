// Interleaved audio sent through a sender: converted to planar float in a
// buffer that each thread keeps, so that a steady stream allocates nothing.
#include <vector>

#include "core/audio/record_conversions.h"
#include "vyn.h"

namespace {

template <class Interleaved>
void send_interleaved(VYNlib_send_instance_t instance, const Interleaved* frame) {
    if (!instance || !frame) return;
    if (frame->channel_count < 0 || frame->sample_count < 0) return;
    const size_t values = size_t(frame->channel_count) * size_t(frame->sample_count);
    if (frame->sample_count > 0 && values / size_t(frame->sample_count) != size_t(frame->channel_count)) return;
    thread_local std::vector<float> planar;
    if (planar.size() < values) planar.resize(values);
    VYNlib_audio_frame_v2_t out;
    out.sample_rate = frame->sample_rate;
    out.channel_count = frame->channel_count;
    out.sample_count = frame->sample_count;
    out.timecode = frame->timecode;
    out.data = planar.data();
    out.channel_stride = 4 * frame->sample_count;
    out.metadata = nullptr;
    out.timestamp = 0;
    vyn::audio::from_interleaved(*frame, out);
    VYNlib_send_send_audio_v2(instance, &out);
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
