// The server program as a user runs it: one line once listening, answers on
// its port, a line per connection and what it lists at an interval, exits
// cleanly on SIGTERM and SIGINT.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tdns/wire/message_encoding.h"
#include "tests/support/nul_text_peer.h"

namespace {

// The build supplies VYN_BINARY_DIR as a string literal, which is joined to the rest at compile
// time. Both tests are skipped if nothing executable is there.
const char* program = VYN_BINARY_DIR "/tools/vyn_discovery_server";

// The program with its standard output on a pipe.
struct server_run {
    // Whoever starts the program owns both members: the pid has to be waited for and the stream
    // closed. A null out means that the start failed, so tests check it before using pid.
    pid_t pid = -1;
    FILE* out = nullptr;
};

// Takes the arguments by value because it extends them: execv needs the program's name in front
// and a null pointer at the end.
server_run start_server(std::vector<const char*> args) {
    server_run run;
    int out[2];
    if (pipe(out) != 0) return run;
    args.insert(args.begin(), program);
    args.push_back(nullptr);
    run.pid = fork();
    if (run.pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execv(program, const_cast<char* const*>(args.data()));
        // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied
        // from the test process, which exit would run and flush a second time.
        _exit(127);
    }
    // While the parent held this write end open, fgets would never see the end of output after the
    // program died.
    close(out[1]);
    run.out = fdopen(out[0], "r");
    return run;
}

TEST(DiscoveryServerTool, ListensAnswersAndStopsOnSignals) {
    if (access(program, X_OK) != 0) GTEST_SKIP() << "vyn_discovery_server is not built";
    for (int sig : {SIGTERM, SIGINT}) {
        const server_run run = start_server({"--listen", "127.0.0.1:0"});
        ASSERT_NE(run.out, nullptr);
        const pid_t pid = run.pid;
        FILE* f = run.out;
        char line[256] = {};
        // Blocks until the program is listening, so the connection below cannot come too early.
        // The line has to get through at once although the output is a pipe.
        ASSERT_TRUE(fgets(line, sizeof line, f));
        std::string text(line);
        auto colon = text.rfind(':');
        ASSERT_NE(colon, std::string::npos) << text;
        EXPECT_EQ(text.rfind("vyn_discovery_server listening on 127.0.0.1:", 0), 0u) << text;
        // Port 0 was requested, so the real one is taken from after the last colon; stoi stops at
        // the newline.
        auto port = uint16_t(std::stoi(text.substr(colon + 1)));
        auto peer = vyn::test::nul_text_peer::connect_to(port);
        peer.write_text("<query/><receiver/><advertiser/>");
        EXPECT_EQ(vyn::tdns::decode_message(peer.read_text().value_or("")), "<compatible/>");
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A process killed by the signal would fail WIFEXITED, so this demands that the program
        // handles it and returns 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sig;
        fclose(f);
    }
}

TEST(DiscoveryServerTool, SaysEachConnectionAndWhatItListsAtTheInterval) {
    if (access(program, X_OK) != 0) GTEST_SKIP() << "vyn_discovery_server is not built";
    const server_run run = start_server({"--listen", "127.0.0.1:0", "--interval", "1"});
    ASSERT_NE(run.out, nullptr);
    const pid_t pid = run.pid;
    FILE* f = run.out;
    // An empty string means the end of output. Real lines keep their newline, which the patterns
    // below include.
    auto next_line = [&] {
        char line[256] = {};
        return fgets(line, sizeof line, f) ? std::string(line) : std::string();
    };
    std::string text = next_line();
    ASSERT_EQ(text.rfind("vyn_discovery_server listening on 127.0.0.1:", 0), 0u) << text;
    auto port = uint16_t(std::stoi(text.substr(text.rfind(':') + 1)));
    {
        auto peer = vyn::test::nul_text_peer::connect_to(port);
        peer.write_text("<query/><receiver/><advertiser/>");
        EXPECT_EQ(vyn::tdns::decode_message(peer.read_text().value_or("")), "<compatible/>");
    }  // closed by this side
    // The interval lines may come between the connection's two lines.
    std::vector<std::string> connection_lines, interval_lines;
    while (connection_lines.size() < 2 || interval_lines.empty()) {
        text = next_line();
        ASSERT_FALSE(text.empty()) << "the server stopped talking";
        (text.rfind("connection from ", 0) == 0 ? connection_lines : interval_lines).push_back(text);
    }
    const std::regex opened(R"(connection from 127\.0\.0\.1:\d+ opened \(1 open\)\n)");
    const std::regex closed(R"(connection from 127\.0\.0\.1:\d+ closed \(0 open\)\n)");
    EXPECT_TRUE(std::regex_match(connection_lines[0], opened)) << connection_lines[0];
    EXPECT_TRUE(std::regex_match(connection_lines[1], closed)) << connection_lines[1];
    // Connections and messages are left open, since the interval may end before, during or after
    // the short visit. The listed counts must be 0 because the peer announced nothing.
    const std::regex interval(R"(\d+ connections, 0 sources and 0 receivers listed, \d+ messages in the last 1 s\n)");
    EXPECT_TRUE(std::regex_match(interval_lines[0], interval)) << interval_lines[0];
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    fclose(f);
}

}  // namespace
