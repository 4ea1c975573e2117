// Process-wide objects (the source-list clients' io service, the QUIC device
// and the QUIC receiver registry) live in slots that threads still use as the
// process exits: a thread that lets go of one after the exit handlers ran and
// asks for it again must find its slot still there. Under the sanitizers a
// slot destroyed beneath it is a report and a failed exit.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "discovery/discovery_client.h"
#include "transport/quic/device.h"
#include "transport/quic/receive.h"

namespace {

using io_service = vyn::reference::mdns::discovery_client::io_service;

struct held_objects {
    std::shared_ptr<io_service> io = io_service::get();
    std::shared_ptr<VYN_quic::details::receiver_type> quic = VYN_quic::details::shared_receiver();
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
