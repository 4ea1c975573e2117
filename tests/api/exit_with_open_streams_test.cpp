// An application may end by returning from main with senders and receivers
// still open: the library's threads still run while the exit handlers do, and
// must find everything they read still there. Under the sanitizers a read of
// something the exit handlers destroyed is a report and a failed exit.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/private_network.h"

// Senders announce themselves and receivers browse: the program stays off the real network.
[[maybe_unused]] static const bool in_private_network = vyn::test::use_private_network();

namespace {

const char* const program = VYN_BINARY_DIR "/tests/vyn_exit_with_open_streams";

// The program's status (-1 when it did not exit) and everything it wrote.
int run_program(std::string& output) {
    FILE* pipe = popen((std::string(program) + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(exit_with_open_streams, the_process_exits_cleanly) {
    ASSERT_EQ(access(program, X_OK), 0) << "the program is not built";
    // Which thread meets which exit handler differs from run to run.
    for (int run = 0; run < 3; ++run) {
        std::string output;
        EXPECT_EQ(run_program(output), 0) << "run " << run << ":\n" << output;
        EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
        EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
        if (HasFailure()) break;
    }
}

}  // namespace
