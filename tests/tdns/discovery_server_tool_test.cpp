// The server program as a user runs it: one line once listening, answers on
// its port, exits cleanly on SIGTERM and SIGINT.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tdns/wire/message_encoding.h"
#include "tests/support/nul_text_peer.h"

namespace {

const char* program = VYN_BINARY_DIR "/tools/vyn_discovery_server";

TEST(DiscoveryServerTool, ListensAnswersAndStopsOnSignals) {
    if (access(program, X_OK) != 0) GTEST_SKIP() << "vyn_discovery_server is not built";
    for (int sig : {SIGTERM, SIGINT}) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execl(program, program, "--listen", "127.0.0.1:0", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        char line[256] = {};
        ASSERT_TRUE(fgets(line, sizeof line, f));
        std::string text(line);
        auto colon = text.rfind(':');
        ASSERT_NE(colon, std::string::npos) << text;
        EXPECT_EQ(text.rfind("vyn_discovery_server listening on 127.0.0.1:", 0), 0u) << text;
        auto port = uint16_t(std::stoi(text.substr(colon + 1)));
        auto peer = vyn::test::nul_text_peer::connect_to(port);
        peer.write_text("<query/><receiver/><advertiser/>");
        EXPECT_EQ(vyn::tdns::decode_message(peer.read_text().value_or("")), "<compatible/>");
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sig;
        fclose(f);
    }
}

}  // namespace
