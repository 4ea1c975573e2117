// A "connect" request from a receiver listener reaches a receiver announced
// with allow_controlling through our discovery server, and the receiver
// connects to the named source and receives from it. Everything on loopback.
#include <gtest/gtest.h>

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/settings/settings.h"
#include "recv/receiver/receiver_wrapper.h"
#include "recv/receiver/source_finder.h"
#include "support/raw_sender_peer.h"
#include "tdns/announce/receiver_advertiser.h"
#include "tdns/listener/snapshot_listener.h"
#include "tdns/server/discovery_server.h"

using namespace std::chrono_literals;
using vyn::reference::recv::receiver_wrapper;
using vyn::reference::recv::wrapper_options;
using vyn::test::raw_sender_peer;

namespace {

// Receiver names are machine-wide and another run of this test may be going
// on at once (release beside ASan): each name carries this process's id.
std::string unique(const std::string& name) { return name + " " + std::to_string(::getpid()); }

// Lists one source by name, as a real finder would once it saw it.
class one_source_finder final : public vyn::reference::recv::source_finder {
public:
    explicit one_source_finder(std::string name, std::string url) : name_(std::move(name)), url_(std::move(url)) {}
    std::optional<std::string> find_source(const std::string& name) override {
        if (strcasecmp(name.c_str(), name_.c_str()) == 0) return url_;
        return std::nullopt;
    }
    bool wait_for_change(int milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(milliseconds, 20)));
        return false;
    }

private:
    std::string name_, url_;
};

struct connect_fixture : ::testing::Test {
    raw_sender_peer sender;
    connect_fixture() {
        const std::string url = sender.url();
        vyn::reference::recv::set_receiver_finder_factory(
            [url](const Processing::VYN::Config::settings&) { return std::make_shared<one_source_finder>("STUDIO (Cam)", url); });
    }
    ~connect_fixture() override { vyn::reference::recv::set_receiver_finder_factory({}); }

    vyn::tdns::discovery_server server{{asio::ip::make_address_v4("127.0.0.1"), 0}};
    std::string server_text = "127.0.0.1:" + std::to_string(server.local_endpoint().port());
    Processing::VYN::Config::settings store;

    // The receiver's id once the listener lists it.
    std::string listed_id(vyn::common::receiver::listener& l, const std::string& name) {
        for (int i = 0; i < 100; ++i) {
            if (auto s = l.take_snapshot())
                for (auto& e : s->endpoints)
                    if (e->name() == name) return e->id().to_string();
            l.wait_for_change(50);
        }
        return "";
    }
};

TEST_F(connect_fixture, AConnectRequestMakesTheReceiverConnectToTheNamedSource) {
    wrapper_options o;
    const std::string wall = unique("Wall");
    o.receiver_name = wall.c_str();
    receiver_wrapper receiver(nullptr, o);
    auto adv = vyn::common::receiver::advertiser::create(server_text.c_str(), nullptr);
    ASSERT_TRUE(adv);
    ASSERT_TRUE(adv->add_receiver(&receiver, true, false, "Wall input"));
    auto l = vyn::common::receiver::listener::create(store, server_text.c_str());
    const std::string id = listed_id(*l, receiver.name());
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(l->send_connect(id.c_str(), "STUDIO (Cam)"));
    ASSERT_TRUE(sender.accept(5000));
    ASSERT_TRUE(sender.wait_for_text("<vyn_tally "));
    ASSERT_TRUE(sender.send_metadata("<studio_clock t=\"1\"/>"));
    VYNlib_metadata_frame_t m{};
    int kind = 0;
    for (int i = 0; i < 50 && kind != VYNlib_frame_kind_metadata; ++i) kind = receiver.capture_v3(nullptr, nullptr, &m, 100);
    ASSERT_EQ(kind, VYNlib_frame_kind_metadata);
    EXPECT_STREQ(m.data, "<studio_clock t=\"1\"/>");
    delete[] m.data;
    EXPECT_EQ(receiver.status_value("source-name"), "STUDIO (Cam)");
    EXPECT_TRUE(adv->del_receiver(&receiver));
}

