// Process-wide objects live in slots that threads still use as the process
// exits: a thread that lets go of one after the exit handlers ran and asks for
// it again must find its slot still there. Under the sanitizers a slot
// destroyed beneath it is a report and a failed exit.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "core/settings/settings.h"
#include "core/system/app_nap.h"
#include "discovery/discovery_client.h"
#include "discovery/finder_tdns.h"
#include "plugins/plugin_detection.h"
#include "support/private_network.h"
#include "transport/quic/device.h"
#include "transport/quic/receive.h"

// The finder names a discovery server: its query stays in a network of its own.
[[maybe_unused]] static const bool in_private_network = vyn::test::use_private_network();

namespace {

using io_service = vyn::reference::mdns::discovery_client::io_service;
using Processing::VYN::Config::app_nap;
using Processing::VYN::Config::settings;
using Processing::VYN::plugins::plugin_detection;
using vyn::reference::mdns::finder_tdns;

const char* const with_a_server = R"({"vyn.networks.discovery": "127.0.0.1:9"})";

std::unique_ptr<finder_tdns> make_finder() {
    const settings store(with_a_server);
    return std::make_unique<finder_tdns>(store, false, std::vector<std::string>{}, true, true,
                                         std::vector<uint32_t>{});
}

struct held_objects {
    std::shared_ptr<io_service> io = io_service::get();
    std::shared_ptr<VYN_quic::details::receiver_type> quic = VYN_quic::details::shared_receiver();
    std::shared_ptr<app_nap> activity = app_nap::get();
    std::shared_ptr<plugin_detection> plugins = plugin_detection::p_get();
    std::unique_ptr<finder_tdns> finder = make_finder();
};
held_objects* held = nullptr;

// Stands for a thread that runs on while the process exits: it lets go of
// what it held, then asks for each object again. Each ask alone meets a
// destroyed slot when slots end with the statics.
void let_go_and_ask_again() {
    delete held;
    if (!io_service::get()) _exit(3);
    if (!VYN_quic::details::shared_device()) _exit(4);
    if (!VYN_quic::details::shared_receiver()) _exit(5);
    if (!app_nap::get()) _exit(6);
    if (!plugin_detection::p_get()) _exit(7);
    if (make_finder()->server_count() != 1) _exit(8);
}

TEST(shared_objects_at_exit, a_late_user_finds_every_slot) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Nothing in this program made the slots before: registered now, the
        // late user runs after everything made from here on has ended.
        std::atexit(let_go_and_ask_again);
        held = new held_objects;
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
