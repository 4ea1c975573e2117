#pragma once
// The receiver calls of frame sync, av-sync and genlock made on a receiver
// handle of the C interface.
#include "recv/sync/receiver_calls.h"

namespace vyn::reference::recv {

// The calls on a receiver handle of the C interface.
class handle_calls final : public receiver_calls {
public:
    explicit handle_calls(VYNlib_recv_instance_t receiver) : receiver_(receiver) {}
    int capture_v2(VYNlib_video_frame_v2_t* video, VYNlib_audio_frame_v2_t* audio, std::uint32_t wait_ms) override {
        return VYNlib_recv_capture_v2(receiver_, video, audio, nullptr, wait_ms);
    }
    int capture_v3(VYNlib_video_frame_v2_t* video, VYNlib_audio_frame_v3_t* audio, std::uint32_t wait_ms) override {
        return VYNlib_recv_capture_v3(receiver_, video, audio, nullptr, wait_ms);
    }
    void free_video(const VYNlib_video_frame_v2_t* frame) override { VYNlib_recv_free_video_v2(receiver_, frame); }
    void free_audio_v2(const VYNlib_audio_frame_v2_t* frame) override { VYNlib_recv_free_audio_v2(receiver_, frame); }
    void free_audio_v3(const VYNlib_audio_frame_v3_t* frame) override { VYNlib_recv_free_audio_v3(receiver_, frame); }
    VYNlib_recv_instance_t handle() const { return receiver_; }

private:
    VYNlib_recv_instance_t receiver_;
};

}  // namespace vyn::reference::recv
