#pragma once
// A receiver that connects by address and reads the receive modes of its
// first video and audio frames; header-only, for tests that link the
// receiver.
#include <chrono>
#include <functional>
#include <string>

#include "recv/receiver/receiver_context.h"
#include "recv/receiver/receiver_wrapper.h"

namespace vyn::test {

struct receive_modes {
    std::string video, audio;
};

// Connects to `url` with the receiver JSON `json` and waits up to 20 s for
// a video and an audio frame. `while_receiving`, when given, runs once both
// came, with the receiver and its streams still open.
inline receive_modes first_frames(const std::string& url, const std::string& json, const std::string& receiver_name,
                                  const std::function<void()>& while_receiving = {}) {
    using vyn::reference::recv::receiver_wrapper;
    vyn::reference::recv::wrapper_options o;
    o.receiver_name = receiver_name.c_str();
    o.json = json.c_str();
    o.passthrough_level = 1;
    o.output_unrestricted = true;
    VYNlib_source_t source;
    source.url = url.c_str();
    receiver_wrapper r(&source, o);
    receive_modes m;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((m.video.empty() || m.audio.empty()) && std::chrono::steady_clock::now() < end) {
        VYNlib_video_frame_v2_t v;
        VYNlib_audio_frame_v3_t a;
        const int k = r.capture_v3(&v, &a, nullptr, 200);
        if (k == 1) {
            if (m.video.empty()) m.video = r.status_value("video-receive-mode");
            r.context().video_allocator.free_video_v2(&v);
        } else if (k == 2) {
            if (m.audio.empty()) m.audio = r.status_value("audio-receive-mode");
            r.context().audio_allocator.free_audio_v3(&a);
        }
    }
    if (while_receiving && !m.video.empty() && !m.audio.empty()) while_receiving();
    return m;
}

}  // namespace vyn::test
