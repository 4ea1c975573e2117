// What a sender can put on the wire must never take the receiver outside
// its buffers: each hostile message is dropped or closes the connection,
// and the receiver carries on (run under the address and UB sanitizers).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "core/bytes/little_endian.h"
#include "recv/receiver/receiver_context.h"
#include "recv/receiver/receiver_wrapper.h"
#include "support/raw_sender_peer.h"
#include "support/private_network.h"

// Senders announce themselves and receivers browse: this program stays off the real network.
[[maybe_unused]] static const bool in_private_network = vyn::test::use_private_network();

using namespace vyn::reference::recv;
using vyn::test::raw_sender_peer;
using clock_type = std::chrono::steady_clock;

namespace {

using bytes = std::vector<std::uint8_t>;

// Only the 12 header bytes, little-endian, with no body behind them: the receiver has to decide
// from the announced sizes alone. header_only(0, 47, 0) gives 01 80 00 00 2F 00 00 00 00 00 00 00.
bytes header_only(std::uint16_t type, std::uint32_t typed_size, std::uint32_t payload_size) {
    bytes h(12);
    vyn::bytes::store_le16(h.data(), 0x8001);
    vyn::bytes::store_le16(h.data() + 2, type);
    vyn::bytes::store_le32(h.data() + 4, typed_size);
    vyn::bytes::store_le32(h.data() + 8, payload_size);
    return h;
}

// A whole message whose header matches its parts, so only the content is wrong and the receiver
// can find where the next message starts.
bytes message(std::uint16_t type, std::uint16_t version, const bytes& typed, const bytes& payload, bool scramble = true) {
    return raw_sender_peer::build(type, version, typed, payload, scramble);
}

// Without `nul` the text ends at its last character, which a reader that relies on the terminator
// would run past.
bytes text_payload(const std::string& t, bool nul = true) {
    bytes p(t.begin(), t.end());
    if (nul) p.push_back(0);
    return p;
}

bytes h264_payload(std::size_t n) { return bytes(n, 0x01); }

// One message and what it should do to the link. `what` names the case in a failure, and `wire`
// goes out exactly as it stands.
struct hostile_case {
    const char* what;
    bytes wire;
    // True when the receiver must end the connection, false when it must drop the message and keep
    // the same link.
    bool closes;
};

// Several cases start from a well-formed typed header and damage one property, so that the checks
// before it still pass.
std::vector<hostile_case> cases() {
    using vyn::test::audio_typed_header;
    using vyn::test::video_typed_header;
    const bytes meta_typed(8, 0);
    bytes video_v3_no_nul = video_typed_header(VYNlib_fourcc_TQC2, 64, 32);
    // The typed header ends with the NUL of its metadata string; overwriting it leaves that string
    // without an end.
    video_v3_no_nul.back() = 'x';
    bytes audio_v2_short = audio_typed_header(VYNlib_FOURCC('f', 'o', 'w', 't'), 1024, 2, 48000);
    // 28 bytes pass the minimum of 24 for audio, so the message gets as far as the fields of its
    // version and ends before the timestamp.
    audio_v2_short.resize(28);
    bytes audio_v2_no_nul = audio_typed_header(VYNlib_FOURCC('f', 'o', 'w', 't'), 4, 2, 48000, 0, 0, "abc");
    audio_v2_no_nul.back() = 'x';
    // 1024 samples of 2 channels at 2 bytes, 4096 bytes, shared by the cases where the counts or
    // the typed header are wrong.
    const bytes pcm(1024 * 2 * 2, 0);
    const std::uint32_t fowt = VYNlib_FOURCC('f', 'o', 'w', 't');
    // The first six are bare headers with sizes out of bounds and must close the link; the others
    // are whole messages and must not. In the sixth, 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits,
    // so a sum taken in that width would look like 16 bytes.
    return {
        {"video typed header under 48", header_only(0, 47, 0), true},
        {"audio typed header under 24", header_only(1, 23, 0), true},
        {"metadata typed header under 8", header_only(2, 7, 0), true},
        {"typed header over 64 KiB", header_only(2, (64u << 10) + 1, 0), true},
        {"payload over 64 MiB", header_only(0, 57, (64u << 20) + 1), true},
        {"sizes whose sum passes 32 bits", header_only(2, 0xFFFFFFF0u, 0x20), true},
        {"video v3 metadata without its NUL", message(0, 3, video_v3_no_nul, bytes(100, 7)), false},
        {"video v3 header of only 56 bytes", message(0, 3, bytes(56, 0), bytes(10, 1)), false},
        {"audio v2 header too short for its timestamp", message(1, 2, audio_v2_short, pcm), false},
        {"audio v2 metadata without its NUL", message(1, 2, audio_v2_no_nul, pcm), false},
        {"H.264 payload of 32 bytes", message(0, 3, video_typed_header(VYNlib_fourcc_H264, 64, 32), h264_payload(32)), false},
        {"H.264 payload of 1 byte", message(0, 3, video_typed_header(VYNlib_fourcc_H264, 64, 32), h264_payload(1)), false},
        {"HEVC payload empty", message(0, 3, video_typed_header(VYNlib_fourcc_HEVC, 64, 32), {}), false},
        {"metadata payload empty", message(2, 1, meta_typed, {}), false},
        {"metadata without its final NUL", message(2, 1, meta_typed, text_payload("<a/>", false)), false},
        {"audio sample count 0", message(1, 2, audio_typed_header(fowt, 0, 2, 48000), pcm), false},
        {"audio sample count negative", message(1, 2, audio_typed_header(fowt, -5, 2, 48000), pcm), false},
        {"audio channel count negative", message(1, 2, audio_typed_header(fowt, 1024, -2, 48000), pcm), false},
        {"audio over 64 channels", message(1, 2, audio_typed_header(fowt, 16, 65, 48000), bytes(16 * 65 * 2)), false},
        {"audio sample rate 0", message(1, 2, audio_typed_header(fowt, 1024, 2, 0), pcm), false},
        {"audio sample rate negative", message(1, 2, audio_typed_header(fowt, 1024, 2, -48000), pcm), false},
        {"audio samples over the cap", message(1, 2, audio_typed_header(fowt, 1 << 30, 2, 48000), pcm), false},
        {"audio counts beyond the payload", message(1, 2, audio_typed_header(fowt, 48000, 8, 48000), bytes(16)), false},
        {"video width negative", message(0, 3, video_typed_header(VYNlib_fourcc_TQC2, -64, 32), bytes(64, 3)), false},
        {"video of garbage bytes", message(0, 3, video_typed_header(VYNlib_fourcc_TQC2, 1920, 1080), bytes(5000, 0xAB)), false},
        {"unknown message type", message(9, 1, bytes(4, 0), bytes(4, 0)), false},
        {"unscrambled metadata", message(2, 1, meta_typed, text_payload("<plain/>"), false), false},
        {"routing with an entity and a decoy attribute",
         message(2, 1, meta_typed, text_payload("<vyn_routing source_name=\"x\" name=\"A&amp;B\" ship=\"1\" ip=\"127.0.0.1:1\"/>")),
         false},
        {"metadata element nested very deep", message(2, 1, meta_typed, text_payload("<vyn_capabilities" + std::string(" a=\"1\"") + ">" +
                                                                                    std::string(5000, '<'))), false},
    };
}

// Takes frames of every kind, since a hostile message may still lead to one, and frees those that
// are not text. Returns an empty string when the time runs out.
std::string capture_text(receiver_wrapper& r, int timeout_ms) {
    const auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (clock_type::now() < end) {
        VYNlib_video_frame_v2_t v;
        VYNlib_audio_frame_v3_t a;
        VYNlib_metadata_frame_t m;
        const int k = r.capture_v3(&v, &a, &m, 100);
        if (k == 1) r.context().video_allocator.free_video_v2(&v);
        if (k == 2) r.context().audio_allocator.free_audio_v3(&a);
        if (k == 3) {
            std::string text(m.data);
            delete[] m.data;
            return text;
        }
    }
    return "";
}

bool wait_announced(raw_sender_peer& peer) {
    return peer.wait_for_text("<vyn_tally ");
}

// All cases run against one receiver, so damage left by one would show in those after it. After
// each case a marker must still come through, on the same link or on a new one.
TEST(receiver_hostile_sender, every_case_is_dropped_or_closes_the_link_and_the_receiver_carries_on) {
    raw_sender_peer peer;
    wrapper_options o;
    o.receiver_name = "hostile test";
    const std::string url = peer.url();
    VYNlib_source_t source;
    source.url = url.c_str();
    receiver_wrapper r(&source, o);
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(wait_announced(peer));
    int n = 0;
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.what);
        // Read before the case is sent, so that a reconnection shows as a higher count.
        const int connections = peer.accepted();
        ASSERT_TRUE(peer.send_raw(c.wire));
        if (c.closes) {
            // The order matters: the old link must be seen to close and the new one be announced
            // before the marker is sent, or the marker could go to the link that is ending.
            EXPECT_TRUE(peer.wait_closed(3000)) << "the receiver keeps reading after a header it cannot take";
            ASSERT_TRUE(peer.accept(3000)) << "no reconnection";
            ASSERT_TRUE(wait_announced(peer));
        }
        // Each case has its own number, so a marker left over from an earlier one cannot pass for
        // this one.
        const std::string marker = "<ok n=\"" + std::to_string(++n) + "\"/>";
        ASSERT_TRUE(peer.send_metadata(marker));
        std::string got;
        // Other texts that arrive first are passed over, up to five captures of two seconds each.
        for (int i = 0; i < 5 && got != marker; ++i) got = capture_text(r, 2000);
        EXPECT_EQ(got, marker);
        if (!c.closes) {
            EXPECT_EQ(peer.accepted(), connections) << "a droppable message closed the link";
        }
    }
}

// The connection ends in the middle of a message, and the partial data must not carry over into
// the next connection.
TEST(receiver_hostile_sender, truncated_message_ends_with_the_connection) {
    raw_sender_peer peer;
    wrapper_options o;
    const std::string url = peer.url();
    VYNlib_source_t source;
    source.url = url.c_str();
    receiver_wrapper r(&source, o);
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(wait_announced(peer));
    bytes m = message(2, 1, bytes(8, 0), text_payload("<cut/>"));
    // The header still announces the full payload, so the receiver is left waiting for three bytes
    // that never come.
    m.resize(m.size() - 3);
    ASSERT_TRUE(peer.send_raw(m));
    peer.close_connection();
    ASSERT_TRUE(peer.accept(3000));
    ASSERT_TRUE(wait_announced(peer));
    ASSERT_TRUE(peer.send_metadata("<whole/>"));
    // The first text handed out must be the one from the new connection: the cut one may not
    // appear, and its remains may not shift the reading of this one.
    EXPECT_EQ(capture_text(r, 3000), "<whole/>");
}

}  // namespace
