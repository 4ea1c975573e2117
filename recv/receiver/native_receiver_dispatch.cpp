// Every received message reaches the native receiver here: the transport
// that carried it and the stream formats are published, then the message
// goes to the receive queues.
#include <cstdio>

#include "codecs/framework/fourcc.h"
#include "core/messages/stream_buffer.h"
#include "core/protocol/typed_headers.h"
#include "recv/receiver/native_receiver.h"
#include "recv/video_stage/video_typed_header.h"

namespace vyn::reference::recv {

namespace C = Processing::VYN::Codecs;

// An unlisted mode gives an empty string rather than null, because on_message puts the result
// straight into a published name and value pair.
const char* receive_mode_text(int mode) {
    switch (mode) {
        case receive_single_tcp: return "single-tcp";
        case receive_udp_unicast: return "udp-unicast";
        case receive_udp_multicast: return "udp-multicast";
        case receive_multi_tcp: return "multi-tcp";
        case receive_quic: return "rudp";
        default: return "";
    }
}

// Plain and protected forms of a codec share one name, so a change between them alters the stored
// fourcc but not the published text.
const char* audio_codec_name(std::uint32_t fourcc) {
    switch (fourcc) {
        case VYNlib_fourcc_AAC: case VYNlib_fourcc_AAC_protected: return "aac";
        case VYNlib_fourcc_Opus: case VYNlib_fourcc_Opus_protected: return "opus";
        case VYNlib_FOURCC('f', 'o', 'w', 't'): case VYNlib_FOURCC('s', 'o', 'w', 't'): return "pcm";
        default: return "";
    }
}

// The second value is published as video-has-alpha. A marked fourcc is unmarked before the switch,
// so both forms report alike; H264 and A264 both give "h264" and differ only in the flag.
std::pair<const char*, bool> video_codec_name(std::uint32_t fourcc) {
    const std::uint32_t f = C::is_marked_fourcc(fourcc) ? C::unmarked_fourcc(fourcc) : fourcc;
    switch (f) {
        case VYNlib_fourcc_TQC0: return {"tqc0", false};
        case VYNlib_fourcc_TQC2: return {"tqc2", false};
        case VYNlib_fourcc_TQC7: return {"tqc7", true};
        case VYNlib_fourcc_H264: return {"h264", false};
        case VYNlib_fourcc_A264: return {"h264", true};
        case VYNlib_fourcc_HEVC: return {"h265", false};
        case VYNlib_fourcc_AEVC: return {"h265", true};
        default: return {"", false};
    }
}

// A null message carries no stream, so it skips all publishing: it is passed on to the queues and
// the outgoing side is flushed.
void native_receiver::on_message(stream_buffer* message, int mode) {
    if (message == nullptr) {
        queues_->queue_input(nullptr);
        flush_outgoing();
        return;
    }
    const std::uint16_t type = message->type();
    const bool stream = type == message_video || type == message_audio;
    // The exchange comes last in the condition, so only a stream message over single TCP sets the
    // flag, and of two threads arriving together just one logs.
    if (stream && mode == receive_single_tcp && !single_tcp_logged_.exchange(true))
        log_info("%s receiving via single-TCP", source_name_.c_str());
    // The mode is published only when it differs from the one stored for this message type.
    // reset_status clears the map, so the first message after a lost connection publishes again
    // even if the transport is the same.
    if (stream && !is_routed()) {
        std::lock_guard<std::mutex> hold(receive_mode_lock_);
        auto it = receive_modes_.find(type);
        if (it == receive_modes_.end() || it->second != mode) {
            receive_modes_[type] = mode;
            publish({{type == message_video ? "video-receive-mode" : "audio-receive-mode", receive_mode_text(mode)}});
        }
    }
    if (stream) retire_other_transports(type == message_video, mode);
    if (stream && !is_routed()) publish_formats(*message);
    // The message is handed over last: the steps above still read it, and nothing here touches the
    // pointer afterwards.
    queues_->queue_input(message);
}

// The first transport that delivers a stream closes that stream's others.
// This runs on a transport's thread: the lock is only tried (its holders
// destroy transport receivers), and the receivers are destroyed by the
// reconnect thread, since two transport threads must never join each other.
void native_receiver::retire_other_transports(bool video, int mode) {
    // A failed try loses nothing lasting, since the next audio or video message comes through here
    // again.
    std::unique_lock<std::mutex> hold(transport_lock_, std::try_to_lock);
    if (!hold.owns_lock()) return;
    bool moved = false;
    auto retire = [&](stream_slot& slot, int slot_mode) {
        // An empty slot is passed over, so once the other transports are gone moved stays false
        // and the reconnect thread is not woken for every message.
        if (slot_mode == mode || slot.receiver == nullptr) return;
        retired_.push_back(std::move(slot.receiver));
        moved = true;
    };
    // Video arriving by receive_quic retires multicast, unicast and multi-TCP. Single TCP matches
    // none of these four modes, so a stream arriving that way retires them all.
    retire(video ? video_multicast_rx_ : audio_multicast_rx_, receive_udp_multicast);
    retire(video ? video_unicast_ : audio_unicast_, receive_udp_unicast);
    retire(video ? video_multi_tcp_ : audio_multi_tcp_, receive_multi_tcp);
    retire(video ? video_quic_ : audio_quic_, receive_quic);
    hold.unlock();
    if (!moved) return;
    {
        // The flag is set under the mutex the reconnect thread waits with. Set outside it, the
        // wake could fall between that thread's test and its sleep, and the retired receivers
        // would stay until something else woke it.
        std::lock_guard<std::mutex> wake(outgoing_lock_);
        outgoing_wake_ = true;
    }
    outgoing_ready_.notify_all();
}

void native_receiver::destroy_retired() {
    discard_list gone;
    {
        // The swap keeps the locked part short: the receivers are destroyed when gone leaves
        // scope, after the lock is released, so dispatching threads can still take it meanwhile.
        std::lock_guard<std::mutex> hold(transport_lock_);
        gone.swap(retired_);
    }
}

void native_receiver::publish_formats(const stream_buffer& message) {
    if (message.type() == message_audio) {
        const auto h = protocol::read_audio_header(message.type_header(), message.type_header_size(), message.version());
        if (!h) return;
        {
            // Most messages repeat the known format, so they compare under a shared lock. That
            // lock must end before the exclusive one is taken, as a shared_mutex cannot be
            // upgraded in place.
            std::shared_lock<std::shared_mutex> hold(audio_format_lock_);
            if (audio_format_.announced && audio_format_.fourcc == h->fourcc && audio_format_.channels == h->channels &&
                audio_format_.rate == h->sample_rate)
                return;
        }
        std::unique_lock<std::shared_mutex> hold(audio_format_lock_);
        audio_format_ = {true, h->fourcc, h->channels, h->sample_rate};
        publish({{"audio-present", "true"},
                 {"audio-channels", std::to_string(h->channels)},
                 {"audio-sample-rate", std::to_string(h->sample_rate)},
                 {"audio-codec", audio_codec_name(h->fourcc)}});
        return;
    }
    const auto h = read_video_typed_header(message.type_header(), message.type_header_size(), message.version());
    if (!h) return;
    // Formats 1 and 2 count the header's height double, so 540 is stored and published as 1080.
    // Any other nonzero format keeps its height but is still reported as interlaced.
    const std::int32_t height = h->frame_format == 1 || h->frame_format == 2 ? h->height * 2 : h->height;
    const bool progressive = h->frame_format == 0;
    color_info color;
    // The mask drops the top bit of the version, so 0x8003 counts as 3. A failed parse is reset so
    // that nothing half read is compared or published.
    if ((message.version() & 0x7FFF) >= 3 && h->metadata != nullptr && h->metadata[0] != 0 &&
        !color.parse(h->metadata, "vyn_metadata_group"))
        color.reset();
    {
        std::shared_lock<std::shared_mutex> hold(video_format_lock_);
        const auto& v = video_format_;
        if (v.announced && v.fourcc == h->fourcc && v.width == h->width && v.height == height &&
            v.rate_n == h->frame_rate_n && v.rate_d == h->frame_rate_d && v.progressive == progressive &&
            v.color.equals(color))
            return;
    }
    std::unique_lock<std::shared_mutex> hold(video_format_lock_);
    video_format_.announced = true;
    video_format_.fourcc = h->fourcc;
    video_format_.width = h->width;
    video_format_.height = height;
    video_format_.rate_n = h->frame_rate_n;
    video_format_.rate_d = h->frame_rate_d;
    video_format_.progressive = progressive;
    video_format_.color = color;
    char resolution[32], rate[32];
    // Two 32-bit numbers take at most 11 characters each, so with the separator and the terminator
    // 24 of the 32 bytes are enough.
    std::snprintf(resolution, sizeof resolution, "%dx%d", h->width, height);
    std::snprintf(rate, sizeof rate, "%d/%d", h->frame_rate_n, h->frame_rate_d);
    const auto codec = video_codec_name(h->fourcc);
    publish({{"video-present", "true"},
             {"video-resolution", resolution},
             {"video-frame-rate", rate},
             {"video-frame-type", progressive ? "progressive" : "interlaced"},
             {"video-color-primaries", color_info::primaries_name(color.primaries(), true)},
             {"video-transfer-function", color_info::transfer_name(color.transfer(), true)},
             {"video-matrix-coefficients", color_info::matrix_name(color.matrix(), true)},
             {"video-codec", codec.first},
             {"video-has-alpha", codec.second ? "true" : "false"}});
}

}  // namespace vyn::reference::recv
