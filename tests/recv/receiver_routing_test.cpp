// A receiver that follows its sender's routing and failover instructions,
// against stand-in senders on loopback: what each sender is told, where the
// frames come from through the one handle, and what is left afterwards.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/protocol/vocabulary.h"
#include "recv/receiver/native_receiver.h"
#include "recv/receiver/receiver_wrapper.h"
#include "support/raw_sender_peer.h"

using namespace vyn::reference::recv;
using vyn::test::raw_sender_peer;
using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

const std::string& own_name() {
    static const std::string name = "routing test " + std::to_string(getpid());
    return name;
}

// Without a name the receiver keeps the address between attempts (a named
// source is looked up again by name).
std::unique_ptr<receiver_wrapper> make_receiver(const std::string& url, const char* name = nullptr) {
    wrapper_options o;
    o.receiver_name = own_name().c_str();
    VYNlib_source_t source;
    source.name = name;
    source.url = url.c_str();
    return std::make_unique<receiver_wrapper>(&source, o);
}

// The receiver is announced once its tally arrives (the last text of the
// announcement).
bool handshake(raw_sender_peer& peer, int timeout_ms = 5000) {
    return peer.accept(timeout_ms) && peer.wait_for_text("<vyn_tally ", timeout_ms);
}

// The stream selection of the last "vyn_enabled_streams" among messages,
// as three letters (v, a, t, or '-' for off); "" when none came.
std::string selection_in(const std::vector<vyn::test::recorded_message>& all) {
    std::string out;
    for (const auto& m : all) {
        const std::string t = m.type == 2 ? m.text() : std::string();
        if (t.rfind("<vyn_enabled_streams ", 0) != 0) continue;
        out.clear();
        for (const char* s : {"video", "audio", "text"})
            out += t.find(std::string(s) + "=\"true\"") != std::string::npos ? s[0] : '-';
    }
    return out;
}

bool wait_selection(raw_sender_peer& peer, const std::string& wanted, int timeout_ms = 5000) {
    return peer.wait_for([&](const auto& all) { return selection_in(all) == wanted; }, timeout_ms);
}

// Captures metadata until one text equals `wanted`; others are passed over.
bool capture_text(receiver_wrapper& r, const std::string& wanted, int timeout_ms = 5000) {
    const auto end = clock_type::now() + milliseconds(timeout_ms);
    while (clock_type::now() < end) {
        VYNlib_metadata_frame_t m;
        if (r.capture_v3(nullptr, nullptr, &m, 100) != 3) continue;
        const bool hit = wanted == m.data;
        delete[] m.data;
        if (hit) return true;
    }
    return false;
}

// Sends `text` until the receiver captures it: a sender's first texts may
// be read before the receiver's route is in place.
bool delivered(raw_sender_peer& from, receiver_wrapper& r, const std::string& text) {
    for (int i = 0; i < 20; ++i) {
        if (!from.send_metadata(text)) return false;
        if (capture_text(r, text, 250)) return true;
    }
    return false;
}

std::string routing_to(const raw_sender_peer& target, const char* name) {
    return vyn::protocol::make_routing_text(name, target.url().c_str());
}

int thread_count() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

TEST(receiver_routing, a_route_turns_the_own_streams_off_and_serves_the_target_through_the_handle) {
    raw_sender_peer own, target;
    auto r = make_receiver(own.url());
    ASSERT_TRUE(handshake(own));
    ASSERT_TRUE(wait_selection(own, "vat"));
    ASSERT_TRUE(own.send_metadata(routing_to(target, "PEER (target)")));
    ASSERT_TRUE(handshake(target));
    EXPECT_TRUE(wait_selection(own, "---"));
    EXPECT_TRUE(wait_selection(target, "vat"));
    // The identity and the tally are the application receiver's.
    bool identified = false;
    for (const auto& t : target.texts()) identified |= t.find(own_name()) != std::string::npos;
    EXPECT_TRUE(identified);

    EXPECT_TRUE(delivered(target, *r, "<from_target/>"));
    EXPECT_EQ(r->get_no_connections(), 1);
    // What the application sends reaches the route's sender only.
    ASSERT_TRUE(r->send_metadata("<app_note/>", 0, true));
    EXPECT_TRUE(target.wait_for_text("<app_note/>"));
    for (const auto& t : own.texts()) EXPECT_NE(t, "<app_note/>");
    // The own sender still gets through (its texts are passed on).
    EXPECT_TRUE(delivered(own, *r, "<from_own/>"));

    // Clearing: the target is let go, the own sender hears off, then the
    // selection again, and its frames flow.
    ASSERT_TRUE(own.send_metadata("<vyn_routing/>"));
    EXPECT_TRUE(target.wait_closed());
    EXPECT_TRUE(wait_selection(own, "vat"));
    bool off_first = false;
    for (const auto& t : own.texts()) off_first |= t.rfind("<vyn_enabled_streams video=\"false\" audio=\"false\" text=\"false\"", 0) == 0;
    EXPECT_TRUE(off_first);
    EXPECT_TRUE(delivered(own, *r, "<own_again/>"));
}

