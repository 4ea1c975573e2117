/*
 * Runs loggers against a temporary folder and reads the file they write. Lines pass through a sink
 * that loggers with the same file share and that a separate writer empties. The file is therefore
 * complete only once the last holder has gone, or after the timed flush. That is why most tests
 * put their loggers in an inner block and read the file behind it.
 */
#include "core/logging/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/logging/log_sink.h"
#include "support/counting_allocator.h"

VYN_COUNTING_OPERATOR_NEW()

using namespace Processing::VYN::Config;
namespace fs = std::filesystem;

namespace {

// Gives a test its own folder. The file name holds just the process id, so the folder is what
// keeps the tests of one process apart.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/vyn-logger-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;  // no trailing slash on purpose
    }
    void TearDown() override { fs::remove_all(dir_); }

    log_options on(const std::string& level = "info") const {
        log_options o;
        o.enable = true;
        o.level = level;
        o.dir = dir_;
        return o;
    }
    std::string file() const { return dir_ + "/vyn_log_" + std::to_string(getpid()) + ".txt"; }
    std::vector<std::string> lines() const {
        // Reads what has reached the disk; while a logger lives, its latest lines may be missing.
        std::ifstream in(file());
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    // Returns the raw text, because getline drops the line feed that some checks are about.
    std::string content() const {
        std::ifstream in(file());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_;
};

TEST_F(LoggerTest, DisabledLoggerHasNoSinkAndWritesNothing) {
    log_options off = on();
    // The folder and level stay valid, so the switch alone must keep the file from being made.
    off.enable = false;
    logger l("vyns|A", off);
    for (int level = 0; level < 8; ++level) EXPECT_FALSE(l.enabled(level));
    l.log(log_error, "nothing %d", 1);
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(LoggerTest, LineFormatAndFileInsideTheGivenFolder) {
    {
        logger l("vyns|STUDIO (MAIN)", on());
        EXPECT_TRUE(l.enabled(log_info));
        l.log(log_info, "started");
    }  // the last holder of the sink flushes and closes the file
    auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    std::regex shape(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[vyns\|STUDIO \(MAIN\)\] \[info\] started)");
    EXPECT_TRUE(std::regex_match(got[0], shape)) << got[0];
    EXPECT_EQ(content().back(), '\n');
}

TEST_F(LoggerTest, MinimumLevelFromTheSettingsText) {
    {
        logger l("vynr|B", on("warning"));
        EXPECT_FALSE(l.enabled(log_info));
        l.log(log_info, "dropped");
        l.log(log_warning, "kept %s", "w");
        l.log(log_error, "kept e");
    }
    auto got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].find("[warning] kept w"), std::string::npos);
    EXPECT_NE(got[1].find("[error] kept e"), std::string::npos);
}

TEST_F(LoggerTest, NewlinesAndEmptyMessages) {
    {
        logger l("n", on());
        l.log(log_info, "one");
        l.log(log_info, "two\n");
        // An empty message writes no line: three calls, two lines.
        l.log(log_info, "%s", "");
    }
    auto got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].find("] one"), std::string::npos);
    EXPECT_NE(got[1].find("] two"), std::string::npos);
}

TEST_F(LoggerTest, LongMessagesAndLongNamesStillEndTheirLine) {
    // Both lengths are above what a line holds, one through the message and the other through the
    // logger's name.
    std::string text(3000, 'x');
    std::string name(2100, 'n');
    {
        logger l("short", on());
        l.log(log_info, "%s", text.c_str());
        logger named(name, on());
        named.log(log_info, "after a long name");
        l.log(log_info, "next");
    }
    auto got = lines();
    ASSERT_EQ(got.size(), 3u);
    // The text is cut to 1023 characters.
    EXPECT_EQ(got[0].size() - got[0].find("] xxx") - 2, 1023u);
    // A line cut for length keeps its newline, so the next one stands alone.
    EXPECT_EQ(got[1].size(), 2046u);
    EXPECT_NE(got[2].find("[short] [info] next"), std::string::npos);
}

