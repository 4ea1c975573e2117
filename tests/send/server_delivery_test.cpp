// Frames leaving the server: whole and byte-exact over TCP, UDP unicast,
// multi-TCP and multicast, counted once per transport that took them, kept
// and resent in repeat mode, replaced by stills for old receivers, and a
// slow receiver cut off without holding up the others.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "codecs/framework/fourcc.h"
#include "codecs/tavicor/decoder/tqc_decoder.h"
#include "core/protocol/typed_headers.h"
#include "send/server/placeholder_stills.h"
#include "support/netns.h"
#include "support/sender_server_fixture.h"
#include "support/sender_test_messages.h"
#include "transport/mtcp/receive.h"
#include "transport/quic/address_text.h"
#include "transport/quic/receive.h"
#include "transport/udp/receive.h"

using namespace std::chrono_literals;
using vyn::reference::buffer_pack;
using vyn::reference::payload_piece;
using vyn::reference::stream_buffer;
using vyn::reference::send::server;
using vyn::test::raw_message;
using vyn::test::raw_receiver;
namespace fourcc = Processing::VYN::Codecs::fourcc;
namespace P = vyn::protocol;

namespace {

using msg_ptr = vyn::test::message_ptr;
using vyn::test::current_versions;

using vyn::test::audio_message;
using vyn::test::collecting_destination;
using vyn::test::pack_of;
using vyn::test::pattern;
using vyn::test::video_over;

class delivery : public vyn::test::sender_server_fixture {
protected:
    std::unique_ptr<raw_receiver> join(const std::string& streams, const char* versions = current_versions) {
        return sender_server_fixture::join(versions, streams);
    }
    // The next message of that type, skipping others.
    static std::optional<raw_message> next_of(raw_receiver& r, std::uint16_t type,
                                              std::chrono::milliseconds t = 5000ms) {
        for (auto m = r.read(t); m; m = r.read(t))
            if (m->type == type) return m;
        return std::nullopt;
    }
};

TEST_F(delivery, MessageOverFourMegabytesReachesTcpReceiverWholeAndIsCounted) {
    start();
    std::vector<std::unique_ptr<raw_receiver>> rs;
    for (int i = 0; i < 3; ++i) rs.push_back(join("video=\"true\" tqc_skip_block=\"true\""));
    const auto a = pattern(5000, 1), b = pattern(3000, 2), c = pattern(6 << 20, 3);
    auto m = video_over({&a, &b, &c});
    s->send(pack_of(0, m.get()));
    for (auto& r : rs) {
        auto got = next_of(*r, 0);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->version, 0x8007);
        ASSERT_EQ(got->payload.size(), a.size() + b.size() + c.size());
        EXPECT_TRUE(std::equal(a.begin(), a.end(), got->payload.begin()));
        EXPECT_TRUE(std::equal(c.begin(), c.end(), got->payload.end() - c.size()));
        EXPECT_EQ(got->typed.size(), 61u);
    }
    const std::uint64_t wire = 12 + 61 + a.size() + b.size() + c.size();
    for (int i = 0; i < 200 && s->statistics().frames[0] < 3; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(s->statistics().frames[0], 3u);
    EXPECT_EQ(s->statistics().bytes[0], 3 * wire);
    // The counters reach the monitor within about five seconds.
    for (int i = 0; i < 80 && monitor.value("video-frames-sent") != "3"; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(monitor.value("video-frames-sent"), "3");
    EXPECT_EQ(monitor.value("video-bytes-sent"), std::to_string(3 * wire));
}

TEST_F(delivery, UdpUnicastAndMultiTcpReceiversGetEveryMessageExact) {
    start();
    collecting_destination video_dest, audio_dest;
    VYN_multicast::config_t uc;
    uc.address = asio::ip::address_v4::any();
    uc.stream_id = 0x1234567;
    VYN_multicast::receive udp(uc, &video_dest);
    ASSERT_FALSE(udp.failed());
    VYN_tcp::receive::config_type tc;
    tc.peers = {asio::ip::address_v4::loopback()};
    VYN_tcp::receive mtcp(tc, &audio_dest);
    auto r = join("video=\"true\" audio=\"true\" tqc_skip_block=\"true\" video_unicast_port_v2=\"" +
                  std::to_string(udp.local_port()) + "\" video_unicast_id_v2=\"19088743\" audio_tcp_port_v1=\"" +
                  std::to_string(mtcp.port()) + "\"");
    // A plain TCP receiver beside them.
    auto plain = join("video=\"true\" audio=\"true\" tqc_skip_block=\"true\"");
    constexpr int frames = 20;
    std::vector<std::vector<std::uint8_t>> payloads;
    payloads.reserve(frames);
    for (int i = 0; i < frames; ++i) {
        payloads.push_back(pattern(1000 + i * 7919, i));
        auto v = video_over({&payloads.back()});
        auto a = audio_message(pattern(3840, 100 + i));
        s->send(pack_of(0, v.get()));
        s->send(pack_of(1, a.get()));
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(video_dest.wait_for(frames));
    ASSERT_TRUE(audio_dest.wait_for(frames));
    for (int i = 0; i < frames; ++i) {
        auto v = vyn::test::parse_message(video_dest.messages[i]);
        EXPECT_EQ(v.version, 0x8007);
        EXPECT_EQ(v.type, 0);
        EXPECT_EQ(v.payload, payloads[i]) << i;
        auto a = vyn::test::parse_message(audio_dest.messages[i]);
        EXPECT_EQ(a.type, 1);
        EXPECT_EQ(a.payload, pattern(3840, 100 + i)) << i;
        auto p = next_of(*plain, 0);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->payload, payloads[i]);
        EXPECT_EQ(p->typed, v.typed);
    }
    // Nothing of it came over the first receiver's own TCP connection.
    EXPECT_FALSE(next_of(*r, 0, 200ms));
    for (int i = 0; i < 300 && s->statistics().frames[0] < 2 * frames; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(s->statistics().frames[0], 2u * frames);
}

// Collects whole messages from the QUIC transport.
struct quic_collector : VYN_quic::handoff::buffer_destination {
    collecting_destination inner;
    bool start(std::size_t n) override { return inner.start(n); }
    std::size_t write(const std::uint8_t* d, std::size_t n) override { return inner.write(d, n); }
    void end(bool ok) override {
        if (ok) inner.end();
    }
};

TEST_F(delivery, QuicReceiverGetsEveryMessageExact) {
    owner.rudp = true;
    start();
    quic_collector video_dest, audio_dest;
    qor_quic::quic_addr local{};
    ASSERT_TRUE(qor_quic::addr_from_text(local, "127.0.0.1"));
    VYN_quic::receive_type video(VYN_quic::stream_key_from_id(71), &video_dest, {local});
    VYN_quic::receive_type audio(VYN_quic::stream_key_from_id(72), &audio_dest, {local});
    ASSERT_FALSE(video.failed() || audio.failed());
    auto r = join("video=\"true\" audio=\"true\" tqc_skip_block=\"true\" video_quic_port_v1=\"" +
                  std::to_string(video.port()) + "\" video_quic_id_v1=\"71\" audio_quic_port_v1=\"" +
                  std::to_string(audio.port()) + "\" audio_quic_id_v1=\"72\"");
    constexpr int frames = 10;
    std::vector<std::vector<std::uint8_t>> payloads;
    payloads.reserve(frames);
    for (int i = 0; i < frames; ++i) {
        payloads.push_back(pattern(5000 + 20011 * i, 40 + i));
        auto v = video_over({&payloads.back()});
        auto a = audio_message(pattern(1920, 300 + i));
        s->send(pack_of(0, v.get()));
        s->send(pack_of(1, a.get()));
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(video_dest.inner.wait_for(frames)) << video_dest.inner.count();
    ASSERT_TRUE(audio_dest.inner.wait_for(frames)) << audio_dest.inner.count();
    for (int i = 0; i < frames; ++i) {
        auto v = vyn::test::parse_message(video_dest.inner.messages[i]);
        EXPECT_EQ(v.version, 0x8007);
        EXPECT_EQ(v.payload, payloads[i]) << i;
        EXPECT_EQ(vyn::test::parse_message(audio_dest.inner.messages[i]).payload, pattern(1920, 300 + i)) << i;
    }
    EXPECT_FALSE(next_of(*r, 0, 200ms));
}

TEST_F(delivery, ReceiverAskingForAnUnusableTransportGetsTcp) {
    owner.rudp = true;
    start();
    struct row {
        const char* name;
        std::string streams;
    };
    const row rows[] = {
        {"quic id 0", "video=\"true\" video_quic_port_v1=\"6000\" video_quic_id_v1=\"0\""},
        {"unicast id 0", "video=\"true\" video_unicast_port_v2=\"5000\" video_unicast_id_v2=\"0\""},
        {"unicast port out of range", "video=\"true\" video_unicast_port_v2=\"70000\" video_unicast_id_v2=\"9\""},
    };
    std::vector<std::unique_ptr<raw_receiver>> rs;
    for (const auto& row : rows) rs.push_back(join(std::string(row.streams) + " tqc_skip_block=\"true\""));
    const auto payload = pattern(2000, 9);
    auto v = video_over({&payload});
    s->send(pack_of(0, v.get()));
    for (std::size_t i = 0; i < rs.size(); ++i) {
        auto got = next_of(*rs[i], 0);
        ASSERT_TRUE(got) << rows[i].name;
        EXPECT_EQ(got->payload, payload) << rows[i].name;
    }
    // A stopping server still sends what it queued, from the payload's memory.
    s.reset();
}

// A receiver asks for a transport whose far end never answers: a multi-TCP
// port that takes the connection but never greets, a QUIC port that never
// replies, a QUIC port where nobody is (the system refuses its packets).
// While the sender tries to build it its connection stays open (the frames
// wait for the transport without holding up the connection), and once the
// sender gave up the video goes over TCP, frame after frame; a refused QUIC
// port gives up at once.
TEST_F(delivery, ReceiverWhoseTransportNeverAnswersKeepsEveryFrameOverTcp) {
    owner.rudp = true;
    start();
    const int silent_tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int silent_udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent_tcp, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(silent_tcp, 8), 0);
    ASSERT_EQ(::bind(silent_udp, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    auto port_of = [](int fd) {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        return std::to_string(ntohs(a.sin_port));
    };
    const int gone_udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(gone_udp, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    const std::string gone_port = port_of(gone_udp);
    ::close(gone_udp);
    struct row {
        const char* name;
        std::string transport;
        std::uint32_t first_by;  // the first frame over TCP comes before this one
    };
    const row rows[] = {
        {"multi-TCP", "video_tcp_port_v1=\"" + port_of(silent_tcp) + "\"", 450},
        {"QUIC", "video_quic_port_v1=\"" + port_of(silent_udp) + "\" video_quic_id_v1=\"5\"", 450},
        {"QUIC refused", "video_quic_port_v1=\"" + gone_port + "\" video_quic_id_v1=\"6\"", 100},
    };
    for (const auto& row : rows) {
        auto r = connect();
        r->send_text(current_versions);
        r->send_text("<vyn_enabled_streams video=\"true\" tqc_skip_block=\"true\" " + row.transport + "/>");
        std::vector<std::uint32_t> seen;
        std::atomic<bool> done{false};
        std::thread reader([&] {
            while (!done) {
                auto m = r->read(200ms);
                if (m && m->type == 0 && m->payload.size() >= 4) {
                    std::uint32_t index;
                    std::memcpy(&index, m->payload.data(), 4);
                    seen.push_back(index);
                }
            }
        });
        // Frames at 100 a second, through the sender's wait for the
        // transport (3 s at most here) and on after it.
        constexpr std::uint32_t frames = 600;
        for (std::uint32_t i = 0; i < frames; ++i) {
            auto payload = pattern(3000, i);
            std::memcpy(payload.data(), &i, 4);
            auto v = video_over({&payload});
            s->send(pack_of(0, v.get()));
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(500ms);
        done = true;
        reader.join();
        EXPECT_EQ(s->connection_count(), 1u) << row.name;
        if (seen.empty()) {
            ADD_FAILURE() << row.name << ": no frame over TCP";
            continue;
        }
        // From the first frame after the sender gave up, the frames came on.
        EXPECT_LT(seen.front(), row.first_by) << row.name;
        EXPECT_EQ(seen.back(), frames - 1) << row.name;
        // The sender drops video of its own when its queue stays long, as it
        // may on a loaded machine: nearly every frame, then.
        EXPECT_GE(seen.size() * 20, (frames - seen.front()) * 19) << row.name;
    }
    ::close(silent_tcp);
    ::close(silent_udp);
}

// The sender goes while it still tries a QUIC port that swallows every
// packet: it waits for that attempt to end (its 2 s disconnect timeout, 3 s
// before any reply), not longer.
TEST_F(delivery, SenderGoesWhileAQuicAttemptWaitsForNoAnswer) {
    owner.rudp = true;
    start();
    const int silent_udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent_udp, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    socklen_t n = sizeof any;
    ASSERT_EQ(::getsockname(silent_udp, reinterpret_cast<sockaddr*>(&any), &n), 0);
    auto r = connect();
    r->send_text(current_versions);
    r->send_text("<vyn_enabled_streams video=\"true\" tqc_skip_block=\"true\" video_quic_port_v1=\"" +
                 std::to_string(ntohs(any.sin_port)) + "\" video_quic_id_v1=\"5\"/>");
    std::this_thread::sleep_for(300ms);  // the attempt is under way
    const auto start = std::chrono::steady_clock::now();
    s.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4500ms);
    ::close(silent_udp);
}

TEST_F(delivery, SlowReceiverLosesVideoThenIsCutOffWithoutDelayingOthers) {
    start();
    auto slow = std::make_unique<raw_receiver>();
    ASSERT_TRUE(slow->connect(s->port()));
    slow->set_receive_buffer(4096);
    ASSERT_TRUE(slow->read_text("<vyn_identify"));
    tell(*slow, {current_versions, "<vyn_enabled_streams video=\"true\" audio=\"true\" tqc_skip_block=\"true\"/>"});
    auto fast = join("video=\"true\" tqc_skip_block=\"true\"");
    ASSERT_EQ(s->connection_count(), 2u);
    const auto sound = pattern(3840, 6);
    std::atomic<int> fast_frames{0};
    std::thread reader([&] {
        while (auto m = fast->read(3000ms))
            if (m->type == 0 && ++fast_frames == 300) break;
    });
    const auto payload = pattern(256 << 10, 5);
    auto longest = 0ms;
    bool cut = false;
    // Three seconds of frames with sound: the slow receiver's video gives
    // way, its sound piles up, and a queue over its limit for two seconds
    // cuts it.
    for (int i = 0; i < 300; ++i) {
        auto v = video_over({&payload});
        auto a = audio_message(sound);
        const auto t0 = std::chrono::steady_clock::now();
        s->send(pack_of(0, v.get()));
        s->send(pack_of(1, a.get()));
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0));
        cut = cut || s->connection_count() == 1;
        std::this_thread::sleep_for(10ms);
    }
    reader.join();
    EXPECT_TRUE(cut);
    EXPECT_EQ(fast_frames.load(), 300);
    // A slow receiver blocks its own sends for a second at a time; the
    // fan-out only queues, so no frame waits for it.
    EXPECT_LT(longest, 500ms);
    s.reset();  // the frames are over this test's memory
}

TEST_F(delivery, LaggingReceiverOfLongGopVideoLosesFramesUpToAKeyframeItAsksFor) {
    start();
    auto r = std::make_unique<raw_receiver>();
    ASSERT_TRUE(r->connect(s->port()));
    r->set_receive_buffer(64 << 10);
    ASSERT_TRUE(r->read_text("<vyn_identify"));
    tell(*r, {current_versions, "<vyn_enabled_streams video=\"true\"/>"});
    // Past the time a new connection's window has to open on a LAN.
    std::this_thread::sleep_for(1100ms);
    const auto payload = pattern(256 << 10, 7);
    auto send_frame = [&](int n, bool key) {
        const std::string text = "<f n=\"" + std::to_string(n) + "\"/>";
        auto m = video_over({&payload}, 1, fourcc::H264, text.c_str());
        *m->flag(vyn::reference::compressed) = 1;
        *m->flag(vyn::reference::keyframe) = key;
        buffer_pack pack;
        pack.reset(0, false);
        pack.slots[key ? 0 : 1] = m.get();
        s->send(pack);
    };
    // The receiver reads nothing meanwhile: its queue passes 8 frames with
    // no keyframe after the oldest.
    send_frame(0, true);
    for (int n = 1; n < 40; ++n) {
        send_frame(n, false);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(owner.wait_for("keyframe", [](const event& e) { return e.values[0] == 2; }));
    send_frame(40, true);
    send_frame(41, false);
    send_frame(42, false);
    std::vector<int> got;
    while (auto m = r->read(3000ms)) {
        if (m->type != 0) continue;
        const auto h = P::read_video_header(m->typed.data(), std::uint32_t(m->typed.size()), 7);
        ASSERT_TRUE(h);
        got.push_back(std::stoi(std::string(h->metadata.substr(6))));
        if (got.back() == 42) break;
    }
    // A run from the first keyframe, then from the keyframe after the gap:
    // nothing that depends on a dropped frame.
    ASSERT_FALSE(got.empty());
    std::size_t gap = 1;
    while (gap < got.size() && got[gap] == got[gap - 1] + 1) ++gap;
    ASSERT_LT(gap, got.size()) << "no frame was dropped";
    EXPECT_LT(got[gap - 1], 39);
    EXPECT_EQ(std::vector<int>(got.begin() + gap, got.end()), (std::vector<int>{40, 41, 42}));
    EXPECT_EQ(s->connection_count(), 1u);
    s.reset();  // the frames are over this test's memory
}

TEST_F(delivery, RepeatModeResendsTheLastFramesToANewReceiver) {
    start(true);
    const auto full = pattern(3000, 1), proxy = pattern(1000, 2);
    auto f = video_over({&full}, 1);
    auto p = video_over({&proxy}, 0);
    s->send(pack_of(0, f.get(), p.get()));
    auto r = join("video=\"true\" tqc_skip_block=\"true\"");
    auto got = next_of(*r, 0);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->payload, full);
    // A quality change asks for a fresh frame of the other stream.
    tell(*r, {"<vyn_video quality=\"low\"/>"});
    got = next_of(*r, 0);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->payload, proxy);
    EXPECT_EQ(P::read_video_header(got->typed.data(), std::uint32_t(got->typed.size()), 7)->stream, 0);
}

TEST_F(delivery, PlaceholdersGoOnceToOldReceiversAndOnRequest) {
    start(true);
    auto old_one = join("video=\"true\" tqc_skip_block=\"true\"", "<vyn_version text=\"3\" video=\"4\" audio=\"4\"/>");
    auto new_one = join("video=\"true\" tqc_skip_block=\"true\"");
    s->stop_repeating();
    s->send_placeholders();
    s->send_placeholders();  // once per server
    auto still = next_of(*old_one, 0);
    ASSERT_TRUE(still);
    auto h = P::read_video_header(still->typed.data(), std::uint32_t(still->typed.size()), still->version);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->fourcc, fourcc::TQC2);
    EXPECT_EQ(h->width, 1920);
    EXPECT_EQ(h->frame_rate_n, 30000);
    EXPECT_EQ(still->version, 0x8004);
    EXPECT_FALSE(next_of(*old_one, 0, 300ms));
    EXPECT_FALSE(next_of(*new_one, 0, 100ms));
    // An old receiver asking for a keyframe gets the still at once; a new one asks the owner.
    owner.clear();
    tell(*old_one, {"<vyn_video request_keyframe=\"true\"/>"});
    EXPECT_TRUE(next_of(*old_one, 0));
    tell(*new_one, {"<vyn_video request_keyframe=\"true\"/>"});
    EXPECT_TRUE(owner.wait_for("keyframe", [](const event& e) { return e.values[0] == 1; }));
    EXPECT_EQ(owner.events("keyframe").size(), 1u);
}

TEST(PlaceholderStills, EveryStillDecodes) {
    using namespace vyn::reference::send;
    for (auto kind : {still_kind::standard, still_kind::hdr, still_kind::high_bit}) {
        for (bool full : {true, false}) {
            const auto still = placeholder_still(kind, full);
            ASSERT_GT(still.size, 1000u);
            const int w = full ? 1920 : 640, h = full ? 1080 : 360;
            std::vector<std::uint8_t> out(std::size_t(w) * 2 * h);
            vyn::tavicor::tqc_decoder d;
            ASSERT_TRUE(vyn::tavicor::tqc_decoder_create(&d, 2, w, h, true));
            EXPECT_EQ(vyn::tavicor::tqc_decode_picture(&d, still.data, still.size, out.data(), w * 2, nullptr, 0,
                                                       nullptr, 0, 0),
                      vyn::tavicor::tqc_decode_ok);
            vyn::tavicor::tqc_decoder_destroy(&d);
            // The band across the middle is not the background.
            EXPECT_NE(out[std::size_t(h / 2) * w * 2 + w + 1], out[std::size_t(h / 8) * w * 2 + w + 1]);
            std::printf("still %d %s: %u bytes\n", int(kind), full ? "full" : "proxy", still.size);
        }
    }
}

}  // namespace

namespace {

// Which transport a receiver's video takes when it asks for several, by the
// sender's switches: multi-TCP beats UDP unicast, and a switched-off
// transport falls through to the next, in the end to TCP.
TEST(TransportOrder, FirstAllowedTransportWins) {
    struct row {
        const char* name;
        bool tcp, unicast;
        bool ask_udp, ask_mtcp;
        const char* want;  // "udp", "mtcp" or "tcp"
    };
    const row rows[] = {
        {"both asked", true, true, true, true, "mtcp"},
        {"unicast only", true, true, true, false, "udp"},
        {"multi-TCP off", false, true, true, true, "udp"},
        {"both off", false, false, true, true, "tcp"},
        {"unicast off", true, false, true, false, "tcp"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        vyn::test::recording_server_callbacks owner;
        owner.tcp = r.tcp;
        owner.unicast = r.unicast;
        auto s = server::create(nullptr, nullptr, &owner, false, "cam", "HOST (cam)", nullptr);
        collecting_destination udp_dest, mtcp_dest;
        VYN_multicast::config_t uc;
        uc.address = asio::ip::address_v4::any();
        uc.stream_id = 31;
        VYN_multicast::receive udp(uc, &udp_dest);
        VYN_tcp::receive::config_type tc;
        tc.peers = {asio::ip::address_v4::loopback()};
        VYN_tcp::receive mtcp(tc, &mtcp_dest);
        raw_receiver rc;
        ASSERT_TRUE(rc.connect(s->port()));
        std::string streams = "<vyn_enabled_streams video=\"true\" tqc_skip_block=\"true\"";
        if (r.ask_udp) streams += " video_unicast_port_v2=\"" + std::to_string(udp.local_port()) + "\" video_unicast_id_v2=\"31\"";
        if (r.ask_mtcp) streams += " video_tcp_port_v1=\"" + std::to_string(mtcp.port()) + "\"";
        rc.send_text(current_versions);
        rc.send_text(streams + "/>");
        rc.send_text("<sync/>");
        ASSERT_TRUE(owner.wait_for("metadata", [](const vyn::test::recording_server_callbacks::event& e) {
            return e.text == "<sync/>";
        }));
        const auto payload = pattern(3000, 4);
        auto v = video_over({&payload});
        s->send(pack_of(0, v.get()));
        const std::string want = r.want;
        if (want == "udp") EXPECT_TRUE(udp_dest.wait_for(1, 5000ms));
        if (want == "mtcp") EXPECT_TRUE(mtcp_dest.wait_for(1, 5000ms));
        std::optional<raw_message> over_tcp;
        for (auto m = rc.read(want == "tcp" ? 3000ms : 300ms); m; m = rc.read(300ms))
            if (m->type == 0) over_tcp = m;
        EXPECT_EQ(over_tcp.has_value(), want == "tcp");
        EXPECT_EQ(udp_dest.count(), want == "udp" ? 1u : 0u);
        EXPECT_EQ(mtcp_dest.count(), want == "mtcp" ? 1u : 0u);
    }
}

}  // namespace