TEST(receiver_routing, a_second_route_keeps_the_applications_last_selection) {
    raw_sender_peer own, first, second;
    auto r = make_receiver(own.url());
    ASSERT_TRUE(handshake(own));
    ASSERT_TRUE(own.send_metadata(routing_to(first, "PEER (first)")));
    ASSERT_TRUE(handshake(first));
    ASSERT_TRUE(wait_selection(first, "vat"));
    ASSERT_TRUE(r->set_enabled_streams(false, true, true));
    EXPECT_TRUE(wait_selection(first, "-at"));
    EXPECT_TRUE(wait_selection(own, "---"));

    ASSERT_TRUE(own.send_metadata(routing_to(second, "PEER (second)")));
    ASSERT_TRUE(handshake(second));
    EXPECT_TRUE(first.wait_closed());
    EXPECT_TRUE(wait_selection(second, "-at"));
    EXPECT_TRUE(wait_selection(own, "---"));

    ASSERT_TRUE(own.send_metadata("<vyn_routing/>"));
    EXPECT_TRUE(second.wait_closed());
    EXPECT_TRUE(wait_selection(own, "-at"));
}

TEST(receiver_routing, a_chain_of_routes_stops_after_eight_nested_receivers) {
    // Each sender routes to the next; the receiver nested eight deep has no
    // hop left and ignores its sender's instruction.
    std::vector<std::unique_ptr<raw_sender_peer>> peers;
    for (int i = 0; i < 10; ++i) peers.push_back(std::make_unique<raw_sender_peer>());
    auto r = make_receiver(peers[0]->url());
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(handshake(*peers[i])) << "level " << i;
        const std::string name = "PEER (" + std::to_string(i + 1) + ")";
        ASSERT_TRUE(peers[i]->send_metadata(routing_to(*peers[i + 1], name.c_str())));
    }
    EXPECT_FALSE(peers[9]->accept(1500));
    EXPECT_TRUE(delivered(*peers[8], *r, "<deepest/>"));
    r.reset();
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(peers[i]->wait_closed()) << "level " << i;
}

TEST(receiver_routing, failover_serves_while_the_own_sender_is_away_and_yields_when_it_is_back) {
    auto own = std::make_unique<raw_sender_peer>();
    const std::uint16_t port = own->port();
    raw_sender_peer failover;
    auto r = make_receiver(own->url());
    ASSERT_TRUE(handshake(*own));
    ASSERT_TRUE(own->send_metadata(vyn::protocol::make_failover_text("PEER (failover)", failover.url().c_str())));
    ASSERT_TRUE(delivered(*own, *r, "<before/>"));  // the failover element has been read
    const auto gone = clock_type::now();
    own.reset();  // refused from now on

    ASSERT_TRUE(handshake(failover));
    const auto routed = clock_type::now();
    EXPECT_LT(routed - gone, milliseconds(1000)) << "a refused sender is left at once";
    ASSERT_TRUE(failover.send_metadata("<from_failover/>"));
    EXPECT_TRUE(capture_text(*r, "<from_failover/>", 1000)) << "frames within a second of the route";
    EXPECT_TRUE(r->active_native()->failover_active());

    // The own sender is retried while the failover serves, and takes over at
    // its first connection.
    raw_sender_peer back(port);
    ASSERT_TRUE(back.listening());
    const auto listening = clock_type::now();
    ASSERT_TRUE(handshake(back));
    EXPECT_LT(clock_type::now() - listening, milliseconds(1500));
    EXPECT_TRUE(failover.wait_closed());
    EXPECT_TRUE(wait_selection(back, "vat"));
    EXPECT_FALSE(r->active_native()->failover_active());
    EXPECT_TRUE(delivered(back, *r, "<own_back/>"));
}

