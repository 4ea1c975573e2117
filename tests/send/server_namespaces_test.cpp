// A sender in one network namespace serving receivers in another over every
// transport they may ask for: the landed receiving transports get each
// message byte for byte, multicast copies carry the message's own header.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "core/protocol/typed_headers.h"
#include "support/netns.h"
#include "support/sender_server_fixture.h"
#include "support/sender_test_messages.h"
#include "transport/mtcp/receive.h"
#include "transport/udp/receive.h"

using namespace std::chrono_literals;
using namespace vyn::test;
namespace P = vyn::protocol;

namespace {

// Sends 30 pairs of video and audio messages from a server in one network namespace and compares,
// frame by frame, what arrives in another by multicast, UDP unicast, multi-TCP and plain TCP.
// two_hosts builds the link, SetUp starts the server on the sending side, and receivers are
// created inside hosts.rx.run, since a socket stays in the namespace where it was opened; later
// reads need no such wrapper. Receivers must exist and be announced before the first frame goes
// out, and the collectors must be full before their messages are indexed.
constexpr const char* sender_address = "10.81.1.1";

struct two_hosts {
    net_namespace tx{"srvs"}, rx{"srvr"};
    // Declared after tx and rx, so the link is destroyed before the namespaces its ends point to.
    std::unique_ptr<veth_pair> link;
    bool make() {
        if (!tx.ok() || !rx.ok()) return false;
        link = std::make_unique<veth_pair>(veth_end{&tx, std::string(sender_address) + "/24", ""},
                                           veth_end{&rx, "10.81.1.2/24", ""});
        if (!link->ok() || !tx.enable_multicast(link->name_a()) || !rx.enable_multicast(link->name_b())) return false;
        // The ends may take a moment to come up, so both are polled up to 300 times with 10 ms
        // between, about 3 seconds plus the time the commands take.
        for (int i = 0; i < 300; ++i) {
            std::string a, b;
            tx.exec("cat /sys/class/net/" + link->name_a() + "/operstate", &a);
            rx.exec("cat /sys/class/net/" + link->name_b() + "/operstate", &b);
            // A prefix test, because the output of cat may carry a trailing newline.
            if (a.rfind("up", 0) == 0 && b.rfind("up", 0) == 0) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

class namespaces : public sender_server_fixture {
protected:
    two_hosts hosts;
    const char* groups[3] = {"239.255.81.1", "239.255.81.2", "239.255.81.3"};  // proxy, full, audio
    // Index i ties a group to its stream id and its place in owner.configs, so the arrays must
    // keep the same order.
    const std::uint32_t ids[3] = {501, 502, 503};

    void SetUp() override {
        if (!running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
        ASSERT_TRUE(hosts.make());
        owner.multicast = true;
        for (int i = 0; i < 3; ++i) {
            auto& c = owner.configs[i];
            c.address = asio::ip::make_address_v4(groups[i]);
            // Gives ports 7981, 7982 and 7983. group_receiver works them out the same way and the
            // expected announcement spells them out, so all three places change together.
            c.port = 7981 + i;
            c.stream_id = ids[i];
            c.endpoint_text = std::string(groups[i]) + ":" + std::to_string(c.port);
            c.stream_id_text = std::to_string(ids[i]);
        }
        // Runs after the configs are filled in, because the server announces them to receivers
        // that connect, and inside tx so that the listening socket belongs to the sender's
        // namespace.
        hosts.tx.run([&] { start(); });
    }
    std::unique_ptr<raw_receiver> join_remote(const std::string& streams) {
        std::unique_ptr<raw_receiver> r;
        hosts.rx.run([&] {
            r = std::make_unique<raw_receiver>();
            EXPECT_TRUE(r->connect(s->port(), sender_address));
        });
        EXPECT_TRUE(r->read_text("<vyn_identify"));
        r->send_text(current_versions);
        r->send_text("<vyn_enabled_streams " + streams + "/>");
        // Adds no text, but the frames sent later rely on the announcement above having been
        // applied once this returns.
        tell(*r, {});
        return r;
    }
    // d is handed over by address and filled as messages arrive, so it has to outlive the returned
    // receiver.
    std::unique_ptr<VYN_multicast::receive> group_receiver(int i, collecting_destination& d) {
        std::unique_ptr<VYN_multicast::receive> r;
        hosts.rx.run([&] {
            VYN_multicast::config_t c;
            c.address = asio::ip::make_address(groups[i]);
            c.port = std::uint16_t(7981 + i);
            c.stream_id = ids[i];
            r = std::make_unique<VYN_multicast::receive>(c, &d);
        });
        return r;
    }
};

TEST_F(namespaces, EveryTransportGetsEveryMessageExact) {
    collecting_destination proxy_group, full_group, audio_group, unicast_video, mtcp_audio;
    auto g0 = group_receiver(0, proxy_group);
    auto g1 = group_receiver(1, full_group);
    auto g2 = group_receiver(2, audio_group);
    ASSERT_FALSE(g0->failed() || g1->failed() || g2->failed());
    std::unique_ptr<VYN_multicast::receive> udp;
    std::unique_ptr<VYN_tcp::receive> mtcp;
    hosts.rx.run([&] {
        VYN_multicast::config_t c;
        c.address = asio::ip::address_v4::any();
        // This id and the port from local_port go into the receiver's announcement below, which
        // tells the server where to send; the port itself is left unset here.
        c.stream_id = 77;
        udp = std::make_unique<VYN_multicast::receive>(c, &unicast_video);
        VYN_tcp::receive::config_type t;
        t.peers = {asio::ip::make_address(sender_address)};
        mtcp = std::make_unique<VYN_tcp::receive>(t, &mtcp_audio);
    });
    ASSERT_FALSE(udp->failed());

    // The multicast streams are announced in the welcome.
    std::unique_ptr<raw_receiver> probe;
    hosts.rx.run([&] {
        probe = std::make_unique<raw_receiver>();
        ASSERT_TRUE(probe->connect(s->port(), sender_address));
    });
    auto announced = probe->read_text("<vyn_multicast_v2");
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->text(),
              "<vyn_multicast_v2><stream type=\"vmclq\" address=\"239.255.81.1:7981\" id=\"501\"/>"
              "<stream type=\"vmchq\" address=\"239.255.81.2:7982\" id=\"502\"/>"
              "<stream type=\"amc\" address=\"239.255.81.3:7983\" id=\"503\"/></vyn_multicast_v2>");

    const std::string skip = " tqc_skip_block=\"true\"";
    auto full_mc = join_remote("video=\"true\" audio=\"true\" video_multicast_v2=\"true\" audio_multicast_v2=\"true\"" + skip);
    auto proxy_mc = join_remote("video=\"true\" video_multicast_v2=\"true\"" + skip);
    // Moves this receiver to the proxy stream, so that each of the two video groups has a receiver
    // asking for it.
    tell(*proxy_mc, {"<vyn_video quality=\"low\"/>"});
    auto uni = join_remote("video=\"true\" audio=\"true\" video_unicast_port_v2=\"" + std::to_string(udp->local_port()) +
                           "\" video_unicast_id_v2=\"77\" audio_tcp_port_v1=\"" + std::to_string(mtcp->port()) + "\"" +
                           skip);
    auto plain = join_remote("video=\"true\" audio=\"true\"" + skip);

    constexpr int frames = 30;
    // The plain receiver reads as a real one does, while frames go out.
    std::vector<raw_message> plain_video;
    // plain_video belongs to this thread until the join, so it needs no lock. Other message types
    // are read and dropped; a failed read ends the loop early, which the count after the join
    // catches.
    std::thread reader([&] {
        while (plain_video.size() < std::size_t(frames)) {
            auto m = plain->read();
            if (!m) break;
            if (m->type == 0) plain_video.push_back(*m);
        }
    });
    std::vector<std::vector<std::uint8_t>> payloads;
    // At most 30 full and 15 proxy payloads are added, fewer than the 61 reserved, so the vector
    // never reallocates and the addresses given to video_over stay valid.
    payloads.reserve(2 * frames + 1);
    // Holds the video messages until the end of the test. Being declared after payloads, it is
    // destroyed before the bytes they were built over.
    std::vector<message_ptr> keep;
    for (int i = 0; i < frames; ++i) {
        // Sizes run from 20000 bytes at frame 0 to 107029 at frame 29. From frame 16 on (68016
        // bytes) a payload is larger than one UDP datagram can carry, so the UDP paths have to
        // split and rejoin it.
        payloads.push_back(pattern(20000 + 3001 * i, i));
        const auto& full = payloads.back();
        auto f = video_over({&full}, 1);
        // Odd frames have no proxy form: the full-quality message stands in,
        // and the proxy group gets it with its stream field set to 0.
        message_ptr p;
        if (i % 2 == 0) {
            // Proxy payloads are 5000 to 5028 bytes, well below the smallest full one, so size
            // alone shows which form arrived.
            payloads.push_back(pattern(5000 + i, 1000 + i));
            p = video_over({&payloads.back()}, 0);
        }
        s->send(pack_of(0, f.get(), p ? p.get() : f.get()));
        auto a = audio_message(pattern(1920, 2000 + i));
        s->send(pack_of(1, a.get()));
        keep.push_back(std::move(f));
        if (p) keep.push_back(std::move(p));
        std::this_thread::sleep_for(3ms);
    }
    reader.join();
    ASSERT_EQ(plain_video.size(), std::size_t(frames));
    for (auto* d : {&proxy_group, &full_group, &audio_group, &unicast_video, &mtcp_audio})
        EXPECT_TRUE(d->wait_for(frames)) << d->count();
    // Indexing by i expects arrival in sending order with nothing lost. A collector that stayed
    // short does not end the test above, but at throws here instead of reading past the end.
    for (int i = 0; i < frames; ++i) {
        auto full = parse_message(full_group.messages.at(i));
        EXPECT_EQ(full.version, 7);  // own header: neither lowered nor scrambled
        EXPECT_EQ(P::video_stream(full.typed.data()), 1);
        auto proxy = parse_message(proxy_group.messages.at(i));
        EXPECT_EQ(proxy.version, 7);
        EXPECT_EQ(P::video_stream(proxy.typed.data()), 0);
        EXPECT_EQ(proxy.payload.size(), i % 2 == 0 ? 5000u + i : full.payload.size()) << i;
        auto uv = parse_message(unicast_video.messages.at(i));
        // The top bit marks a scrambled message, so 0x8007 is version 7 scrambled, unlike the
        // plain 7 of the multicast copies.
        EXPECT_EQ(uv.version, 0x8007);
        EXPECT_EQ(uv.payload, full.payload) << i;
        EXPECT_EQ(uv.typed, full.typed) << i;
        EXPECT_EQ(parse_message(audio_group.messages.at(i)).payload, pattern(1920, 2000 + i));
        auto ma = parse_message(mtcp_audio.messages.at(i));
        EXPECT_EQ(ma.version, 0x8005);
        EXPECT_EQ(ma.payload, pattern(1920, 2000 + i)) << i;
        EXPECT_EQ(plain_video[i].payload, full.payload) << i;
    }
    // Multicast receivers get no video over their own connection.
    for (auto m = full_mc->read(200ms); m; m = full_mc->read(200ms)) EXPECT_EQ(m->type, 2);
    // Each multicast send counts once: three groups per frame pair beside
    // the two unicast receivers' video and audio.
    for (int i = 0; i < 300 && s->statistics().frames[0] < 4u * frames; ++i) std::this_thread::sleep_for(10ms);
    // Four destinations times 30 frames gives 120; odd frames count for the proxy group too, since
    // the full message stands in.
    EXPECT_EQ(s->statistics().frames[0], 4u * frames);  // proxy group, full group, UDP unicast, plain TCP
    EXPECT_EQ(s->statistics().frames[1], 3u * frames);  // audio group, multi-TCP, plain TCP
    g0.reset();
    g1.reset();
    g2.reset();
    udp.reset();
    mtcp.reset();
    // hosts is a member of the derived class and would be destroyed before the base fixture's
    // server, so the server is ended here while its namespace still exists.
    s.reset();
}

}  // namespace
