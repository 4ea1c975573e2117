// A sender makes itself known while it lives: DNS-SD and this host's source
// list both list it under its full name and port, and both drop it when it
// is destroyed. With a discovery server configured, DNS-SD is left out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/settings/settings.h"
#include "discovery/finder.h"
#include "send/context/send_context.h"
#include "support/private_network.h"

// Senders announce themselves and receivers browse: this program stays off the real network.
[[maybe_unused]] static const bool in_private_network = vyn::test::use_private_network();

using namespace std::chrono_literals;
using namespace vyn::reference::mdns;
using Processing::VYN::Config::settings;

namespace {

// The port the sender is listed at, 0 when it is not listed.
uint16_t listed_port(finder& f, const std::string& name) {
    source_record r;
    return f.find_source(name, r) ? r.port : 0;
}

// Waits until the finder lists the name at `port` (0: until it is gone).
bool wait_for(finder& f, const std::string& name, uint16_t port, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (listed_port(f, name) != port) {
        if (std::chrono::steady_clock::now() >= end) return false;
        f.wait_for_change(100);
    }
    return true;
}

finder_options dnssd_only() {
    finder_options o;
    o.include_remote = false;
    return o;
}

finder_options source_list_only() {
    finder_options o;
    o.use_source_lists = true;
    o.extra_hosts = "127.0.0.1";
    o.include_local = o.include_remote = false;
    return o;
}

vynlib_send_context* make_sender(const std::string& name, const char* json) {
    VYNlib_send_create_t r;
    r.name = name.c_str();
    return vynlib_send_context::create(&r, json, false, {});
}

}  // namespace

TEST(SenderAnnouncement, ListedByDnssdAndTheSourceListWhileItLives) {
    finder dnssd(settings::global(), dnssd_only());
    finder lists(settings::global(), source_list_only());
    const std::string name = "announced-" + std::to_string(::getpid());
    vynlib_send_context* sender = make_sender(name, R"({"vyn.machinename":"HOST-X"})");
    ASSERT_NE(sender, nullptr);
    const std::string full = "HOST-X (" + name + ")";
    const uint16_t port = sender->port();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(wait_for(dnssd, full, port));
    EXPECT_TRUE(wait_for(lists, full, port));
    vynlib_send_context::destroy(sender);
    EXPECT_TRUE(wait_for(dnssd, full, 0));
    EXPECT_TRUE(wait_for(lists, full, 0));
}

TEST(SenderAnnouncement, WithADiscoveryServerOnlyTheSourceListHasIt) {
    finder dnssd(settings::global(), dnssd_only());
    finder lists(settings::global(), source_list_only());
    const std::string name = "served-" + std::to_string(::getpid());
    vynlib_send_context* served =
        make_sender(name, R"({"vyn.machinename":"HOST-X","vyn.networks.discovery":"127.0.0.1:9"})");
    vynlib_send_context* plain = make_sender(name + "-plain", R"({"vyn.machinename":"HOST-X"})");
    ASSERT_TRUE(plain && served);
    EXPECT_TRUE(wait_for(lists, "HOST-X (" + name + ")", served->port()));
    // The sender made after it without a server is announced by now.
    EXPECT_TRUE(wait_for(dnssd, "HOST-X (" + name + "-plain)", plain->port()));
    EXPECT_EQ(listed_port(dnssd, "HOST-X (" + name + ")"), 0);
    vynlib_send_context::destroy(served);
    vynlib_send_context::destroy(plain);
}