TEST(receiver_routing, a_failover_naming_the_failed_source_is_not_taken) {
    struct row {
        const char* what;
        const char* source_name;
        bool same_address;
        const char* name;
    };
    for (const row& c : {row{"its address", nullptr, true, ""}, row{"its address, named", "PEER (own)", true, ""},
                         row{"its name in other case", "PEER (own)", false, "peer (OWN)"}}) {
        SCOPED_TRACE(c.what);
        auto own = std::make_unique<raw_sender_peer>();
        raw_sender_peer other;
        auto r = make_receiver(own->url(), c.source_name);
        ASSERT_TRUE(handshake(*own));
        const std::string ip = c.same_address ? own->url() : other.url();
        ASSERT_TRUE(own->send_metadata(vyn::protocol::make_failover_text(c.name, ip.c_str())));
        ASSERT_TRUE(delivered(*own, *r, "<before/>"));
        own.reset();
        EXPECT_FALSE(other.accept(1200));
        EXPECT_FALSE(r->active_native()->failover_active());
    }
}

TEST(receiver_routing, a_route_change_racing_a_failover_leaves_one_nested_receiver) {
    // The own sender routes elsewhere and vanishes as soon as the route
    // change (audio thread) has begun destroying the old nested receiver:
    // meanwhile the reconnect thread, its attempt refused, looks for a
    // failover. Rounds, since the two threads meet by chance.
    const int threads_before = thread_count();
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        auto own = std::make_unique<raw_sender_peer>();
        raw_sender_peer first, second, failover;
        {
            auto r = make_receiver(own->url());
            ASSERT_TRUE(handshake(*own));
            ASSERT_TRUE(own->send_metadata(vyn::protocol::make_failover_text("PEER (failover)", failover.url().c_str())));
            ASSERT_TRUE(own->send_metadata(routing_to(first, "PEER (first)")));
            ASSERT_TRUE(handshake(first));
            ASSERT_TRUE(own->send_metadata(routing_to(second, "PEER (second)")));
            EXPECT_TRUE(first.wait_closed());
            own.reset();
            ASSERT_TRUE(second.accept());
            // Whatever the failover did meanwhile, it does not stay beside
            // the route.
            if (failover.accept(700)) {
                EXPECT_TRUE(failover.wait_closed(2000));
            }
            EXPECT_FALSE(r->active_native()->failover_active());
        }
        EXPECT_TRUE(second.wait_closed());
    }
    // Threads end when their receivers do.
    const auto end = clock_type::now() + std::chrono::seconds(3);
    while (thread_count() > threads_before && clock_type::now() < end) std::this_thread::sleep_for(milliseconds(20));
    EXPECT_LE(thread_count(), threads_before);
}

TEST(receiver_routing, a_capture_waiting_on_the_own_sender_returns_when_a_route_starts) {
    raw_sender_peer own, target;
    auto r = make_receiver(own.url());
    ASSERT_TRUE(handshake(own));
    VYNlib_video_frame_v2_t v;
    while (r->capture_v3(&v, nullptr, nullptr, 0) == 100) {
    }  // the new receiver's status change
    std::atomic<int> kind{-1};
    std::atomic<bool> started{false};
    std::thread capture([&] {
        started = true;
        VYNlib_video_frame_v2_t frame;
        kind = r->capture_v3(&frame, nullptr, nullptr, 20000);
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(milliseconds(200));
    const auto sent = clock_type::now();
    ASSERT_TRUE(own.send_metadata(routing_to(target, "PEER (target)")));
    capture.join();
    EXPECT_NE(kind.load(), 1);
    EXPECT_LT(clock_type::now() - sent, milliseconds(5000));
}

}  // namespace
