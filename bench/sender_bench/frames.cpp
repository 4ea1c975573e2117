/*
 * Builds the messages that the benchmarks hand to the server. The constructor sets up the
 * full-size compressor and codes the small still; after that next_full repaints part of a picture
 * kept between calls and codes it straight into a pooled message, while proxy wraps the stored
 * still in a new message. Both get their header, key frame flag and time from write_typed. Calls
 * change the picture, frame counter and compressor without a lock, so they must not overlap, and
 * either may return null.
 */
#include "frames.h"

#include <cstring>

#include "codecs/framework/fourcc.h"
#include "core/protocol/typed_headers.h"

namespace sender_bench {
namespace C = Processing::VYN::Codecs;
namespace P = vyn::protocol;

namespace {

constexpr int width = 1920, height = 1080;

// Odd bytes are luma from 40 to 199, even bytes chroma from 96 to 159. In row 0 with shift 0, byte
// 1 gives 40 and byte 3 gives 40 + 7 = 47.
std::vector<std::uint8_t> picture(int w, int h, std::uint32_t shift) {
    std::vector<std::uint8_t> p(std::size_t(w) * 2 * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 2; ++x)
            p[std::size_t(y) * w * 2 + x] =
                std::uint8_t(x % 2 ? 40 + ((x / 2 + y + shift) * 7 % 160) : 96 + ((x + 3 * y) / 64 % 64));
    return p;
}

void write_typed(vyn::reference::stream_buffer* m, int w, int h, int stream) {
    P::video_header t;
    t.fourcc = C::fourcc::TQC2;
    t.width = w;
    t.height = h;
    t.frame_rate_n = 60;
    t.frame_rate_d = 1;
    t.aspect_ratio = 16.0f / 9;
    t.stream = stream;
    // The 7 has to agree with the one given to video_typed_size where the messages are made, since
    // that call sizes the header written here.
    P::write_video_header(t, 7, m->type_header(), m->type_header_size());
    *m->flag(vyn::reference::keyframe) = 1;
    *m->time_field() = {1, 60};
}

}  // namespace

frame_source::frame_source() : picture_(picture(width, height, 0)) {
    full_.configure(C::video_compressor::input_uyvy, false, width, height, 60, 1, 0, C::fourcc::TQC2, 2, nullptr);
    C::video_compressor proxy;
    proxy.configure(C::video_compressor::input_uyvy, false, 640, 360, 60, 1, 0, C::fourcc::TQC2, 2, nullptr);
    const auto small = picture(640, 360, 0);
    proxy_bits_.resize(small.size() * 2);
    // The buffer starts at twice the raw size and is then cut to the coded length; a negative
    // result is clamped to 0, leaving it empty.
    proxy_bits_.resize(std::size_t(std::max(0, proxy.encode(small.data(), 640 * 2, nullptr, 0, 0, proxy_bits_.data(),
                                                            proxy_bits_.size()))));
}

vyn::reference::stream_buffer* frame_source::next_full() {
    // A band of the picture changes each frame, as a moving picture would.
    const int band = int(frame_++ % 27) * 40;
    // frame_ has already been raised here, so the first call writes 1. The 64 bytes are the
    // leftmost 32 pixels of each row.
    for (int y = band; y < band + 40; ++y) std::memset(picture_.data() + std::size_t(y) * width * 2, frame_ & 0xff, 64);
    const std::size_t capacity = picture_.size();
    auto* m = vyn::reference::stream_buffer::make_pooled(0, 7, P::video_typed_size(7, 0), std::uint32_t(capacity),
                                                         pool_);
    if (!m) return nullptr;
    // The payload is first opened to the whole raw size, 4147200 bytes, to give the coder room,
    // and cut to the coded length afterwards. If coding fails, the message is released here and
    // the caller has nothing to free.
    std::uint8_t* out = m->set_payload_size(capacity);
    const int n = out ? full_.encode(picture_.data(), width * 2, nullptr, 0, 0, out, capacity) : 0;
    if (n <= 0) {
        m->release();
        return nullptr;
    }
    m->set_payload_size(std::size_t(n));
    last_size_ = std::size_t(n);
    write_typed(m, width, height, 1);
    return m;
}

vyn::reference::stream_buffer* frame_source::proxy() {
    // The piece points at proxy_bits_, so this object has to outlive every message made here.
    const vyn::reference::payload_piece piece{proxy_bits_.data(), std::uint32_t(proxy_bits_.size())};
    auto* m = vyn::reference::stream_buffer::make_scatter(0, 7, P::video_typed_size(7, 0), &piece, 1);
    if (m) write_typed(m, 640, 360, 0);
    return m;
}

}  // namespace sender_bench
