#pragma once
// How the server reports to the sender that owns it, and the six of those
// reports that the sender passes on to its own owner, the send context.
// Slot order is fixed: implementations and recording doubles rely on it.
#include <cstdint>
#include <string>
#include <vector>

#include <asio/ip/address_v4.hpp>

#include "core/net/interfaces.h"

namespace vyn::reference::send {

// The events a send context hears of (slots 0-5).
class callbacks {
public:
    // A receiver's element that the server does not handle itself: pointer
    // to its timecode and its NUL-terminated text.
    virtual void on_metadata(const std::int64_t* timecode, const char* text) = 0;
    virtual void on_tally(bool on_program, bool on_preview) = 0;
    virtual void on_connection_count(std::uint32_t count) = 0;
    // Connections taking proxy video, full-quality video and audio.
    virtual void on_enabled_streams(std::uint32_t proxy_video, std::uint32_t full_video, std::uint32_t audio) = 0;
    virtual void on_codec_options(bool skip_block_allowed, bool short_dc_allowed) = 0;
    // 0 proxy, 1 full quality, 2 both.
    virtual void on_keyframe_request(std::uint32_t stream) = 0;

protected:
    ~callbacks() = default;
};

// One multicast stream of a sender (proxy video, full video, audio).
struct multicast_stream_config {
    asio::ip::address_v4 address;
    std::uint32_t port = 0;
    std::uint32_t stream_id = 0;
    std::string endpoint_text;   // "a.b.c.d:port"
    std::string stream_id_text;  // decimal stream_id
};

}  // namespace vyn::reference::send
