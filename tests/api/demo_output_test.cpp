// The demo's account of its loopback run, written to a pipe: a line of its
// own each second (no carriage returns), and a summary that gives the CPU.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>

#include "support/private_network.h"

// The demo's sender announces itself: the run stays in a network of its own.
[[maybe_unused]] static const bool in_private_network = vyn::test::use_private_network();

namespace {

TEST(demo_output, a_line_a_second_and_the_cpu_in_the_summary_when_not_a_terminal) {
    const std::string program = VYN_BINARY_DIR "/tools/vyn_demo";
    ASSERT_EQ(access(program.c_str(), X_OK), 0) << "vyn_demo is not built";
    FILE* p = popen((program + " --seconds 3 2>/dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, p)) > 0;) out.append(chunk, n);
    const int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;

    const std::regex second(R"( *\d+ s +[\d.]+ frames/s +latency median +[\d.]+ ms +99th +[\d.]+ ms +CPU +[\d.]+%)");
    const std::regex summary(R"(summary: \d+ frames sent, \d+ captured, .*; CPU [\d.]+% of one core .*)");
    int seconds = 0, summaries = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        seconds += std::regex_match(line, second);
        summaries += std::regex_match(line, summary);
    }
    EXPECT_GE(seconds, 2) << out;
    EXPECT_EQ(summaries, 1) << out;
}

std::string output_of(const std::string& command) {
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return {};
    std::string out;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, p)) > 0;) out.append(chunk, n);
    pclose(p);
    return out;
}

// A key given in the JSON argument is shown as in effect only where a create
// call's JSON reaches it: the log keys are taken from the environment and the
// file alone, the passthrough keys from the JSON alone.
TEST(demo_output, shows_which_keys_of_its_json_argument_are_read) {
    const std::string program = VYN_BINARY_DIR "/tools/vyn_demo";
    ASSERT_EQ(access(program.c_str(), X_OK), 0) << "vyn_demo is not built";
    const std::string out = output_of(
        "env -u vyn.log.level -u vyn.tcp.send.enable " + program +
        R"( --seconds 0 '{"vyn.log.level":"debug","vyn.tcp.send.enable":false,"vyn.codec.tqc.passthrough":false}' )"
        "2>/dev/null");
    struct shown {
        const char* key;
        const char* line;
    };
    const shown cases[] = {
        {"vyn.log.level", R"( *"debug" from object JSON, not read: this key is taken from the environment or the file only)"},
        {"vyn.tcp.send.enable", R"( *"false" from object JSON \(default "true"\))"},
        {"vyn.codec.tqc.passthrough", R"( *"false" from object JSON \(default "true"\))"},
    };
    for (const shown& c : cases) {
        const std::regex line("\n  " + std::string(c.key) + c.line + "\n");
        EXPECT_TRUE(std::regex_search(out, line)) << c.key << "\n" << out;
    }
}

}  // namespace
