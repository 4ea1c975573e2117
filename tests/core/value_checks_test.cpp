/*
 * Checks three settings helpers: a level word test, a rewrite of discovery server lists in place,
 * and an IPv4 lookup bounded in time. The first two get a text and a list pointer, null here
 * except in one case. The lookup test supplies its own resolvers, one of which blocks on the lock,
 * signal and flags declared below, so no real name service takes part in it.
 */
#include "core/settings/value_checks.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Processing::VYN::Config;

TEST(valid_level, accepts_the_six_levels_exactly) {
    for (const char* ok : {"trace", "debug", "info", "warning", "error", "critical"}) {
        std::string text = ok;
        EXPECT_TRUE(valid_level(text, nullptr)) << ok;
        EXPECT_EQ(text, ok);
    }
    for (const char* bad : {"off", "print", "Info", "", "warn", "info "}) {
        std::string text = bad;
        EXPECT_FALSE(valid_level(text, nullptr)) << bad;
    }
    // The word is a valid one, so this refusal comes from the list alone.
    setting_list list{{{"a", "b"}}};
    std::string text = "info";
    EXPECT_FALSE(valid_level(text, &list));
}

TEST(normalise_discovery_servers, rewrites_to_canonical_ipv4_endpoints) {
    struct row {
        const char* in;
        const char* out;
    };
    // Ports run from 1 to 65535: with 0, 70000 or abc the port is dropped and the address stays,
    // while an IPv6 entry or one without a host is left out whole.
    const row rows[] = {
        {"10.0.0.1:5959, 10.0.0.2:0,10.0.0.3:70000", "10.0.0.1:5959,10.0.0.2,10.0.0.3"},
        {"[::1]:5959,10.0.0.4", "10.0.0.4"},
        {":5959", ""},
        {"10.0.0.5:abc", "10.0.0.5"},
        {"127.0.0.1:65535,127.0.0.1:65536", "127.0.0.1:65535,127.0.0.1"},
        {"localhost:5960", "127.0.0.1:5960"},
        {"", ""},
    };
    for (const row& r : rows) {
        std::string text = r.in;
        EXPECT_TRUE(normalise_discovery_servers(text, nullptr)) << r.in;
        EXPECT_EQ(text, r.out) << r.in;
    }
}

namespace {
// A lookup that hangs until the test lets it go.
std::mutex hang_lock;
std::condition_variable hang_signal;
bool let_go = false, finished = false;

bool hanging_resolver(const std::string&, in_addr& address) {
    std::unique_lock hold(hang_lock);
    // The predicate makes a release that comes before this wait count too.
    hang_signal.wait(hold, [] { return let_go; });
    inet_pton(AF_INET, "10.1.2.3", &address);
    finished = true;
    hang_signal.notify_all();
    return true;
}
bool quick_resolver(const std::string&, in_addr& address) {
    inet_pton(AF_INET, "10.9.8.7", &address);
    return true;
}
}  // namespace

TEST(resolve_ipv4_within, a_hanging_lookup_gives_up_at_the_limit) {
    in_addr address{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(resolve_ipv4_within("slow.example", address, 50, hanging_resolver));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(resolve_ipv4_within("quick.example", address, 1000, quick_resolver));
    char text[INET_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(AF_INET, &address, text, sizeof text), "10.9.8.7");
    // Let the abandoned lookup finish before the process ends.
    std::unique_lock hold(hang_lock);
    let_go = true;
    hang_signal.notify_all();
    // Waiting frees the lock, without which the resolver could not wake and set finished.
    hang_signal.wait(hold, [] { return finished; });
}
