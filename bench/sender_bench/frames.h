#pragma once
// The video the benchmark sends: 1080p pictures coded by the sender's own
// compressor, and a 640x360 proxy coded once.
#include <cstdint>
#include <vector>

#include "core/memory/block_pool.h"
#include "core/messages/stream_buffer.h"
#include "send/video_compressor/video_compressor.h"

namespace sender_bench {

class frame_source {
public:
    frame_source();
    // The next full-quality message (one reference), coded from a picture
    // that moves a little each frame; null when coding failed.
    vyn::reference::stream_buffer* next_full();
    // The proxy message over the coded still (no copy, one reference).
    vyn::reference::stream_buffer* proxy();
    std::size_t full_bytes() const { return last_size_; }

private:
    Processing::VYN::Codecs::video_compressor full_;
    Processing::VYN::Plugins::Lib::memory::block_pool pool_;
    std::vector<std::uint8_t> picture_;
    std::vector<std::uint8_t> proxy_bits_;
    std::uint32_t frame_ = 0;
    std::size_t last_size_ = 0;
};

}  // namespace sender_bench
