// Our discovery with a real peer: Debian's avahi-daemon, run by the test in a
// network namespace and a private mount namespace (its own /run/dbus with a
// private system bus, and its own /run/avahi-daemon), so that no daemon of
// the machine takes part. Services avahi-publish announces are listed by our
// find exports; senders we register show in avahi-browse.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "discovery/service_registration.h"
#include "tests/support/avahi_peer.h"
#include "tests/support/find_library.h"
#include "tests/support/netns.h"
#include "tests/support/ns_child.h"

using namespace std::chrono_literals;
using vyn::reference::mdns::service_registration;
using vyn::test::avahi_peer;
using vyn::test::find_calls;

namespace {

std::string why_not_runnable() {
    std::string why = vyn::test::avahi_missing();
    if (why.empty() && !vyn::test::library_built()) why = "libvyn.so is not built";
    return why;
}

std::string eventually_resolved(const avahi_peer& avahi, const std::string& instance, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::string line = avahi.resolved(instance);
        if (!line.empty() || std::chrono::steady_clock::now() > end) return line;
        std::this_thread::sleep_for(200ms);
    }
}

bool eventually_gone(const avahi_peer& avahi, const std::string& instance, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (avahi.resolved(instance).empty()) return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

// Our find exports, in a child in `ns`, list what avahi publishes at addr:6601
// and see it leave once `withdraw` has run on the test's side.
void avahi_service_is_found(const vyn::test::net_namespace& ours, avahi_peer& avahi, const std::string& address) {
    avahi.publish("avahi cam", 6601, "groups=public");
    std::atomic<int> stage{0};  // 1: listed, 2: withdrawn
    int status = -1;
    std::thread finder([&] {
        status = ours.run_in_child([&]() -> int {
            find_calls f;
            CHILD_CHECK(f.load());
            VYNlib_find_instance_t finder = f.create_v2(nullptr);
            uint32_t n = 0;
            const VYNlib_source_t* list = f.wait_for_name(finder, "avahi cam", n, 8s);
            CHILD_CHECK(list);
            bool at_address = false;
            for (uint32_t i = 0; i < n; ++i)
                at_address = at_address || (std::string(list[i].name) == "avahi cam" && list[i].url == address + ":6601");
            CHILD_CHECK(at_address);
            // Tell the test (through a file the parent polls) and wait for the withdrawal.
            std::ofstream("/tmp/vyn-avahi-listed-" + std::to_string(::getppid())).put('1');
            CHILD_CHECK(f.wait_for_no_name(finder, "avahi cam", 8s));
            f.destroy(finder);
            return 0;
        });
    });
    const std::string flag = "/tmp/vyn-avahi-listed-" + std::to_string(::getpid());
    for (int i = 0; i < 100 && ::access(flag.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(100ms);
    avahi.stop_publishing();
    finder.join();
    ::unlink(flag.c_str());
    EXPECT_EQ(status, 0) << "listed and withdrawn as avahi-publish came and went";
    (void)stage;
}

// A sender of ours with a long name and the routing flag, as avahi-browse sees it.
void our_sender_is_browsed(const vyn::test::net_namespace& ours, avahi_peer& avahi) {
    const std::string name = "Our sender with a name of sixty-four bytes or longer, camera 0001";
    ASSERT_GE(name.size(), 64u);
    const std::string instance = service_registration::instance_for(name);
    auto sender = std::make_unique<vyn::test::ns_child>(ours, [&] {
        return std::make_shared<service_registration>(name, "_vyn._tcp", 6602, 5960, "public", true);
    });
    ASSERT_TRUE(sender->ok());
    const std::string line = eventually_resolved(avahi, instance, 8s);
    ASSERT_FALSE(line.empty()) << "avahi-browse never resolved " << instance;
    EXPECT_EQ(instance.substr(0, 4), "VYN_");
    EXPECT_NE(line.find(";6602;"), std::string::npos) << line;
    for (const std::string& item : {"\"n=" + name + "\"", std::string("\"groups=public\""),
                                   std::string("\"discovery=5960\""), std::string("\"routing\"")})
        EXPECT_NE(line.find(item), std::string::npos) << item << " missing in " << line;
    sender.reset();  // withdrawn with a goodbye
    EXPECT_TRUE(eventually_gone(avahi, instance, 5s)) << "avahi still lists the withdrawn sender";
}

class AvahiInterop : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = why_not_runnable();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

}  // namespace

TEST_F(AvahiInterop, AcrossALink) {
    vyn::test::net_namespace theirs("avx"), ours("avy");
    vyn::test::veth_pair link({&theirs, "10.206.1.1/24", ""}, {&ours, "10.206.1.2/24", ""});
    ASSERT_TRUE(link.ok());
    avahi_peer avahi(theirs);
    ASSERT_TRUE(avahi.ok()) << "avahi-daemon did not come up";
    avahi_service_is_found(ours, avahi, "10.206.1.1");
    our_sender_is_browsed(ours, avahi);
}

TEST_F(AvahiInterop, InOneNamespace) {
    vyn::test::net_namespace both("avboth"), far("avfar");
    vyn::test::veth_pair link({&both, "10.207.1.1/24", ""}, {&far, "10.207.1.2/24", ""});
    ASSERT_TRUE(link.ok());
    avahi_peer avahi(both);
    ASSERT_TRUE(avahi.ok()) << "avahi-daemon did not come up";
    avahi_service_is_found(both, avahi, "10.207.1.1");
    our_sender_is_browsed(both, avahi);
}
