// Once warmed up, a frame fanned out to TCP and UDP receivers allocates
// nothing on the sender's side, also with a few hundred bytes of metadata
// per frame. The receivers run in a child process (this program started
// again), so that only the sender's allocations are counted.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "support/counting_allocator.h"
#include "support/sender_server_fixture.h"
#include "support/sender_test_messages.h"
#include "transport/udp/receive.h"

VYN_COUNTING_OPERATOR_NEW()

extern char** environ;

using namespace std::chrono_literals;
using namespace vyn::test;

namespace {

const char* const child_port = "VYN_TEST_SENDER_PORT";

// The child: two TCP receivers and one over UDP unicast, all taking video
// and metadata, reading until the sender goes.
TEST(AllocationReceivers, Run) {
    const char* port_text = std::getenv(child_port);
    if (!port_text) GTEST_SKIP() << "runs only as the receivers' process";
    const auto port = std::uint16_t(std::atoi(port_text));
    collecting_destination sink;
    VYN_multicast::config_t c;
    c.address = asio::ip::address_v4::any();
    c.stream_id = 4242;
    VYN_multicast::receive udp(c, &sink);
    std::vector<std::thread> readers;
    std::vector<std::unique_ptr<raw_receiver>> rs;
    for (int i = 0; i < 3; ++i) {
        auto r = std::make_unique<raw_receiver>();
        ASSERT_TRUE(r->connect(port));
        r->send_text(current_versions);
        std::string streams = "<vyn_enabled_streams video=\"true\" text=\"true\" tqc_skip_block=\"true\"";
        if (i == 2)
            streams += " video_unicast_port_v2=\"" + std::to_string(udp.local_port()) + "\" video_unicast_id_v2=\"4242\"";
        r->send_text(streams + "/>");
        rs.push_back(std::move(r));
    }
    for (auto& r : rs)
        readers.emplace_back([&r] {
            while (r->read(20000ms)) {
            }
        });
    for (auto& t : readers) t.join();
}

class allocation : public sender_server_fixture {};

TEST_F(allocation, NothingPerFrameAfterWarmUp) {
    if (!counting_installed()) GTEST_SKIP();
    if (std::getenv(child_port)) GTEST_SKIP();
    start();
    const std::string env = std::string(child_port) + "=" + std::to_string(s->port());
    std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=AllocationReceivers.Run"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    std::string env_copy = env;
    envp.push_back(env_copy.data());
    envp.push_back(nullptr);
    pid_t child;
    ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()), 0);
    ASSERT_TRUE(owner.wait_for("streams", [](const event& e) { return e.values[1] == 3; }, 10000ms));

    // Frames of a fixed size with 300 bytes of metadata in the typed header,
    // and a metadata message beside each.
    const std::string text = "<vyn_color_info primaries=\"bt_709\" transfer=\"bt_709\" matrix=\"bt_709\"/>" +
                             std::string(230, ' ') + "<x/>";
    const auto payload = pattern(60000, 7);
    auto frame = video_over({&payload}, 1, Processing::VYN::Codecs::fourcc::TQC2, text.c_str());
    message_ptr meta(vyn::protocol::make_metadata_message(text, 0));
    const auto settle = [&](std::uint64_t video) {
        for (int i = 0; i < 5000 && s->statistics().frames[0] < video; ++i) std::this_thread::sleep_for(1ms);
    };
    // Each frame is handed to all three receivers' transports before the
    // next goes, so a loaded machine does not deepen the queues (and with
    // them the pools) while counting.
    const auto send_frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const std::uint64_t before = s->statistics().frames[0];
            s->send(pack_of(0, frame.get()));
            s->send(pack_of(2, meta.get()));
            settle(before + 3);
        }
    };
    send_frames(100);
    settle(300);
    long counted;
    {
        counting_scope scope;
        send_frames(200);
        settle(900);
        counted = scope.allocations();
    }
    EXPECT_EQ(s->statistics().frames[0], 900u);
    // What is counted comes from the block pools alone: they renew one
    // block in 256 releases by their own rule, and on a loaded machine a
    // receiver that falls behind keeps more UDP groups in flight, so the
    // pools grow a little. Anything allocated per frame would count 200 or
    // more (one per frame) to 1200 (one per queue entry).
    EXPECT_LE(counted, 60) << "allocations over 200 frames to 3 receivers";
    std::printf("allocations over 200 frames: %ld\n", counted);
    s.reset();
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
