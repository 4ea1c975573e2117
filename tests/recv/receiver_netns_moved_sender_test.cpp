// A named sender streams over one transport (UDP unicast or multi-TCP) to a
// receiver in another network namespace; it is killed and started again
// under the same name in a third namespace, with another address. The
// receiver finds the name through our discovery server, which runs in its
// own namespace, and captures the new sender's frames over the same
// transport within a few seconds. The two senders send different picture
// sizes, so that each frame tells which one sent it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "recv/receiver/receiver_context.h"
#include "recv/receiver/receiver_wrapper.h"
#include "support/netns.h"
#include "support/sender_process.h"
#include "tdns/client/finder_feed.h"

using namespace vyn::reference::recv;
using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

const char* const old_sender_ip = "10.200.77.1";
const char* const new_sender_ip = "10.200.78.1";
const char* const server_ip = "10.200.77.2";  // the receiver's side of the old link
constexpr int wanted_frames = 30;

struct transport_case {
    const char* name;
    const char* mode;   // the receive mode the receiver publishes
    const char* offer;  // the receiver's transport keys: that transport only
    const char* send;   // the sender's key for it
};

const transport_case cases[] = {
    {"udp_unicast", "udp-unicast",
     R"("vyn.unicast.recv.enable":true,"vyn.tcp.recv.enable":false,"vyn.rudp.recv.enable":false,"vyn.multicast.recv.enable":false)",
     R"("vyn.unicast.send.enable":true)"},
    {"multi_tcp", "multi-tcp",
     R"("vyn.unicast.recv.enable":false,"vyn.tcp.recv.enable":true,"vyn.rudp.recv.enable":false,"vyn.multicast.recv.enable":false)",
     R"("vyn.tcp.send.enable":true)"},
};

// The hosts, their links and the discovery server, made once: what the
// receiver's finder shares across the process stays in one namespace.
struct network {
    vyn::test::net_namespace old_host{"mvold"}, receiver{"mvrcv"}, new_host{"mvnew"};
    vyn::test::veth_pair old_link{{&old_host, std::string(old_sender_ip) + "/24", ""},
                                  {&receiver, std::string(server_ip) + "/24", ""}};
    vyn::test::veth_pair new_link{{&new_host, std::string(new_sender_ip) + "/24", ""},
                                  {&receiver, "10.200.78.2/24", ""}};
    std::unique_ptr<vyn::test::sender_process> server;
    bool ok = false;

    network() {
        if (!old_link.ok() || !new_link.ok()) return;
        server = std::make_unique<vyn::test::sender_process>(
            "ip", std::vector<std::string>{"netns", "exec", receiver.name(), VYN_BINARY_DIR "/tools/vyn_discovery_server"});
        ok = !server->value_of("vyn_discovery_server listening", 5000).empty();
    }
};

// One test sender under the given name, `size` pictures at 30 frames a
// second until it is ended; null when it printed no port.
std::unique_ptr<vyn::test::sender_process> start_sender(const vyn::test::net_namespace& host, const std::string& name,
                                                        const char* size, const transport_case& c,
                                                        const std::string& server) {
    const std::string json = std::string(R"({"vyn.machinename":"MOVER",)") + c.send +
                             R"(,"vyn.networks.discovery":")" + server + "\"}";
    auto s = std::make_unique<vyn::test::sender_process>(
        "ip", std::vector<std::string>{"netns", "exec", host.name(), VYN_BINARY_DIR "/tools/vyn_test_sender", "--name",
                                       name, "--frames", "1000000", "--size", size, "--rate", "30/1", "--channels",
                                       "2", "--wait", "20000", "--json", json});
    if (s->value_of("port=", 10000).empty()) return nullptr;
    return s;
}

struct sighting {
    bool seen = false;
    clock_type::time_point first;
    std::string mode;  // the video receive mode at the last frame counted
};

