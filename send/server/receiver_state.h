#pragma once
// What a connection knows of its receiver, from the metadata it sent.
#include <cstdint>

namespace vyn::reference::send {

struct stream_route {
    bool multicast = false;
    bool unicast = false;
    std::uint16_t unicast_port = 0;
    std::uint32_t unicast_id = 0;
    bool mtcp = false;
    std::uint16_t mtcp_port = 0;
    bool quic = false;
    std::uint16_t quic_port = 0;
    std::uint32_t quic_id = 0;
};

struct receiver_state {
    int video_version = 1, audio_version = 1, metadata_version = 1;
    std::uint32_t sdk_number = 0;
    bool versions_settled = false;
    bool keyframe_pending = false;
    bool fresh_frame = false;
    bool video_on = false, audio_on = false, metadata_on = true;
    stream_route video, audio;
    bool program_tally = false, preview_tally = false;
    int quality = 1;  // 1 full, 0 proxy
    std::int64_t quality_timestamp = 0;
    bool skip_block_accepted = false, short_dc_accepted = false;
};

// A connection's share of the server's stream counters, in the server's
// counter order.
struct stream_counts {
    int proxy_video = 0, proxy_multicast = 0, full_video = 0, full_multicast = 0;
    int skip_block_refusals = 0, short_dc_refusals = 0, audio = 0, audio_multicast = 0;

    static stream_counts of(const receiver_state& s) {
        stream_counts c;
        if (s.video_on) {
            (s.quality == 1 ? c.full_video : c.proxy_video) = 1;
            if (s.video.multicast) (s.quality == 1 ? c.full_multicast : c.proxy_multicast) = 1;
            c.skip_block_refusals = s.skip_block_accepted ? 0 : 1;
            c.short_dc_refusals = s.short_dc_accepted ? 0 : 1;
        }
        if (s.audio_on) {
            c.audio = 1;
            c.audio_multicast = s.audio.multicast ? 1 : 0;
        }
        return c;
    }
    stream_counts minus(const stream_counts& o) const {
        return {proxy_video - o.proxy_video,       proxy_multicast - o.proxy_multicast,
                full_video - o.full_video,         full_multicast - o.full_multicast,
                skip_block_refusals - o.skip_block_refusals, short_dc_refusals - o.short_dc_refusals,
                audio - o.audio,                   audio_multicast - o.audio_multicast};
    }
    bool any() const {
        return proxy_video || proxy_multicast || full_video || full_multicast || skip_block_refusals ||
               short_dc_refusals || audio || audio_multicast;
    }
};

}  // namespace vyn::reference::send
