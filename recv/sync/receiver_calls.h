#pragma once
// The receiver calls that frame sync, av-sync and genlock make, behind an
// interface so that tests can feed them frames of their own.
#include <cstdint>

#include "vyn.h"

namespace vyn::reference::recv {

class receiver_calls {
public:
    virtual ~receiver_calls() = default;
    virtual int capture_v2(VYNlib_video_frame_v2_t* video, VYNlib_audio_frame_v2_t* audio, std::uint32_t wait_ms) = 0;
    virtual int capture_v3(VYNlib_video_frame_v2_t* video, VYNlib_audio_frame_v3_t* audio, std::uint32_t wait_ms) = 0;
    virtual void free_video(const VYNlib_video_frame_v2_t* frame) = 0;
    virtual void free_audio_v2(const VYNlib_audio_frame_v2_t* frame) = 0;
    virtual void free_audio_v3(const VYNlib_audio_frame_v3_t* frame) = 0;
};

}  // namespace vyn::reference::recv
