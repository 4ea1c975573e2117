// Senders announced to our discovery server, as applications see them: the
// server runs on one host of a link, senders made through the C interface of
// libvyn.so in processes beside it, and finders on the other host list them
// through the server; a sender that goes (destroyed or killed) leaves the
// list, and a server that is killed and started again gets every source back.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>

#include "tdns/advertiser/advertiser.h"
#include "tdns/server/discovery_server.h"
#include "tests/support/find_library.h"
#include "tests/support/netns.h"
#include "tests/support/ns_child.h"
#include "vyn.h"

using namespace std::chrono_literals;
using vyn::test::find_calls;
using vyn::test::library_built;

namespace {

const char* const server_ip = "10.207.1.1";
const char* const finder_ip = "10.207.1.2";
const std::string config = std::string(R"({"vyn":{"networks":{"discovery":")") + server_ip + R"("}}})";

vyn::test::ns_child::holder our_server() {
    return std::make_shared<vyn::tdns::discovery_server>(
        asio::ip::tcp::endpoint(asio::ip::make_address(server_ip), vyn::tdns::discovery_server::default_port));
}

// A sender made through the C interface; it lives until the holder goes.
vyn::test::ns_child::holder library_sender(const char* name) {
    void* lib = ::dlopen(VYN_BINARY_DIR "/libvyn.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    auto create = reinterpret_cast<decltype(&VYNlib_send_create_v2)>(::dlsym(lib, "VYNlib_send_create_v2"));
    auto destroy = reinterpret_cast<decltype(&VYNlib_send_destroy)>(::dlsym(lib, "VYNlib_send_destroy"));
    if (!create || !destroy) return nullptr;
    VYNlib_send_create_t settings;
    settings.name = name;
    VYNlib_send_instance_t s = create(&settings, config.c_str());
    if (!s) return nullptr;
    return std::shared_ptr<void>(s, [destroy](void* p) { destroy(static_cast<VYNlib_send_instance_t>(p)); });
}

// Two finders made through the C interface in one process; they live until the holder goes.
vyn::test::ns_child::holder two_library_finders() {
    auto f = std::make_shared<find_calls>();
    if (!f->load()) return nullptr;
    VYNlib_find_instance_t a = f->create_v3(nullptr, config.c_str());
    VYNlib_find_instance_t b = f->create_v3(nullptr, config.c_str());
    if (!a || !b) return nullptr;
    return std::shared_ptr<void>(new int(0), [f, a, b](void* p) {
        f->destroy(a);
        f->destroy(b);
        delete static_cast<int*>(p);
    });
}

// One source announced through an advertiser, with the address left for the server to fill.
vyn::test::ns_child::holder advertised_source(const char* name, uint16_t port) {
    auto adv = std::make_shared<vyn::tdns::source_advertiser>(
        asio::ip::tcp::endpoint(asio::ip::make_address(server_ip), vyn::tdns::discovery_server::default_port));
    vyn::tdns::source_details d;
    d.set_name(name);
    d.set_port(port);
    d.groups() = {"public"};
    adv->add(d);
    return adv;
}

// The url of the first listed source whose name ends in the suffix, or "".
std::string url_of(const VYNlib_source_t* list, uint32_t n, const char* suffix) {
    const size_t k = std::strlen(suffix);
    for (uint32_t i = 0; list && i < n; ++i) {
        const size_t len = std::strlen(list[i].name);
        if (len >= k && std::strcmp(list[i].name + len - k, suffix) == 0) return list[i].url ? list[i].url : "";
    }
    return "";
}

// In a child on the finder host: waits until the listing meets want (url
// non-empty for each suffix in present, absent for each in gone).
int find_until(std::vector<const char*> present, std::vector<const char*> gone, std::vector<std::string>* urls = nullptr,
               std::chrono::milliseconds limit = 8s) {
    find_calls f;
    CHILD_CHECK(f.load());
    VYNlib_find_instance_t finder = f.create_v3(nullptr, config.c_str());
    CHILD_CHECK(finder);
    const auto end = std::chrono::steady_clock::now() + limit;
    bool met = false;
    while (!met && std::chrono::steady_clock::now() < end) {
        uint32_t n = 0;
        const VYNlib_source_t* list = f.get(finder, &n, 250);
        if (!list) list = f.current(finder, &n);
        met = true;
        for (const char* p : present) met = met && !url_of(list, n, p).empty();
        for (const char* g : gone) met = met && url_of(list, n, g).empty();
        if (met && urls) {
            urls->clear();
            for (const char* p : present) urls->push_back(url_of(list, n, p));
        }
    }
    f.destroy(finder);
    return met ? 0 : 2;
}

class DiscoveryServerNetns : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root to make network namespaces";
        if (!library_built()) GTEST_SKIP() << "libvyn.so is not built";
        ASSERT_TRUE(link.ok());
    }
    vyn::test::net_namespace servers{"dssrv"}, finders{"dsfind"};
    vyn::test::veth_pair link{{&servers, std::string(server_ip) + "/24", ""}, {&finders, std::string(finder_ip) + "/24", ""}};
};

TEST_F(DiscoveryServerNetns, SendersAndAdvertisedSourcesAreListedAndLeave) {
    vyn::test::ns_child server(servers, our_server);
    ASSERT_TRUE(server.ok());
    vyn::test::ns_child advertised(servers, [] { return advertised_source("STUDIO (adv cam)", 7100); });
    vyn::test::ns_child sender(servers, [] { return library_sender("cam ds"); });
    ASSERT_TRUE(advertised.ok() && sender.ok());

    // Listed with the address the server saw and the sender's own port.
    int status = finders.run_in_child([] {
        std::vector<std::string> urls;
        if (find_until({"(cam ds)", "(adv cam)"}, {}, &urls) != 0) return 2;
        CHILD_CHECK(urls[0].rfind(std::string(server_ip) + ":", 0) == 0);
        CHILD_CHECK(urls[0] != std::string(server_ip) + ":0");
        CHILD_CHECK(urls[1] == std::string(server_ip) + ":7100");
        return 0;
    });
    EXPECT_EQ(status, 0);

    EXPECT_EQ(sender.finish(), 0);  // destroyed
    status = finders.run_in_child([] { return find_until({"(adv cam)"}, {"(cam ds)"}); });
    EXPECT_EQ(status, 0);

    vyn::test::ns_child killed(servers, [] { return library_sender("cam gone"); });
    ASSERT_TRUE(killed.ok());
    EXPECT_EQ(finders.run_in_child([] { return find_until({"(cam gone)"}, {}); }), 0);
    killed.kill();  // its process ends without destroying anything
    EXPECT_EQ(finders.run_in_child([] { return find_until({"(adv cam)"}, {"(cam gone)"}); }), 0);
}

// Connections the server has open, counted in its namespace.
int server_connections(const vyn::test::net_namespace& ns) {
    std::string out;
    if (!ns.exec("ss -Htn state established '( sport = :5959 )' | wc -l", &out)) return -1;
    return std::atoi(out.c_str());
}

TEST_F(DiscoveryServerNetns, TwoFindersOfOneProcessShareOneQueryConnection) {
    vyn::test::ns_child server(servers, our_server);
    ASSERT_TRUE(server.ok());
    vyn::test::ns_child advertised(servers, [] { return advertised_source("STUDIO (adv cam)", 7100); });
    ASSERT_TRUE(advertised.ok());
    ASSERT_EQ(finders.run_in_child([] { return find_until({"(adv cam)"}, {}); }), 0);
    const int before = server_connections(servers);  // the advertiser's
    vyn::test::ns_child both(finders, two_library_finders);
    ASSERT_TRUE(both.ok());
    int with_finders = before;
    for (int i = 0; i < 50 && with_finders == before; ++i) {
        std::this_thread::sleep_for(50ms);
        with_finders = server_connections(servers);
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server_connections(servers), before + 1);
    EXPECT_EQ(both.finish(), 0);
}

// The server dies and a new one starts on the same address: the sender's
// announcement greets it again and the advertiser sends "<reconnect/>" and
// its whole set, all within the 10 s retry.
TEST_F(DiscoveryServerNetns, EverySourceComesBackAfterTheServerRestarts) {
    auto server = std::make_unique<vyn::test::ns_child>(servers, our_server);
    ASSERT_TRUE(server->ok());
    vyn::test::ns_child advertised(servers, [] { return advertised_source("STUDIO (adv cam)", 7100); });
    vyn::test::ns_child sender(servers, [] { return library_sender("cam ds"); });
    ASSERT_TRUE(advertised.ok() && sender.ok());

    EXPECT_EQ(finders.run_in_child([] { return find_until({"(cam ds)", "(adv cam)"}, {}); }), 0);

    server->kill();
    server = std::make_unique<vyn::test::ns_child>(servers, our_server);
    ASSERT_TRUE(server->ok());
    const auto restarted = std::chrono::steady_clock::now();
    // A new finder sees only what the new server was told.
    EXPECT_EQ(finders.run_in_child([] { return find_until({"(cam ds)", "(adv cam)"}, {}, nullptr, 14s); }), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - restarted, 12s);
}

}  // namespace
