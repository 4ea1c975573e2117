/*
 * Runs a real server in each case and looks at it from outside, mostly through a raw socket client
 * that reads and writes whole messages. What the server sends goes from its queue to that client
 * and is compared field by field, while what the client sends comes back as events in the
 * fixture's callback recorder. The server works on its own time, so the tests wait for a named
 * event before they read the recorder or take the next step that depends on it. The port counter
 * is shared by the servers of one process, which the port test relies on.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "core/protocol/vocabulary.h"
#include "send/server/server.h"
#include "support/raw_receiver.h"
#include "support/recording_server_callbacks.h"
#include "tdns/monitor/monitor.h"

using namespace std::chrono_literals;
using vyn::reference::send::server;
using vyn::test::raw_receiver;
using vyn::test::recording_server_callbacks;

namespace {

// The server is given plain pointers to these members. A test holds its server in a local
// variable, which is destroyed before the fixture, so both outlive it.
struct server_fixture : ::testing::Test {
    recording_server_callbacks owner;
    vyn::common::sender::monitor monitor;
    // Uses EXPECT because gtest's ASSERT macros need a function returning void. A server that
    // failed to start is still returned and the test goes on with it.
    std::unique_ptr<server> make(const char* web_control = nullptr) {
        auto s = server::create(&monitor, nullptr, &owner, true, "cam", "HOST (cam)", web_control);
        EXPECT_TRUE(s->is_running());
        return s;
    }
};

TEST_F(server_fixture, WelcomeMessagesInOrderScrambled) {
    auto s = make("http://%IP%/%NAME%/");
    // Everything up to the connect is set beforehand, so that it has to appear in the greeting.
    // The numbers 5 and 6 given with the metadata come back below as the first eight typed bytes.
    s->set_failover("HOST (backup)", "10.1.2.3:5961");
    s->update_tally(1, 0);
    s->add_connection_metadata("<first/>", 5, false, true, false);
    s->add_connection_metadata("<second/>", 6, false, true, false);
    raw_receiver r;
    ASSERT_TRUE(r.connect(s->port()));
    const char* want[] = {
        "<vyn_version text=\"3\" video=\"7\" audio=\"5\" sdk=\"6.3.0.2\" platform=\"LINUX\"/>",
        "<vyn_identify name=\"HOST (cam)\"/>",
        "<vyn_capabilities web_control=\"http://127.0.0.1/cam/\"/>",
        "<vyn_failover name=\"HOST (backup)\" ip=\"10.1.2.3:5961\"/>",
        "<vyn_tally_echo on_program=\"true\" on_preview=\"false\"/>",
        "<first/>",
        "<second/>",
    };
    for (std::size_t i = 0; i < std::size(want); ++i) {
        auto m = r.read();
        ASSERT_TRUE(m) << i;
        EXPECT_TRUE(m->scrambled()) << i;
        EXPECT_EQ(m->type, 2);
        // Queued before the receiver announced its versions: all lowered to 1.
        EXPECT_EQ(m->version & 0x7fff, 1) << i;
        EXPECT_EQ(m->typed.size(), 8u);
        // The payload length counts the closing NUL, hence one more than strlen.
        EXPECT_EQ(m->payload.size(), std::strlen(want[i]) + 1) << i;
        EXPECT_EQ(m->text(), want[i]);
        // Indexes 5 and 6 are the two metadata texts and carry the numbers they were added with;
        // the server's own five texts carry 0.
        EXPECT_EQ(vyn::bytes::load_le<std::int64_t>(m->typed.data()), i == 5 ? 5 : i == 6 ? 6 : 0) << i;
    }
    EXPECT_TRUE(owner.wait_for("connections", [](auto& e) { return e.values[0] == 1; }));

    // Once it announced metadata version 3, texts keep their own version.
    ASSERT_TRUE(r.send_text("<vyn_version text=\"3\" video=\"7\" audio=\"5\"/>"));
    // The third value is the text version. Without this wait the next text could be queued before
    // the announcement is handled and go out lowered to version 1.
    ASSERT_TRUE(owner.wait_for("versions", [](auto& e) { return e.values[2] == 3; }));
    s->add_connection_metadata("<third/>", 0, false, true, true);
    auto third = r.read();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->text(), "<third/>");
    // Version 3 with the top bit set, the bit that the loop above masks off.
    EXPECT_EQ(third->version, 0x8003);
}

TEST_F(server_fixture, NextServerTakesBackAFreedPort) {
    auto first = make();
    const auto port = first->port();
    EXPECT_GT(server::next_port.load(), port);
    // Destroying the server is what hands its port back to the counter.
    first.reset();
    // The next bind of any server in the process starts with the freed port
    // (which another process may have taken meanwhile).
    EXPECT_EQ(server::next_port.load(), port);
    auto again = make();
    EXPECT_GE(again->port(), port);
}

// Senders in several processes starting at the same moment try the same ports:
// two sockets that allow reuse may both bind one while neither listens yet, and
// the one that listens second fails. Each sender still ends up listening.
TEST_F(server_fixture, SendersStartingTogetherInSeveralProcessesAllListen) {
    constexpr int processes = 12;
    // The pipe is a starting gate: nothing is written to it, and closing its last write end wakes
    // the children together.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A child that kept its own copy of the write end would hold the pipe open and wait in
            // read for ever.
            close(go[1]);
            char c;
            if (read(go[0], &c, 1) != 0) _exit(3);  // every child starts when the pipe closes
            recording_server_callbacks quiet;
            vyn::common::sender::monitor m;
            auto s = server::create(&m, nullptr, &quiet, false, "cam", "HOST (cam)", nullptr);
            // Leaves without running destructors or gtest's own shutdown, which belong to the
            // parent. The exit code is the child's whole result.
            _exit(s->is_running() ? 0 : 1);
        }
        children.push_back(pid);
    }
    close(go[0]);
    // Gives the children time to reach read, so that they start close together. A late child is
    // still correct, as it finds the pipe closed and goes straight on.
    std::this_thread::sleep_for(100ms);
    close(go[1]);
    int running = 0;
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal fails WIFEXITED and is not counted as running.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++running;
    }
    EXPECT_EQ(running, processes);
}

TEST_F(server_fixture, ReceiverMetadataReachesOwnerAndBadHeadersClose) {
    auto s = make();
    raw_receiver r;
    ASSERT_TRUE(r.connect(s->port()));
    ASSERT_TRUE(r.send_text("<vyn_product name=\"x\"/>"));
    ASSERT_TRUE(r.send_text("<unscrambled/>", false));
    ASSERT_TRUE(r.send_text("not xml <"));
    ASSERT_TRUE(r.send_text("<from_a_newer_version/>", true, 4));
    ASSERT_TRUE(r.send_text("<vyn_kvm u=\"AAE=\"/>"));
    // Messages on one connection are handled in order, so once the last text has arrived the three
    // before it have been dealt with and the count below is final.
    EXPECT_TRUE(owner.wait_for("metadata", [](auto& e) { return e.text == "<vyn_kvm u=\"AAE=\"/>"; }));
    auto texts = owner.events("metadata");
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, "<vyn_product name=\"x\"/>");

    // A payload without its NUL is dropped unread; the connection stays.
    std::uint8_t open_text[12 + 8 + 4] = {};
    // The header announces 8 typed bytes and 4 payload bytes after its own 12, so the text starts
    // at offset 20 and fills the buffer with no room for a NUL.
    vyn::reference::wire_header_fields{0x8003, 2, 8, 4}.write(open_text);
    std::memcpy(open_text + 20, "<a/>", 4);
    ASSERT_TRUE(r.send_raw(open_text, sizeof open_text));
    ASSERT_TRUE(r.send_text("<after/>"));
    EXPECT_TRUE(owner.wait_for("metadata", [](auto& e) { return e.text == "<after/>"; }));
    // The product, kvm and after texts. That the last one was understood shows the dropped payload
    // was skipped by its full length.
    EXPECT_EQ(owner.events("metadata").size(), 3u);
    EXPECT_FALSE(r.closed_by_peer(100ms));

    // A web request closes the connection at once.
    ASSERT_TRUE(r.send_raw("GET / HTTP/1.1\r\n\r\n", 18));
    EXPECT_TRUE(r.closed_by_peer());
}

TEST_F(server_fixture, HeaderBoundsCloseAtFirstValueOutside) {
    auto s = make();
    struct row {
        std::uint32_t typed, payload;
        bool stays;
    };
    for (const row& c : {row{8, 1, true}, row{1024, 1, true}, row{7, 1, false}, row{1025, 1, false},
                         row{8, 16777217, false}}) {
        raw_receiver r;
        ASSERT_TRUE(r.connect(s->port()));
        // A row that stays sends its complete message, e.g. 12 + 8 + 1 = 21 bytes. A row that must
        // close sends just the header, so the server has to decide from the lengths alone.
        std::vector<std::uint8_t> bytes(12 + (c.stays ? c.typed + c.payload : 0));
        vyn::reference::wire_header_fields{0x8003, 2, c.typed, c.payload}.write(bytes.data());
        ASSERT_TRUE(r.send_raw(bytes.data(), bytes.size()));
        // Staying open can be shown only by waiting the time out, so that wait is short; a close
        // gets up to three seconds to happen.
        EXPECT_EQ(r.closed_by_peer(c.stays ? 300ms : 3000ms), !c.stays) << c.typed << " " << c.payload;
    }
    // The largest payload a receiver may send is read whole.
    raw_receiver r;
    ASSERT_TRUE(r.connect(s->port()));
    std::vector<std::uint8_t> big(12 + 8 + 16777216, ' ');
    vyn::reference::wire_header_fields{0x8003, 2, 8, 16777216}.write(big.data());
    std::memcpy(big.data() + 20, "<big/>", 6);
    // The NUL must be the last payload byte. The spaces between it and the text are filler to
    // reach 16777216 bytes.
    big.back() = 0;
    // Run on the plain message just before sending, because the header's version has its top bit
    // set. The three pointers are the header, the typed part at 12 and the payload at 20.
    vyn::transport::unscramble_parts(big.data(), big.data() + 12, big.data() + 20);
    ASSERT_TRUE(r.send_raw(big.data(), big.size()));
    EXPECT_FALSE(r.closed_by_peer(500ms));
}

}  // namespace
