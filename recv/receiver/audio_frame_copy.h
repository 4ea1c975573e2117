#pragma once
// The planar-float audio frame as the version-2 record carries it.
#include "vyn.h"

namespace vyn::reference::recv {

inline void copy_audio_v3_to_v2(const VYNlib_audio_frame_v3_t& from, VYNlib_audio_frame_v2_t* to) {
    to->sample_rate = from.sample_rate;
    to->channel_count = from.channel_count;
    to->sample_count = from.sample_count;
    to->timecode = from.timecode;
    to->data = reinterpret_cast<float*>(from.data);
    to->channel_stride = from.channel_stride;
    to->metadata = from.metadata;
    to->timestamp = from.timestamp;
}

}  // namespace vyn::reference::recv
