/*
 * Drives tcp_udp_stream, which collects the bytes a transport hands over and passes whole messages
 * to a message_sink. Detached streams are fed by hand through start, offer_all and end or finish,
 * which tests reassembly and refusal without a socket. Streams from create own real receivers, and
 * the UDP and QUIC ones are sent data over loopback. make_wire supplies the wire bytes together
 * with the expected contents, and recording_sink copies what arrives for comparison. The stream's
 * owner holds a raw pointer to the sink, so a sink is declared before its stream.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <random>
#include <vector>

#include "core/messages/stream_buffer.h"
#include "recv/receiver/received_message.h"
#include "recv/receiver/tcp_udp_stream.h"
#include "transport/quic/send.h"
#include "transport/quic/stream_key.h"
#include "transport/scramble/stream_scrambler.h"
#include "loopback_udp.h"

using namespace vyn::reference;
using namespace vyn::reference::recv;
using namespace std::chrono_literals;

namespace {

using bytes = std::vector<std::uint8_t>;

// Holds copies of the bytes, so it stays valid after on_message has returned.
struct taken {
    int mode;
    std::uint16_t type, version;
    bytes typed, payload;
};

struct recording_sink : message_sink {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<taken> messages;
    // The message is neither kept nor released here. Copying happens before the lock is taken, so
    // the lock covers just the push, and segment_data is not touched when the payload is empty.
    void on_message(stream_buffer* m, int mode) override {
        if (m == nullptr) return;
        taken t{mode, m->type(), m->version(), {m->type_header(), m->type_header() + m->type_header_size()}, {}};
        if (m->payload_size() != 0) t.payload.assign(m->segment_data(0), m->segment_data(0) + m->payload_size());
        std::lock_guard<std::mutex> hold(lock);
        messages.push_back(std::move(t));
        changed.notify_all();
    }
    // The count is tested before sleeping, so messages that came before the call are included.
    // False means the limit passed, which the tests also use to show that nothing arrived.
    bool wait_for(std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, limit, [&] { return messages.size() >= n; });
    }
    std::size_t count() {
        std::lock_guard<std::mutex> hold(lock);
        return messages.size();
    }
};

// A whole message as the sender puts it on a transport.
struct wire_message {
    // data is the complete wire form, scrambled if that was asked for; typed and payload are the
    // plain contents a receiver should end up with.
    bytes data, typed, payload;
};

wire_message make_wire(std::uint16_t type, std::uint16_t version, std::uint32_t typed, std::uint32_t payload,
                       bool scrambled, std::uint32_t seed = 7) {
    // An empty payload still asks for room for one byte; the real size, which may be 0, is set
    // below.
    stream_buffer* m = stream_buffer::make(type, version, typed, payload == 0 ? 1 : payload, 0);
    // A fixed seed gives the same bytes on each run, and two messages with different seeds can be
    // told apart by their payload.
    std::mt19937 g(seed);
    for (std::uint32_t i = 0; i < typed; ++i) m->type_header()[i] = std::uint8_t(g());
    m->set_payload_size(payload);
    for (std::uint32_t i = 0; i < payload; ++i) m->segment_data(0)[i] = std::uint8_t(g());
    wire_message w;
    // The plain copies have to be taken before scrambling, which changes the message in place.
    w.typed.assign(m->type_header(), m->type_header() + typed);
    if (payload != 0) w.payload.assign(m->segment_data(0), m->segment_data(0) + payload);
    if (scrambled) vyn::transport::scramble_message(*m);
    std::vector<gather_piece> pieces;
    m->gather({}, pieces);
    for (auto& p : pieces) {
        auto* b = static_cast<const std::uint8_t*>(p.data);
        w.data.insert(w.data.end(), b, b + p.size);
    }
    m->release();
    return w;
}

// The peers list is left at its default here; tests of the source address fill it in before they
// call create.
tcp_udp_stream::owner_type owner_of(recording_sink& sink) {
    tcp_udp_stream::owner_type o;
    o.sink = &sink;
    o.name = "test";
    return o;
}

// Feeds a message as a transport does: false when the adapter refused it
// (the transport then abandons it and never calls end).
bool feed(tcp_udp_stream& s, const bytes& data, std::size_t total, std::size_t chunk = 5) {
    // total is what the transport announces and may differ from the number of bytes in data, which
    // the size tests use.
    if (!s.start(total)) return false;
    std::size_t at = 0;
    while (at < data.size()) {
        // With the default of 5 the 12-byte header arrives in three writes, 5 + 5 + 2. The last
        // piece is whatever is left: 320 bytes in sevens are 45 full pieces and one of 5.
        const std::size_t n = std::min(chunk, data.size() - at);
        if (!VYN_multicast::handoff::offer_all(s, data.data() + at, n)) return false;
        at += n;
    }
    s.end();
    return true;
}

}  // namespace

TEST(TcpUdpStream, ScrambledMessagesArriveWholeInPiecesOfAnySize) {
    recording_sink sink;
    auto s = tcp_udp_stream::detached(receive_udp_unicast, owner_of(sink));
    const auto w = make_wire(message_metadata, 3, 8, 300, true);
    // One stream takes all four rounds, so it must start afresh after each end. A size of 12 stops
    // exactly behind the header, 7 cuts through it, and the last one brings everything in a single
    // write.
    for (std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(12), w.data.size()})
        ASSERT_TRUE(feed(*s, w.data, w.data.size(), chunk)) << chunk;
    ASSERT_EQ(sink.count(), 4u);
    for (auto& t : sink.messages) {
        EXPECT_EQ(t.mode, receive_udp_unicast);
        EXPECT_EQ(t.version, 3);  // unscrambled: bit 15 clear
        EXPECT_EQ(t.typed, w.typed);
        EXPECT_EQ(t.payload, w.payload);
    }
}

TEST(TcpUdpStream, AnnouncedSizesAreCheckedBeforeAnythingIsBuilt) {
    struct row {
        const char* what;
        std::uint32_t typed_field, payload_field;  // what the header claims
        std::size_t total;                          // what the transport announced
        bool taken;
        std::size_t payload;  // of the delivered message
    };
    // Worked out in 64 bits so that the additions cannot wrap. The total in that row has room for
    // the typed header, which leaves the cap as the reason to refuse it.
    const std::uint64_t huge = std::uint64_t(max_received_type_header) + 100;
    // The payload is what the total leaves after the header and typed header, whatever its own
    // field claims: 50 - 12 - 8 = 30 for a claim of 1000 and for one of 10. In 32 bits 0xFFFFFFF0
    // + 12 + 20 would wrap to 16 and look as if it fitted into 52, so the typed size has to be
    // checked without such a sum. 41 is one more than the 40 bytes that follow the header.
    const row rows[] = {
        {"under a header", 8, 0, 11, false, 0},
        {"typed header and no payload", 8, 100, 12 + 8, true, 0},
        {"payload cut to the total", 8, 1000, 12 + 8 + 30, true, 30},
        {"payload longer than the header says", 8, 10, 12 + 8 + 30, true, 30},
        {"typed header past the total", 0xFFFFFFF0u, 20, 12 + 40, false, 0},
        {"typed header one past the total", 41, 0, 12 + 40, false, 0},
        {"typed header over the cap", std::uint32_t(huge), 0, std::size_t(12 + huge + 10), false, 0},
        {"typed header under its type's minimum", 4, 36, 12 + 40, false, 0},
        {"payload over the cap", 8, 0, std::size_t(12) + 8 + max_received_payload + 1, false, 0},
    };
    for (const auto& r : rows) {
        recording_sink sink;
        auto s = tcp_udp_stream::detached(receive_udp_multicast, owner_of(sink));
        // A real message of the announced size, then its header overwritten.
        const std::size_t body = r.total > 12 + 8 ? r.total - 12 - 8 : 0;
        auto w = make_wire(message_metadata, 3, 8, 0, false);
        bytes data = w.data;
        // At least 12 bytes are kept so that both size fields can be written, even for the row
        // that announces 11.
        data.resize(std::max<std::size_t>(r.total, 12), 0x33);
        // The typed header size sits at offset 4 and the payload size at offset 8, both
        // little-endian.
        store_le32(data.data() + 4, r.typed_field);
        store_le32(data.data() + 8, r.payload_field);
        // Only the first bytes matter for a refusal; do not write gigabytes.
        if (!r.taken && data.size() > 4096) data.resize(4096);
        if (r.total < 12) data.resize(r.total);
        // A refusal may come from start, which sees just the total, or from a later write that
        // completes the header. feed returns false for both.
        const bool fed = feed(*s, data, r.total, 64);
        EXPECT_EQ(fed, r.taken) << r.what;
        if (!r.taken) {
            EXPECT_EQ(sink.count(), 0u) << r.what;
            continue;
        }
        ASSERT_EQ(sink.count(), 1u) << r.what;
        EXPECT_EQ(sink.messages[0].payload.size(), r.payload) << r.what;
        EXPECT_EQ(sink.messages[0].typed.size(), 8u) << r.what;
        (void)body;
    }
}

TEST(TcpUdpStream, UnscrambledMessagesPassOnlyOnMulticast) {
    const auto plain = make_wire(message_audio, 3, 24, 64, false);
    for (int mode : {receive_udp_unicast, receive_multi_tcp, receive_udp_multicast}) {
        recording_sink sink;
        auto s = tcp_udp_stream::detached(mode, owner_of(sink));
        // feed succeeds for all three modes: the bytes are accepted, and on unicast and multi-TCP
        // the message is dropped without an error. Just the sink shows the difference.
        ASSERT_TRUE(feed(*s, plain.data, plain.data.size()));
        if (mode != receive_udp_multicast) {
            EXPECT_EQ(sink.count(), 0u) << mode;
            continue;
        }
        ASSERT_EQ(sink.count(), 1u);
        EXPECT_EQ(sink.messages[0].payload, plain.payload);
        EXPECT_EQ(sink.messages[0].mode, receive_udp_multicast);
    }
}

TEST(TcpUdpStream, AStartDropsTheUnfinishedMessageAndAFailedFinishDropsItsOwn) {
    recording_sink sink;
    auto s = tcp_udp_stream::detached(receive_multi_tcp, owner_of(sink));
    const auto a = make_wire(message_metadata, 3, 8, 500, true, 1);
    const auto b = make_wire(message_metadata, 3, 8, 200, true, 2);
    // Message a stops after 100 of its bytes. The start inside the next feed has to discard them,
    // or they would run into message b.
    ASSERT_TRUE(s->start(a.data.size()));
    ASSERT_TRUE(VYN_multicast::handoff::offer_all(*s, a.data.data(), 100));
    ASSERT_TRUE(feed(*s, b.data, b.data.size()));
    ASSERT_TRUE(s->start(a.data.size()));
    // All of a is there this time, but finish(false) reports a failed transfer, and that alone
    // must keep it from the sink.
    ASSERT_TRUE(VYN_multicast::handoff::offer_all(*s, a.data.data(), a.data.size()));
    s->finish(false);
    // Bytes past the announced total are refused.
    ASSERT_TRUE(s->start(b.data.size()));
    ASSERT_TRUE(VYN_multicast::handoff::offer_all(*s, b.data.data(), b.data.size()));
    const std::uint8_t more[4] = {};
    // write returns the number of bytes it took. Refusing the surplus does not spoil the complete
    // message, which end still delivers.
    EXPECT_EQ(s->write(more, sizeof more), 0u);
    s->end();
    ASSERT_EQ(sink.count(), 2u);
    EXPECT_EQ(sink.messages[0].payload, b.payload);
    EXPECT_EQ(sink.messages[1].payload, b.payload);
}

TEST(TcpUdpStream, PortsComeFromOneCounterPerTransportAndGoBackWhenFreed) {
    recording_sink sink;
    for (int mode : {receive_udp_unicast, receive_multi_tcp}) {
        // Each transport has its own counter, so it is set per mode. Ports already in use are
        // passed over, which is why the checks below give a lower bound and an order, not exact
        // numbers.
        tcp_udp_stream::set_next_port(mode, 41960);
        auto first = tcp_udp_stream::create(mode, owner_of(sink), "17", {});
        auto second = tcp_udp_stream::create(mode, owner_of(sink), "17", {});
        ASSERT_TRUE(first && second) << mode;
        EXPECT_TRUE(first->has_receiver());
        EXPECT_GE(first->port(), 41960u);
        EXPECT_GT(second->port(), first->port());
        // The port is noted before the stream goes away. Destroying the stream sets the counter
        // back to it, so the next create tries that port first.
        const std::uint32_t freed = second->port();
        second.reset();
        EXPECT_EQ(tcp_udp_stream::next_port(mode), freed) << mode;
    }
    // The top of the range wraps and skips port 0.
    tcp_udp_stream::set_next_port(receive_udp_unicast, 65535);
    auto s = tcp_udp_stream::create(receive_udp_unicast, owner_of(sink), "17", {});
    ASSERT_TRUE(s);
    EXPECT_GE(s->port(), 1u);
    // Ports below 1024 may be closed to an ordinary user, and others may be busy, so the search is
    // given room up to 1999.
    EXPECT_LT(s->port(), 2000u);
    s.reset();
    // From here on each call has one bad argument, and the answer is a null pointer, not an
    // exception: an id that is not a number, a mode past receive_quic, a group address that is not
    // multicast, and so on.
    EXPECT_EQ(tcp_udp_stream::create(receive_udp_unicast, owner_of(sink), "x17", {}), nullptr);
    EXPECT_EQ(tcp_udp_stream::create(receive_quic + 1, owner_of(sink), "17", {}), nullptr);
    EXPECT_EQ(tcp_udp_stream::create_multicast(owner_of(sink), "17", asio::ip::address_v4::any(), 5000), nullptr);
    EXPECT_EQ(tcp_udp_stream::create_multicast(owner_of(sink), "", asio::ip::make_address("239.1.2.3"), 5000),
              nullptr);
    EXPECT_EQ(tcp_udp_stream::create_multicast(owner_of(sink), "17", asio::ip::make_address("239.1.2.3"), 0),
              nullptr);
}

TEST(TcpUdpStream, UdpDataFromAStrangerIsDroppedBeforeReassembly) {
    // 20000 bytes do not fit into one ordinary Ethernet-sized packet, so the message needs
    // reassembly from several.
    const auto w = make_wire(message_audio, 3, 24, 20000, true);
    struct row {
        const char* what;
        std::vector<asio::ip::address> peers;
        bool arrives;
    };
    const row rows[] = {
        {"from the sender's own machine", {asio::ip::address_v4::loopback()}, true},
        {"from an address the sender never used", {asio::ip::make_address("192.0.2.1")}, false},
    };
    for (const auto& r : rows) {
        recording_sink sink;
        auto o = owner_of(sink);
        o.peers = r.peers;
        auto s = tcp_udp_stream::create(receive_udp_unicast, o, "4242", {});
        ASSERT_TRUE(s) << r.what;
        // The id is given to create as text and to the sender as a number, and the two must agree.
        // Sending succeeds in both rows, since UDP tells the sender nothing about a drop.
        ASSERT_TRUE(vyn::test::send_once_over_udp(s->port(), 4242, w.data));
        if (r.arrives) {
            ASSERT_TRUE(sink.wait_for(1, 3s)) << r.what;
            EXPECT_EQ(sink.messages[0].payload, w.payload);
            EXPECT_EQ(sink.messages[0].mode, receive_udp_unicast);
        } else {
            EXPECT_FALSE(sink.wait_for(1, 500ms)) << r.what;
        }
    }
}

TEST(TcpUdpStream, QuicStreamsOfTheIdsKeyArriveWhole) {
    recording_sink sink;
    auto o = owner_of(sink);
    o.peers = {asio::ip::address_v4::loopback()};
    auto s = tcp_udp_stream::create(receive_quic, o, "3141", {});
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->has_receiver());
    EXPECT_GE(s->port(), 5960u);
    const auto w = make_wire(message_video, 7, 48, 100000, true);
    {
        VYN_quic::send_type::config_unicast_type c;
        c.peer = asio::ip::address_v4::loopback();
        c.port = std::uint16_t(s->port());
        // The key is derived from the number that create received as text, so the id is all that
        // the two sides need to share.
        c.key = VYN_quic::stream_key_from_id(3141);
        c.disconnect_timeout_ms = 2000;
        VYN_quic::send_type sender(c);
        ASSERT_FALSE(sender.failed());
        VYN_quic::send_type::packetize_type pk;
        // Offers one message made of one block; an empty block for any other index ends the list.
        // The block points into w.data, so w is declared outside this scope and outlives the
        // sender.
        pk([&](std::size_t m, std::size_t b) -> VYN_multicast::handoff::block {
            if (m != 0 || b != 0) return {nullptr, 0};
            return {w.data.data(), w.data.size()};
        });
        ASSERT_TRUE(sender(pk.messages().at(0), 0, [](bool) {}));
        // The wait stays inside the scope because leaving it destroys the sender, possibly with
        // data still on its way.
        ASSERT_TRUE(sink.wait_for(1, 5s));
    }
    EXPECT_EQ(sink.messages[0].mode, receive_quic);
    EXPECT_EQ(sink.messages[0].typed, w.typed);
    EXPECT_EQ(sink.messages[0].payload, w.payload);
    EXPECT_EQ(tcp_udp_stream::create(receive_quic, o, "not a number", {}), nullptr);
}
