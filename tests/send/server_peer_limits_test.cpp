// What peers of a sender's stream port may hold of it: the messages they are
// still sending share one budget, a message that stops coming goes with its
// connection, a peer that never sends a whole message is closed, and the
// number of connections is bounded. Receivers that behave are served
// through all of it.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/messages/wire_header.h"
#include "send/server/peer_limits.h"
#include "support/eventually.h"
#include "support/process_usage.h"
#include "support/sender_server_fixture.h"
#include "support/sender_test_messages.h"

using namespace std::chrono_literals;
using vyn::reference::send::peer_limits;
using vyn::test::raw_receiver;

namespace {

// The header of a scrambled metadata message with an 8-byte typed header
// and a payload of `payload` bytes, then `sent` bytes of it.
std::vector<std::uint8_t> claim(std::uint32_t payload, std::size_t sent) {
    std::vector<std::uint8_t> bytes(12 + sent, 'x');
    vyn::reference::wire_header_fields{0x8003, 2, 8, payload}.write(bytes.data());
    return bytes;
}

// Whether the server has closed this peer's connection, without waiting
// (what it sent before is read and dropped).
bool ended(raw_receiver& r) {
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(r.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0) return errno != EAGAIN && errno != EINTR;
    }
}

class peer_limits_test : public vyn::test::sender_server_fixture {
protected:
    std::unique_ptr<raw_receiver> open_peer() {
        auto r = std::make_unique<raw_receiver>();
        EXPECT_TRUE(r->connect(s->port()));
        return r;
    }
    // A receiver beside the peers: its metadata still reaches the owner.
    void still_served(raw_receiver& r) {
        tell(r, {"<still_here/>"});
    }
};

TEST_F(peer_limits_test, LargeClaimsShareOneBudgetAndTheLargestClaimerGoes) {
    start();
    auto good = join(vyn::test::current_versions, "");
    // Claims of 16 MiB with their typed headers: the budget holds a whole number of them.
    const std::uint32_t big = (16u << 20) - 8;
    const std::size_t fit = peer_limits::partial_message_budget / (std::uint64_t(big) + 8);
    ASSERT_GE(fit, 2u);
    const auto bytes = claim(big, 1u << 20);
    std::vector<std::unique_ptr<raw_receiver>> peers;
    // All identified first, so that only the budget may close them within the stall limit.
    for (std::size_t i = 0; i < fit + 4; ++i) {
        peers.push_back(open_peer());
        ASSERT_TRUE(peers.back()->send_text(vyn::test::current_versions));
    }
    std::this_thread::sleep_for(300ms);
    for (auto& p : peers) {
        p->send_raw(bytes.data(), bytes.size());  // fails half way for the peers the server closes
        // Each claim is made before the next comes, so that the order is known.
        std::this_thread::sleep_for(50ms);
    }
    // The first ones fit; every later one, claiming as much, is the one to go.
    std::vector<bool> closed(peers.size());
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until) {
        for (std::size_t i = 0; i < peers.size(); ++i)
            if (!closed[i]) closed[i] = ended(*peers[i]);
        std::this_thread::sleep_for(20ms);
    }
    for (std::size_t i = 0; i < peers.size(); ++i) EXPECT_EQ(closed[i], i >= fit) << i;
    EXPECT_LE(s->peer_budget().claimed(), peer_limits::partial_message_budget);
    still_served(*good);

    // A smaller claim comes in: the largest claimer makes room, and the small
    // message is read whole.
    auto small = open_peer();
    const std::string text = "<small_claim/>" + std::string(2u << 20, ' ');
    ASSERT_TRUE(small->send_text(text));
    EXPECT_TRUE(owner.wait_for("metadata", [&](const event& e) { return e.text.rfind("<small_claim/>", 0) == 0; }, 5s));
    std::size_t open = 0;
    for (std::size_t i = 0; i < fit; ++i) open += peers[i]->closed_by_peer(50ms) ? 0 : 1;
    EXPECT_EQ(open, fit - 1);
    peers.clear();
    small.reset();
    EXPECT_TRUE(vyn::test::eventually([&] { return s->connection_count() == 1; })) << s->connection_count();
    EXPECT_EQ(s->peer_budget().claimed(), 0u);
}

