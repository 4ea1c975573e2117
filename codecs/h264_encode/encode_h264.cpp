/*
 * Encodes uncompressed frames to H.264 and hands them out as packets in the order they were
 * encoded. `prepare` pushes a frame's sample onto `queue_`, `process` pops the front one, and both
 * end by announcing the new front. The announced format has to come back as `destination`, because
 * its `data_size` is checked against the packet and its `timestamp` becomes the packet's times.
 * `queue_mutex_` guards `queue_` and `spare_`, between which the samples circulate so that their
 * storage is reused.
 */
#include "codecs/h264_encode/encode_h264.h"

#include "codecs/h264_encode/h264_compress_settings.h"
#include "codecs/h264_encode/h264_encoder_input.h"
#include "core/diag/log_printf.h"
#include "core/time/clocks.h"

#include <cstring>

namespace Processing::VYN::Codecs::details::video_codec_impl {
namespace {

constexpr const char* tag = "VTMP4";
constexpr uint8_t start_code[4] = {0, 0, 0, 1};

uint32_t load_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Calls `unit` for each length-prefixed unit that lies wholly inside the
// sample; the walk ends at a length that would run past it.
template <class F>
void walk_units(const std::vector<uint8_t>& units, F&& unit) {
    size_t at = 0;
    // `at` never passes the end, since a length is checked before it is added, so this unsigned
    // subtraction cannot wrap.
    while (units.size() - at > 4) {
        const uint64_t length = load_be32(units.data() + at);
        if (length > units.size() - at - 4) break;
        unit(units.data() + at + 4, size_t(length));
        at += 4 + size_t(length);
    }
}

}  // namespace

encode_h264::encode_h264(const video_format& in) {
    header_template_.header_size = int32_t(compressed_packet_header_size);
    header_template_.fourcc = fourcc::H264;
    // Each early return leaves `unusable` at 1; it drops to 0 once the layout, the platform and
    // the metadata have all passed.
    if (!h264_encoder_takes(in.fourcc) || !vyn::platform::h264_encoding_available()) return;
    const h264_compress_settings s = parse_h264_compress_settings(in.metadata, settings_);
    if (!s.found || s.output_fourcc == 0) return;
    output_fourcc_ = s.output_fourcc;
    unusable = 0;
}

bool encode_h264::prepare(video_format& out, const video_format& in, const uint8_t* data,
                          int64_t size) {
    const bool ok = encode_frame(in, data, size);
    // Runs even when the frame was refused, so `out` still describes a packet left from earlier
    // frames.
    describe_next_packet(out);
    return ok;
}

bool encode_h264::process(video_format& out, const video_format& destination, uint8_t* buffer,
                          int64_t capacity) {
    const bool ok = deliver_packet(destination, buffer, capacity);
    describe_next_packet(out);
    return ok;
}

bool encode_h264::open_session(const video_format& in) {
    width_ = in.width;
    height_ = in.height;
    input_fourcc_ = in.fourcc;
    interlaced_ = in.frame_format != 0;
    aspect_ratio_ = in.aspect_ratio;
    frame_rate_n_ = in.frame_rate_n;
    frame_rate_d_ = in.frame_rate_d;
    vyn::platform::h264_encoder_config c;
    c.width = in.width;
    c.height = in.height;
    c.frame_rate_n = in.frame_rate_n;
    c.frame_rate_d = in.frame_rate_d;
    return encoder_.open(c);
}

bool encode_h264::encode_frame(const video_format& in, const uint8_t* data, int64_t size) {
    if (!h264_encoder_takes(in.fourcc)) return false;
    const bool keyframe = parse_h264_compress_settings(in.metadata, settings_).keyframe;
    // The first accepted frame opens the session, as the stored size and FourCC start at 0. Later,
    // a change in one of these three opens it again; a new frame rate, aspect ratio or frame
    // format alone does not.
    if (in.width != width_ || in.height != height_ || in.fourcc != input_fourcc_) {
        if (!open_session(in)) log_printf(tag, "Could not make an H.264 session for %dx%d", in.width, in.height);
    }
    // Size 0 carries no picture here: there is no platform buffer object to stand for one.
    vyn::platform::nv12_picture picture;
    if (size <= 0 || !h264_input_to_nv12(in.fourcc, data, size, in.width, in.height, nv12_, picture))
        return false;
    if (keyframe) {
        uint64_t none = 0;
        // 0 means no request is pending, so the exchange succeeds for the first request and keeps
        // its time. With requests on frames 10 and 12 and no keyframe written in between, the wait
        // is measured from frame 10.
        if (keyframe_requested_at_.compare_exchange_strong(none, uint64_t(now_ticks())))
            log_printf(tag, "******* Requested a keyframe *******");
    }
    // Counts the frames that reach the encoder, so a frame refused above uses up no number.
    const int64_t pts = int64_t(frame_counter_++);
    vyn::platform::h264_sample sample;
    {
        // The lock is held just to take a spare sample and is released before the encode, so
        // `process` need not wait for the encoder.
        std::lock_guard<std::mutex> hold(queue_mutex_);
        if (!spare_.empty()) {
            sample = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    bool produced = false;
    if (!encoder_.encode(picture, pts, keyframe, sample, produced)) {
        log_printf(tag, "Compressed error: %d", -1);
        return false;
    }
    // The encoder can accept a picture without giving a sample; the unused one then goes back to
    // `spare_`.
    if (produced) {
        std::lock_guard<std::mutex> hold(queue_mutex_);
        queue_.push_back({std::move(sample), in.timecode});
        // A long queue is reported but not cut: from the third waiting sample on, each push logs a
        // line and nothing is dropped.
        if (queue_.size() >= 3)
            log_printf(tag, "****Yo the JX encode receive frame Q is strugglin %d items!****",
                       int(queue_.size()));
    } else {
        std::lock_guard<std::mutex> hold(queue_mutex_);
        spare_.push_back(std::move(sample));
    }
    return true;
}

int64_t encode_h264::packet_size(const vyn::platform::h264_sample& sample) const {
    // The four-byte lengths in `units` are replaced by four-byte start codes, so the size carries
    // over unchanged. 1000 bytes of units give 44 + 1000 = 1044; on a keyframe, parameter sets of
    // 20 and 4 bytes add 24 and 8, giving 1076.
    int64_t bytes = compressed_packet_header_size + int64_t(sample.units.size());
    if (sample.keyframe)
        for (const auto& set : encoder_.parameter_sets()) bytes += 4 + int64_t(set.size());
    return bytes;
}

void encode_h264::describe_next_packet(video_format& out) {
    std::lock_guard<std::mutex> hold(queue_mutex_);
    // An all-zero format tells the caller that no packet is waiting.
    if (queue_.empty()) {
        out = video_format::empty();
        return;
    }
    const queued& q = queue_.front();
    out.size = sizeof(video_format);
    out.data_size = uint32_t(packet_size(q.sample));
    out.fourcc = output_fourcc_;
    out.width = width_;
    out.height = height_;
    out.has_alpha = false;
    out.frame_format = interlaced_ ? frame_interleaved : frame_progressive;
    out.frame_rate_n = frame_rate_n_;
    out.frame_rate_d = frame_rate_d_;
    out.aspect_ratio = aspect_ratio_;
    // Both times are the input frame's timecode; the input's own timestamp is not carried over.
    out.timecode = q.reference;
    out.timestamp = q.reference;
}

bool encode_h264::deliver_packet(const video_format& destination, uint8_t* buffer,
                                 int64_t capacity) {
    queued q;
    {
        std::lock_guard<std::mutex> hold(queue_mutex_);
        if (queue_.empty()) return false;
        // The sample leaves the queue before the size check, so a packet that does not fit is gone
        // and the next call gets the following one. Moving it out also lets the copy run without
        // the lock.
        q = std::move(queue_.front());
        queue_.pop_front();
    }
    // Capacity must cover the announced size, and that size must cover the packet as it is now, so
    // the write stays inside the buffer. With a packet of 1044, a `data_size` of 1044 and a
    // capacity of 1000 fail. A `data_size` of 1100 with enough capacity passes, but logs the
    // shortfall.
    const bool fits = buffer != nullptr && capacity >= int64_t(destination.data_size) &&
                      int64_t(destination.data_size) >= packet_size(q.sample);
    if (fits && write_packet(buffer, q.sample, destination) != int64_t(destination.data_size))
        log_printf(tag, "Didn't completely fill compressed receive buffer");
    std::lock_guard<std::mutex> hold(queue_mutex_);
    spare_.push_back(std::move(q.sample));
    return fits;
}

int64_t encode_h264::write_packet(uint8_t* buffer, const vyn::platform::h264_sample& sample,
                                  const video_format& destination) {
    // Works on a copy, so the keyframe flag set below does not stick to later packets.
    compressed_packet_header h = header_template_;
    h.pts = destination.timestamp;
    h.dts = destination.timestamp;
    uint8_t* p = buffer + compressed_packet_header_size;
    auto put = [&p](const uint8_t* unit, size_t length) {
        std::memcpy(p, start_code, 4);
        if (length) std::memcpy(p + 4, unit, length);
        p += 4 + length;
    };
    if (sample.keyframe) {
        // The first keyframe written after a request ends the timing, and the exchange to 0 lets
        // the next request be timed.
        if (const uint64_t asked = keyframe_requested_at_.exchange(0)) {
            const int64_t elapsed = now_ticks() - int64_t(asked);
            // Multiplying before dividing keeps the milliseconds: at 10,000,000 ticks a second,
            // 150,000 ticks give 15, where dividing first would give 0.
            log_printf(tag, "Gots that sweet keyframe action in %d ms!",
                       int(elapsed * 1000 / ticks_per_second()));
        }
        h.flags |= 1u;
        // The parameter sets go in front of the slices so that a decoder can start at this packet.
        for (const auto& set : encoder_.parameter_sets()) put(set.data(), set.size());
    }
    walk_units(sample.units, put);
    // The header is written last because its payload size is known only now; it leaves out the
    // header's own bytes, so 1044 written bytes give 1000.
    h.payload_size = uint32_t(p - buffer - compressed_packet_header_size);
    write_compressed_packet_header(h, buffer);
    return p - buffer;
}

}  // namespace Processing::VYN::Codecs::details::video_codec_impl
