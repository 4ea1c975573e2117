/*
 * Builds messages to send and takes apart what arrives. pattern() makes repeatable payloads,
 * video_over() and audio_message() wrap payloads in finished headers, and pack_of places messages
 * in slots. On the receiving side collecting_destination stores whole messages as bytes, and
 * parse_message() turns such bytes into a typed part and a payload to compare with the original.
 */
#pragma once
// Stream messages for the sender tests, and a destination that collects
// what a receiving transport delivers.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "codecs/framework/fourcc.h"
#include "core/messages/buffer_pack.h"
#include "core/protocol/typed_headers.h"
#include "support/raw_receiver.h"
#include "support/sender_server_fixture.h"
#include "transport/common/handoff.h"

namespace vyn::test {

// The same n and seed give the same bytes, so a test can rebuild what it expects. With seed 0,
// index 1 gives 40503 >> 7 = 316, cut to 60 in a byte.
inline std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t((seed * 2654435761u + i * 40503u) >> 7);
    return v;
}

// A current video keyframe over the given memory (no copy), one piece each.
inline message_ptr video_over(std::initializer_list<const std::vector<std::uint8_t>*> pieces, int stream = 1,
                              std::uint32_t code = Processing::VYN::Codecs::fourcc::TQC2, const char* text = "<x/>") {
    std::vector<reference::payload_piece> list;
    // These pointers lead into the caller's vectors, which have to outlive the message.
    for (const auto* p : pieces) list.push_back({p->data(), std::uint32_t(p->size())});
    const std::uint32_t typed = protocol::video_typed_size(7, std::strlen(text));
    message_ptr m(reference::stream_buffer::make_scatter(0, 7, typed, list.data(), list.size()));
    protocol::video_header h;
    h.fourcc = code;
    h.width = stream ? 1920 : 640;
    h.height = stream ? 1080 : 360;
    h.frame_rate_n = 50;
    h.frame_rate_d = 1;
    h.stream = stream;
    h.metadata = text;
    protocol::write_video_header(h, 7, m->type_header(), typed);
    *m->flag(reference::keyframe) = 1;
    *m->time_field() = {1, 50};
    return m;
}

inline message_ptr audio_message(const std::vector<std::uint8_t>& payload) {
    message_ptr m(reference::stream_buffer::make(1, 5, protocol::audio_typed_size(5, 0),
                                                 std::uint32_t(payload.size()), 0));
    protocol::audio_header h{0x74776f66, 480, 2, 48000, 1, 2, ""};
    protocol::write_audio_header(h, 5, m->type_header(), m->type_header_size());
    // Unlike video_over this copies, so the payload vector may go away afterwards.
    std::memcpy(m->set_payload_size(payload.size()), payload.data(), payload.size());
    *m->flag(reference::keyframe) = 1;
    *m->time_field() = {480, 48000};
    return m;
}

// A pack over messages the test keeps.
struct pack_of : reference::buffer_pack {
    pack_of(std::uint16_t k, reference::stream_buffer* full, reference::stream_buffer* proxy = nullptr) {
        reset(k, false);
        slots[0] = full;
        slots[2] = proxy;
    }
};

// Collects whole messages from a receiving transport.
struct collecting_destination : VYN_multicast::handoff::buffer_destination {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<std::uint8_t>> messages;
    // Filled without the lock, so start, write and end must come from one thread; end() adds a
    // copy to messages under the lock.
    std::vector<std::uint8_t> current;
    std::size_t total = 0;
    bool start(std::size_t n) override {
        current.clear();
        total = n;
        return n >= 12;
    }
    std::size_t write(const std::uint8_t* d, std::size_t n) override {
        // Takes no more than start() announced: with total 100 and 90 held, an offer of 20 yields
        // 10.
        n = std::min(n, total - current.size());
        current.insert(current.end(), d, d + n);
        return n;
    }
    void end() override {
        std::lock_guard<std::mutex> l(lock);
        messages.push_back(current);
        changed.notify_all();
    }
    // The count runs from construction, so ask for the total number expected, not the number of
    // new ones.
    bool wait_for(std::size_t n, std::chrono::milliseconds t = std::chrono::milliseconds(10000)) {
        std::unique_lock<std::mutex> l(lock);
        return changed.wait_for(l, t, [&] { return messages.size() >= n; });
    }
    std::size_t count() {
        std::lock_guard<std::mutex> l(lock);
        return messages.size();
    }
};

// Splits a received message and unscrambles its copy; type 9 when its
// length does not match its header.
inline raw_message parse_message(std::vector<std::uint8_t> bytes) {
    raw_message m;
    m.type = 9;
    if (bytes.size() < 12) return m;
    const auto f = reference::wire_header_fields::read(bytes.data());
    if (bytes.size() != f.wire_size()) return m;
    m.version = f.version;
    m.type = f.type;
    // The length check above has to come first: the offsets here are taken from the header and
    // could otherwise run past the bytes. Unscrambling works in place, on the by-value parameter.
    transport::unscramble_parts(bytes.data(), bytes.data() + 12, bytes.data() + 12 + f.type_header_size);
    m.typed.assign(bytes.begin() + 12, bytes.begin() + 12 + f.type_header_size);
    m.payload.assign(bytes.begin() + 12 + f.type_header_size, bytes.end());
    return m;
}

}  // namespace vyn::test