// Peers that start a message and stop, that never send a whole message, or
// send a byte a second: each is closed within its limit and a second;
// a receiver that sent its versions and then stays silent is not.
TEST_F(peer_limits_test, StalledSilentAndTricklingPeersAreClosed) {
    start();
    auto good = join(vyn::test::current_versions, "");
    auto identified_then_quiet = join(vyn::test::current_versions, "");
    const auto stalled_bytes = claim(4096, 100);
    auto stalled = open_peer();
    ASSERT_TRUE(stalled->send_raw(stalled_bytes.data(), stalled_bytes.size()));
    auto silent = open_peer();
    auto trickling = open_peer();
    auto identified_then_stalled = join(vyn::test::current_versions, "");
    ASSERT_TRUE(identified_then_stalled->send_raw(stalled_bytes.data(), 7));
    const auto began = std::chrono::steady_clock::now();
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        const auto bytes = claim(4096, 4096);
        for (std::size_t i = 0; i < bytes.size() && !stop; ++i) {
            if (!trickling->send_raw(&bytes[i], 1)) return;
            std::this_thread::sleep_for(1s);
        }
    });
    const auto limit = std::max(peer_limits::identify_limit, peer_limits::stall_limit) + 3s;
    EXPECT_TRUE(stalled->closed_by_peer(limit));
    EXPECT_TRUE(silent->closed_by_peer(limit));
    EXPECT_TRUE(trickling->closed_by_peer(limit));
    EXPECT_TRUE(identified_then_stalled->closed_by_peer(limit));
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::min(peer_limits::identify_limit, peer_limits::stall_limit));
    stop = true;
    trickle.join();
    EXPECT_FALSE(identified_then_quiet->closed_by_peer(100ms));
    still_served(*good);
    still_served(*identified_then_quiet);
}

// A burst of connections past the limit: the extra ones are closed at once,
// the server's threads stay bounded, and once the burst goes new receivers
// are served again.
TEST_F(peer_limits_test, ConnectionsPastTheLimitAreRefused) {
    start();
    auto good = join(vyn::test::current_versions, "");
    const auto before = vyn::test::process_usage::of();
    std::vector<std::unique_ptr<raw_receiver>> burst;
    for (std::size_t i = 0; i < peer_limits::max_connections + 20; ++i) {
        burst.push_back(open_peer());
        burst.back()->send_text(vyn::test::current_versions);  // identified: only the limit closes them
    }
    std::size_t refused = 0;
    EXPECT_TRUE(vyn::test::eventually([&] {
        refused = 0;
        for (auto& b : burst) refused += ended(*b) ? 1 : 0;
        return refused == 21;  // the good receiver holds one place
    })) << refused;
    EXPECT_EQ(s->connection_count(), peer_limits::max_connections);
    const auto during = vyn::test::process_usage::of();
    EXPECT_LE(during.threads, before.threads + 2 * long(peer_limits::max_connections)) << during.text();
    still_served(*good);
    burst.clear();
    // A thousand connections end one by one, each with its two threads:
    // under the sanitizers that takes a while.
    for (int i = 0; i < 6 && s->connection_count() != 1; ++i) vyn::test::eventually([&] { return s->connection_count() == 1; });
    EXPECT_EQ(s->connection_count(), 1u);
    auto later = join(vyn::test::current_versions, "");
    still_served(*later);
}

// One address takes every place: each of its connections sends one whole
// 21-byte message and nothing after it, which a quiet receiver may do too.
// A receiver from another address still gets in, in place of one of them,
// and every frame reaches it; the holder cannot take the place back.
TEST_F(peer_limits_test, AReceiverGetsInWhenOneAddressHoldsEveryPlace) {
    start();
    const auto hello = claim(1, 9);  // header, typed header and a 1-byte payload
    ASSERT_EQ(hello.size(), 21u);
    std::vector<std::unique_ptr<raw_receiver>> holders;
    for (std::size_t i = 0; i < peer_limits::max_connections; ++i) {
        holders.push_back(std::make_unique<raw_receiver>());
        ASSERT_TRUE(holders.back()->connect(s->port(), "127.0.0.1", "127.0.0.2")) << i;
        ASSERT_TRUE(holders.back()->send_raw(hello.data(), hello.size()));
    }
    ASSERT_TRUE(vyn::test::eventually([&] { return s->connection_count() == peer_limits::max_connections; }))
        << s->connection_count();
    raw_receiver one_more;
    ASSERT_TRUE(one_more.connect(s->port(), "127.0.0.1", "127.0.0.2"));
    EXPECT_TRUE(one_more.closed_by_peer(3s)) << "the address that holds every place got one more";

    auto good = join(vyn::test::current_versions, "video=\"true\" tqc_skip_block=\"true\"");
    const auto payload = vyn::test::pattern(3000, 5);
    auto frame = vyn::test::video_over({&payload});
    const int frames = 50;
    int received = 0;
    for (int i = 0; i < frames; ++i) {
        s->send(vyn::test::pack_of(0, frame.get()));
        for (auto m = good->read(2s); m; m = good->read(2s))
            if (m->type == 0) {
                received += m->payload == payload ? 1 : 0;
                break;
            }
    }
    std::printf("beside %zu held places, the receiver got %d of %d frames\n", holders.size(), received, frames);
    EXPECT_EQ(received, frames);
    std::size_t displaced = 0;
    EXPECT_TRUE(vyn::test::eventually([&] {
        displaced = 0;
        for (auto& h : holders) displaced += ended(*h) ? 1 : 0;
        return displaced == 1;
    })) << displaced;
    EXPECT_EQ(s->connection_count(), peer_limits::max_connections);
}

}  // namespace
