#pragma once
// The six events the sender engine passes on to the send context that owns
// it, in slot order.
#include <cstdint>

namespace vyn::reference::send {

class sender_events {
public:
    virtual void on_metadata(const int64_t* timecode, const char* text) = 0;
    virtual void on_tally(bool on_program, bool on_preview) = 0;
    virtual void on_connection_count(uint32_t count) = 0;
    virtual void on_enabled_streams(uint32_t proxy_video, uint32_t full_video, uint32_t audio) = 0;
    virtual void on_codec_options(bool skip_block_allowed, bool short_dc_allowed) = 0;
    virtual void on_keyframe_request(uint32_t stream) = 0;

protected:
    ~sender_events() = default;
};

}  // namespace vyn::reference::send