TEST_F(LoggerTest, LoggersShareOneFileAndGetFindsTheLivingOne) {
    {
        logger a("vyns|A", on());
        logger b("vyns|B", on());
        a.log(log_info, "from a");
        b.log(log_info, "from b");
    }
    // Both lines are there, so opening the second logger did not empty the file or replace it.
    EXPECT_EQ(lines().size(), 2u);

    // Set to the opposite of the expected answer, so that the check fails if get does not write
    // it.
    bool existed = true;
    auto first = logger::get("vyn-test-get", &existed);
    EXPECT_FALSE(existed);
    // The first pointer is still held here, which keeps the logger alive to be found again.
    auto second = logger::get("vyn-test-get", &existed);
    EXPECT_TRUE(existed);
    EXPECT_EQ(first, second);
}

TEST_F(LoggerTest, MissingFolderIsSaidOnceOnStandardError) {
    log_options missing = on();
    // The logger does not make a missing folder, so opening the file fails.
    missing.dir = dir_ + "/not-made";
    testing::internal::CaptureStderr();
    {
        logger first("vyns|A", missing);
        logger second("vyns|B", missing);
        EXPECT_FALSE(first.has_sink());
        EXPECT_FALSE(second.has_sink());
    }
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string line = "vyn: the log file " + missing.dir + "/vyn_log_" + std::to_string(getpid()) +
                             ".txt cannot be opened (No such file or directory); nothing is logged\n";
    // The whole output is compared, so a second message from the second logger would fail the
    // test.
    EXPECT_EQ(said, line);
}

TEST_F(LoggerTest, ConsoleAcceptsOnlyStandardStreams) {
    logger l("c", on());
    EXPECT_TRUE(l.set_console(stderr));
    FILE* other = std::tmpfile();
    // An ordinary open file is refused even though it could be written to. It stays the caller's
    // to close.
    EXPECT_FALSE(l.set_console(other));
    std::fclose(other);
}

TEST_F(LoggerTest, SteadyStateLogCallsMakeNoHeapAllocation) {
    const int n = 4096;
    {
        logger l("vyns|A rather long sender name (MAIN)", on());
        // The warm-up fills the pools, and the pause after it lets the writer finish before
        // counting starts.
        for (int i = 0; i < 600; ++i) l.log(log_info, "warm %d", i);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        vyn::test::counting_scope count;
        for (int i = 0; i < n; ++i) {
            l.log(log_info, "frame %d sent to %s", i, "receiver");
            // Bursts smaller than the pool, with pauses long enough for the
            // writer to drain them even on a loaded machine: an application
            // logging faster than the disk takes lines does allocate.
            if (i % 32 == 31) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The writer's own allocations for the last lines must fall inside the count too.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Only the every-256th-release rule of the text and queue pools makes
        // blocks anew.
        EXPECT_LE(count.allocations(), 2 * (n / 256 + 1)) << "allocations during " << n << " log calls";
    }
    // 600 + 4096 lines: the saving in allocations must not come from dropped messages.
    EXPECT_EQ(lines().size(), 600u + n);
}

TEST_F(LoggerTest, IdleLineReachesTheFileAfterTheFlushInterval) {
    // This logger lives to the end of the test, so closing the file cannot be what brings the line
    // to disk.
    logger l("idle", on());
    l.log(log_info, "only line");
    auto start = std::chrono::steady_clock::now();
    // The limit of 8 seconds ends the loop if no flush comes; the file is looked at ten times a
    // second.
    while (content().empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(8))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(lines().size(), 1u);
    // The lower bound shows that a line is not flushed at once, the upper one that the idle writer
    // wakes by itself.
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    EXPECT_LT(waited, std::chrono::seconds(7));
}

}  // namespace
