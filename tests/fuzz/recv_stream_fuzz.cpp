// Feeds what a sender could send into a receiver. The input is a run of plain
// stream messages (12-byte header, typed header, payload); each is scrambled
// as a sender would, then unpacked as the receiver's reader does and handed
// to the dispatcher and queues of a live native receiver, and also straight
// to the video decode stage, the audio decode stage and the sender-metadata
// parser. Whatever the bytes, nothing may be read or written outside them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/messages/stream_buffer.h"
#include "core/settings/settings.h"
#include "recv/receiver/audio_stage.h"
#include "recv/receiver/native_receiver.h"
#include "recv/receiver/received_message.h"
#include "recv/receiver/receiver_context.h"
#include "recv/receiver/sender_metadata.h"
#include "recv/video_stage/video_stage.h"
#include "transport/scramble/stream_scrambler.h"
#include "tests/fuzz/stays_on_this_machine.h"

using namespace vyn::reference;
using namespace vyn::reference::recv;

namespace {

class stage_receiver final : public video_stage_receiver {
public:
    explicit stage_receiver(receiver_context& c) : context_(c) {}
    void allocate_video(video_frame& f) override { context_.video_allocator.allocate(&f); }
    void free_video(video_frame& f) override { context_.video_allocator.free_video_v2(&f); }
    passthrough_policy passthrough() const override { return {2, 0x9F}; }
    const Processing::VYN::Config::settings& settings() const override { return store_; }

private:
    receiver_context& context_;
    Processing::VYN::Config::settings store_{nullptr};
};

struct harness {
    receiver_context context{0, 0, 0, false, false, false};
    receiver_context passing{2, 6, 0xFF, false, false, false};
    stage_receiver stage_owner{context};
    video_stage video{stage_owner, 0, 0, false, false};
    audio_stage audio{context};
    audio_stage audio_passing{passing};
    sender_metadata metadata{8};
    // No address: it never connects, its queues and threads run.
    native_receiver receiver{"FUZZ (x)", "", false, 0, 0, false, false, true, "fuzz", nullptr, 8, context,
                             stream_selection{1, 1, 1}};
};

harness& get() {
    static harness* h = new harness();
    return *h;
}

// The message as the sender writes it, scrambled; null when its header is
// beyond what a receiver takes.
std::vector<std::uint8_t> as_sent(const std::uint8_t* bytes, const wire_header_fields& f) {
    std::size_t used = 0;
    stream_buffer* m = parse_received_message(bytes, std::size_t(f.wire_size()), used);
    if (m == nullptr) return {};
    vyn::transport::scramble_message(*m);
    std::vector<std::uint8_t> out(used);
    std::memcpy(out.data(), m->wire_header(), 12);
    if (f.type_header_size != 0) std::memcpy(out.data() + 12, m->type_header(), f.type_header_size);
    if (f.payload_size != 0) std::memcpy(out.data() + 12 + f.type_header_size, m->segment_data(0), f.payload_size);
    m->release();
    return out;
}

void drain(harness& h) {
    VYNlib_video_frame_v2_t v;
    VYNlib_audio_frame_v3_t a;
    VYNlib_metadata_frame_t m;
    for (int i = 0; i < 64; ++i) {
        const int k = h.receiver.capture_v3(&v, &a, &m, 0);
        if (k == 0) break;
        if (k == 1) h.context.video_allocator.free_video_v2(&v);
        if (k == 2) h.context.audio_allocator.free_audio_v3(&a);
        if (k == 3) delete[] m.data;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    harness& h = get();
    std::size_t at = 0;
    while (size - at >= wire_header_bytes) {
        // A plain message; its version word gets the scrambling bit from the
        // scrambler, so the input's own bit 15 is cleared first.
        std::vector<std::uint8_t> plain(data + at, data + size);
        store_le16(plain.data(), load_le16(plain.data()) & 0x7FFF);
        const auto f = wire_header_fields::read(plain.data());
        if (!received_header_acceptable(f) || f.wire_size() > plain.size()) break;
        at += std::size_t(f.wire_size());
        const std::vector<std::uint8_t> sent = as_sent(plain.data(), f);
        if (sent.empty()) continue;
        std::size_t used = 0;
        stream_buffer* m = parse_received_message(sent.data(), sent.size(), used);
        if (m == nullptr || !vyn::transport::unscramble_message(*m)) {
            if (m != nullptr) m->release();
            continue;
        }
        h.receiver.on_message(m, receive_single_tcp);
        switch (m->type()) {
            case message_video: {
                video_frame frame;
                if (h.video.decode_packet(*m, frame)) h.stage_owner.free_video(frame);
                while (h.video.decode_pending(load_le32(m->type_header()), frame)) h.stage_owner.free_video(frame);
                break;
            }
            case message_audio: {
                for (audio_stage* s : {&h.audio, &h.audio_passing}) {
                    VYNlib_audio_frame_v3_t frame;
                    if (s->decode_packet(*m, frame)) {
                        (s == &h.audio ? h.context : h.passing).audio_allocator.free_audio_v3(&frame);
                        while (s->decode_pending(frame)) (s == &h.audio ? h.context : h.passing).audio_allocator.free_audio_v3(&frame);
                    }
                }
                break;
            }
            case message_metadata: {
                VYNlib_metadata_frame_t frame;
                frame.data = nullptr;
                bool forward = false;
                if (h.metadata.handle_sender_metadata(*m, frame, false, forward)) delete[] frame.data;
                if (h.metadata.routing_changed()) h.metadata.take_routing();
                if (h.metadata.failover_changed()) h.metadata.take_failover();
                break;
            }
            default: break;
        }
        m->release();
    }
    drain(h);
    return 0;
}
