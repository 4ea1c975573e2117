// Each tool says what it is and how to run it when asked with --help, on the
// standard output, and exits 0; an unknown option still fails with 2.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

struct run_result {
    int status = -1;
    std::string out;
};

run_result run(const std::string& command) {
    run_result r;
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return r;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, p)) > 0;) r.out.append(chunk, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

struct tool_case {
    const char* name;
    const char* says;  // a phrase of its description
};

const tool_case tools[] = {
    {"vyn_discovery_server", "The discovery server of the vyn library"},
    {"vyn_test_sender", "A vyn sender of generated test pictures"},
    {"vyn_demo", "The vyn quick-start demo"},
};

TEST(tools_help, each_tool_describes_itself_and_exits_0) {
    for (const tool_case& t : tools) {
        const std::string program = std::string(VYN_BINARY_DIR "/tools/") + t.name;
        if (access(program.c_str(), X_OK) != 0) {
            ADD_FAILURE() << t.name << " is not built";
            continue;
        }
        const run_result help = run(program + " --help");
        EXPECT_EQ(help.status, 0) << t.name;
        EXPECT_EQ(help.out.rfind(std::string("usage: ") + t.name + " ", 0), 0u) << help.out;
        EXPECT_NE(help.out.find(t.says), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("--help"), std::string::npos) << help.out;
        EXPECT_EQ(run(program + " --no-such-option").status, 2) << t.name;
    }
}

}  // namespace