// Captures until `wanted_frames` pictures `width` wide came, or the time is up.
sighting capture_from(receiver_wrapper& r, int width, milliseconds limit) {
    sighting s;
    int count = 0;
    const auto end = clock_type::now() + limit;
    while (count < wanted_frames && clock_type::now() < end) {
        VYNlib_video_frame_v2_t v;
        if (r.capture_v3(&v, nullptr, nullptr, 100) != VYNlib_frame_kind_video) continue;
        if (v.width == width) {
            if (count++ == 0) {
                s.seen = true;
                s.first = clock_type::now();
            }
            s.mode = r.status_value("video-receive-mode");
        }
        r.context().video_allocator.free_video_v2(&v);
    }
    return s;
}

class receiver_netns_moved_sender : public ::testing::TestWithParam<transport_case> {
protected:
    static void SetUpTestSuite() {
        vyn::tdns::install_finder_feed();  // the library does so when it is loaded
        if (vyn::test::running_as_root()) net = new network;
    }
    static void TearDownTestSuite() {
        delete net;
        net = nullptr;
    }
    static network* net;
};
network* receiver_netns_moved_sender::net = nullptr;

TEST_P(receiver_netns_moved_sender, a_sender_back_on_another_address_streams_again_over_the_same_transport) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
    for (const char* tool : {"/tools/vyn_test_sender", "/tools/vyn_discovery_server"})
        if (access((std::string(VYN_BINARY_DIR) + tool).c_str(), X_OK) != 0) GTEST_SKIP() << tool << " is not built";
    ASSERT_TRUE(net != nullptr && net->ok) << "the hosts or the discovery server could not be made";
    const transport_case& c = GetParam();
    const std::string name = std::string("moving ") + c.name + " " + std::to_string(getpid());
    const std::string receiver_json =
        std::string("{") + c.offer + R"(,"vyn.networks.discovery":")" + server_ip + "\"}";

    sighting before, after;
    clock_type::time_point killed, restarted;
    ASSERT_TRUE(net->receiver.run([&] {
        auto old_sender = start_sender(net->old_host, name, "640x360", c, server_ip);
        ASSERT_NE(old_sender, nullptr) << "the first sender printed no port";
        static const std::string receiver_name = "moved sender receiver " + std::to_string(getpid());
        wrapper_options o;
        o.receiver_name = receiver_name.c_str();
        o.json = receiver_json.c_str();
        o.passthrough_level = 1;  // frames as they came: the run is about the transport
        o.output_unrestricted = true;
        const std::string full_name = "MOVER (" + name + ")";
        VYNlib_source_t source;
        source.name = full_name.c_str();
        receiver_wrapper r(&source, o);
        before = capture_from(r, 640, milliseconds(20000));
        ASSERT_TRUE(before.seen) << "nothing came from the first sender";

        old_sender.reset();  // SIGTERM: the process ends without destroying its sender
        killed = clock_type::now();
        auto new_sender = start_sender(net->new_host, name, "320x180", c, "10.200.78.2");
        ASSERT_NE(new_sender, nullptr) << "the second sender printed no port";
        restarted = clock_type::now();
        after = capture_from(r, 320, milliseconds(20000));
        EXPECT_EQ(r.status_value("source-url").rfind(std::string(new_sender_ip) + ":", 0), 0u)
            << r.status_value("source-url");
    }));
    EXPECT_EQ(before.mode, c.mode);
    ASSERT_TRUE(after.seen) << "nothing came from the sender on its new address";
    EXPECT_EQ(after.mode, c.mode);
    const auto since_start = std::chrono::duration_cast<milliseconds>(after.first - restarted).count();
    const auto since_kill = std::chrono::duration_cast<milliseconds>(after.first - killed).count();
    std::printf("%s: frames again %lld ms after the new sender started, %lld ms after the old one was killed\n",
                c.name, static_cast<long long>(since_start), static_cast<long long>(since_kill));
    EXPECT_LT(since_start, 5000);
}

INSTANTIATE_TEST_SUITE_P(each_transport, receiver_netns_moved_sender, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