// What the advertiser ignores: another command, "Connect", a connect without
// "source-name", and any request for a receiver added without controlling.
TEST_F(connect_fixture, OtherRequestsDoNothing) {
    wrapper_options o;
    const std::string quiet = unique("Quiet"), closed_name = unique("Closed");
    o.receiver_name = quiet.c_str();
    receiver_wrapper controlled(nullptr, o);
    o.receiver_name = closed_name.c_str();
    receiver_wrapper closed(nullptr, o);
    auto adv = vyn::common::receiver::advertiser::create(server_text.c_str(), nullptr);
    ASSERT_TRUE(adv->add_receiver(&controlled, true, false, nullptr));
    ASSERT_TRUE(adv->add_receiver(&closed, false, false, nullptr));
    auto l = vyn::common::receiver::listener::create(store, server_text.c_str());
    const std::string id = listed_id(*l, controlled.name());
    const std::string closed_id = listed_id(*l, closed.name());
    ASSERT_FALSE(id.empty());
    EXPECT_FALSE(l->send_connect(closed_id.c_str(), "STUDIO (Cam)"));
    // Requests the listener would not write go out through the core as text.
    auto raw = [&](const std::string& target, const std::string& command) {
        l->core().send_control_request("<control_receiver><receiver_id>" + target + "</receiver_id>" + command +
                                       "</control_receiver>");
    };
    raw(id, "<command name=\"Connect\"><arg name=\"source-name\" type=\"string\">STUDIO (Cam)</arg></command>");
    raw(id, "<command name=\"connect\"><arg name=\"source\" type=\"string\">STUDIO (Cam)</arg></command>");
    raw(id, "<command name=\"reboot\"><arg name=\"source-name\" type=\"string\">STUDIO (Cam)</arg></command>");
    raw(closed_id, "<command name=\"connect\"><arg name=\"source-name\" type=\"string\">STUDIO (Cam)</arg></command>");
    EXPECT_FALSE(sender.accept(1500));
    EXPECT_EQ(controlled.status_value("source-name"), "");
    EXPECT_EQ(closed.status_value("source-name"), "");
}

// The application and discovery servers connect one receiver from eight
// threads at once; every connect by a name nobody lists starts a wait of its
// own. The receiver ends up on the source of the connect that ran last, with
// no wait for an earlier source left behind to take it elsewhere.
TEST_F(connect_fixture, ConnectsFromEightThreadsAtOnceEndOnTheLastSource) {
    wrapper_options o;
    const std::string name = unique("Crowded");
    o.receiver_name = name.c_str();
    receiver_wrapper receiver(nullptr, o);
    vyn::common::receiver::i_advertisable& as_advertised = receiver;
    std::atomic<int> ready{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&, t] {
            ++ready;
            while (ready.load() < 8) std::this_thread::yield();
            for (int i = 0; i < 25; ++i) {
                const std::string source = "Cam " + std::to_string(t) + "." + std::to_string(i);
                if (t % 2 == 0) {
                    const VYNlib_source_t s{source.c_str(), nullptr};
                    receiver.connect(i % 5 == 3 ? nullptr : &s);
                } else {
                    as_advertised.connect(source.c_str(), nullptr);
                }
            }
        });
    }
    for (auto& c : callers) c.join();
    // The last connect of the race is one of the eight threads' final ones,
    // and every view of the receiver agrees on it.
    const char* reported = nullptr;
    receiver.get_source_name(&reported, 0);
    const std::string last = reported != nullptr ? reported : "";
    vyn::reference::recv::free_receiver_string(reported);
    EXPECT_EQ(receiver.status_value("source-name"), last);
    bool a_final_one = false;
    for (int t = 0; t < 8; ++t) a_final_one = a_final_one || last == "Cam " + std::to_string(t) + ".24";
    EXPECT_TRUE(a_final_one) << last;

    const VYNlib_source_t studio{"STUDIO (Cam)", nullptr};
    receiver.connect(&studio);
    ASSERT_TRUE(sender.accept(5000));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sender.accepted(), 1);
    EXPECT_EQ(receiver.status_value("source-name"), "STUDIO (Cam)");
    EXPECT_EQ(receiver.get_no_connections(), 1);
}

// Deleting a receiver while its connect request runs: the request finishes
// before del_receiver returns, so the receiver may be destroyed right after
// (ASan checks the order).
TEST_F(connect_fixture, DeletingWhileAConnectRunsIsClean) {
    auto adv = vyn::common::receiver::advertiser::create(server_text.c_str(), nullptr);
    auto l = vyn::common::receiver::listener::create(store, server_text.c_str());
    for (int round = 0; round < 5; ++round) {
        wrapper_options o;
        const std::string name = unique("Busy " + std::to_string(round));
        o.receiver_name = name.c_str();
        auto receiver = std::make_unique<receiver_wrapper>(nullptr, o);
        ASSERT_TRUE(adv->add_receiver(receiver.get(), true, false, nullptr));
        const std::string id = listed_id(*l, receiver->name());
        ASSERT_FALSE(id.empty());
        for (int i = 0; i < 20; ++i) l->send_connect(id.c_str(), i % 2 ? "STUDIO (Cam)" : "");
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 5));
        EXPECT_TRUE(adv->del_receiver(receiver.get()));
        receiver.reset();
    }
    adv->remove_all();
}

}  // namespace
