// Our multicast DNS between network namespaces: registration, browsing,
// resolving and address look-ups across a veth pair; local-only results;
// callbacks ending at once; links that go and come back; address changes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/dnssd/dnssd.h"
#include "platform/dnssd/mdns_engine.h"
#include "tests/support/netns.h"

using namespace vyn::dnssd;
using namespace std::chrono_literals;

namespace {

// What callbacks reported, shared with the test thread.
struct journal {
    // Callbacks run on the connections' threads while the test thread reads, so every access to
    // lines goes through this mutex. It is not recursive.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lines;

    void add(std::string line) {
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back(std::move(line));
        changed.notify_all();
    }
    // Blocks until ready accepts the lines or the limit passes, and returns the last verdict. add
    // wakes it after each line, and lines already present count too, so a report that came before
    // the wait is not missed. The predicate runs with the lock held: it must look only at the
    // vector it is given, since calling count or copy from inside it would lock the mutex twice.
    bool wait_for(const std::function<bool(const std::vector<std::string>&)>& ready,
                  std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, limit, [&] { return ready(lines); });
    }
    // Compares whole lines, so a caller must spell out everything the callback wrote, interface
    // index and error included.
    bool wait_line(const std::string& line, std::chrono::milliseconds limit = 5000ms) {
        return wait_for([&](const auto& l) { return std::find(l.begin(), l.end(), line) != l.end(); }, limit);
    }
    size_t count(const std::string& prefix) {
        std::lock_guard<std::mutex> hold(lock);
        size_t n = 0;
        // rfind from position 0 can match only at the start, which makes this a prefix test. The
        // trailing space in a prefix matters: "add " counts browse results but not "address+ ...".
        for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    // Hands out a snapshot, so the test can search or print it while callbacks go on adding lines.
    std::vector<std::string> copy() {
        std::lock_guard<std::mutex> hold(lock);
        return lines;
    }
};

// A connection made inside a namespace, driven by a thread of its own there.
class pumped_connection {
public:
    // Creates the connection on the new thread rather than on the caller's, because a socket
    // belongs to the network namespace of the thread that opens it. The same thread then polls the
    // connection's descriptor and calls process_result, which is where the callbacks of its
    // operations run.
    explicit pumped_connection(const vyn::test::net_namespace& ns) {
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wake_);
        // The thread uses this local by reference, and the wait at the end of the constructor
        // keeps it alive until the thread has signalled. By then create_connection has returned,
        // so get() can be used straight away.
        std::promise<void> ready;
        auto made = ready.get_future();
        thread_ = ns.start_thread([this, &ready] {
            create_connection(&connection_);
            ready.set_value();
            const int fd = ref_sock_fd(connection_);
            for (;;) {
                pollfd p[2] = {{wake_[1], POLLIN, 0}, {fd, POLLIN, 0}};
                if (::poll(p, 2, -1) < 0) continue;
                // The wake-up socket is looked at first, so a request to stop wins even when
                // network results are waiting as well.
                if (p[0].revents) break;
                if (p[1].revents & POLLIN) process_result(connection_);
            }
        });
        made.wait();
    }
    // The order matters: one byte ends the poll loop, the join makes sure process_result is no
    // longer running, and only then is the connection released. Releasing it earlier would pull it
    // from under the polling thread.
    ~pumped_connection() {
        char b = 1;
        (void)!::write(wake_[0], &b, 1);
        if (thread_.joinable()) thread_.join();
        if (connection_) ref_deallocate(connection_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    // The connection stays owned by this object. Callers copy the reference into a variable of
    // their own and pass its address with flag_share_connection; the call replaces the copy with
    // the reference of the new operation.
    service_ref get() const { return connection_; }

private:
    service_ref connection_ = nullptr;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

// Turns each result into one line such as "add own _vyn._tcp. local. if=3 err=0", which the tests
// compare word for word. A change of format here has to be followed in their expected strings.
void on_browse(service_ref, uint32_t flags, uint32_t index, error_code error, const char* instance, const char* type,
               const char* domain, void* context) {
    static_cast<journal*>(context)->add(std::string(flags & flag_add ? "add " : "remove ") + instance + " " + type +
                                        " " + domain + " if=" + std::to_string(index) +
                                        " err=" + std::to_string(error));
}

// The port arrives in network byte order and is turned round for the line. The groups value is a
// counted run of bytes inside the TXT data with no terminating zero, so the string is built from
// pointer and length; "-" stands for a record without a value for that key.
void on_resolve(service_ref, uint32_t, uint32_t index, error_code, const char* full_name, const char* host,
                uint16_t port, uint16_t txt_length, const unsigned char* txt, void* context) {
    uint8_t n = 0;
    const void* groups = txt_get_value_ptr(txt_length, txt, "groups", &n);
    static_cast<journal*>(context)->add("resolved " + std::string(full_name) + " host=" + host +
                                        " port=" + std::to_string(ntohs(port)) + " groups=" +
                                        (groups ? std::string(static_cast<const char*>(groups), n) : "-"));
}

// The cast to sockaddr_in holds because both look-ups in these tests ask for protocol_ipv4 alone.
// Asking for another family would need a check of the address family first.
void on_address(service_ref, uint32_t flags, uint32_t index, error_code, const char* host, const sockaddr* address,
                uint32_t, void* context) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    static_cast<journal*>(context)->add(std::string(flags & flag_add ? "address+ " : "address- ") + text);
}

// Registers an instance on a shared connection and returns the operation, or null on failure. The
// port is given in host order. The TXT record is freed on both outcomes. With "groups=" taking 7
// of the 255 bytes an item may have, the groups text can be at most 248 bytes long.
service_ref register_one(service_ref connection, const std::string& instance, uint16_t port, const char* groups) {
    txt_record t;
    txt_create(&t, 0, nullptr);
    txt_set_value(&t, "groups", static_cast<uint8_t>(std::strlen(groups)), groups);
    service_ref op = connection;
    const error_code e = register_service(&op, flag_share_connection, 0, instance.c_str(), "_vyn._tcp", "local",
                                          nullptr, htons(port), txt_get_length(&t), txt_get_bytes_ptr(&t), nullptr,
                                          nullptr);
    txt_deallocate(&t);
    return e == no_error ? op : nullptr;
}

// The journal is handed over as the callback context by address, so it must outlive the browse;
// the tests end the operation before their journal goes out of scope. Returns null when the browse
// is refused.
service_ref start_browse(service_ref connection, uint32_t index, journal& j) {
    service_ref op = connection;
    return browse(&op, flag_share_connection, index, "_vyn._tcp", "local", on_browse, &j) == no_error ? op : nullptr;
}

struct two_hosts {
    // Declared before link, so that on destruction the veth pair goes first, while the namespaces
    // it was given pointers to still exist.
    vyn::test::net_namespace a{"mdnsa"}, b{"mdnsb"};
    std::unique_ptr<vyn::test::veth_pair> link;
    uint32_t index_b = 0;

    bool make_link() {
        // Drops the old pair before the new one is built. Assigning alone would construct the
        // second pair while the first still held the same addresses.
        link.reset();
        link = std::make_unique<vyn::test::veth_pair>(vyn::test::veth_end{&a, "10.201.1.1/24", ""},
                                                      vyn::test::veth_end{&b, "10.201.1.2/24", ""});
        if (!link->ok()) return false;
        // Interface indexes are counted per namespace, so the name has to be looked up from inside
        // b. A link made again may get another index, which is why it is read afresh each time; 0
        // means the name was not found.
        b.run([&] { index_b = ::if_nametoindex(link->name_b().c_str()); });
        return index_b != 0;
    }
};

}  // namespace

// Two hosts joined by a veth pair, a connection on each.
class MdnsNetns : public ::testing::Test {
protected:
    // The link comes up before either connection is made, so both start with an interface to use.
    // When the test is skipped the two pointers stay null, which the resets in TearDown accept.
    void SetUp() override {
        if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root to make network namespaces";
        ASSERT_TRUE(h.make_link());
        ca = std::make_unique<pumped_connection>(h.a);
        cb = std::make_unique<pumped_connection>(h.b);
    }
    void TearDown() override {
        ca.reset();
        cb.reset();
    }
    two_hosts h;
    std::unique_ptr<pumped_connection> ca, cb;
};

TEST_F(MdnsNetns, ServiceIsBrowsedResolvedAndAddressedAcrossALinkAndLeavesOnWithdrawal) {
    journal j;
    service_ref browsing = start_browse(cb->get(), 0, j);
    ASSERT_NE(browsing, nullptr);
    // Taken after the browse has started and just before registering, so the one-second bound
    // covers the way from registration to listing. The wait itself would allow five seconds.
    const auto start = std::chrono::steady_clock::now();
    service_ref reg = register_one(ca->get(), "Cam.1 (A)", 5961, "public,studio");
    ASSERT_NE(reg, nullptr);
    const std::string added = "add Cam.1 (A) _vyn._tcp. local. if=" + std::to_string(h.index_b) + " err=0";
    ASSERT_TRUE(j.wait_line(added)) << ::testing::PrintToString(j.copy());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    char full[max_full_name];
    ASSERT_EQ(construct_full_name(full, "Cam.1 (A)", "_vyn._tcp", "local"), no_error);
    // In a full name the dot inside the instance is escaped as \. and the space as \032, its code
    // in three decimal digits, so that neither is taken for a separator. The parentheses stay as
    // they are.
    EXPECT_STREQ(full, "Cam\\.1\\032(A)._vyn._tcp.local.");
    service_ref resolving = cb->get();
    ASSERT_EQ(resolve(&resolving, flag_share_connection, h.index_b, "Cam.1 (A)", "_vyn._tcp.", "local.", on_resolve,
                      &j),
              no_error);
    ASSERT_TRUE(j.wait_for([](const auto& l) {
        for (const auto& s : l)
            if (s.rfind("resolved Cam\\.1\\032(A)._vyn._tcp.local. host=vyn-", 0) == 0 &&
                s.find(" port=5961 groups=public,studio") != std::string::npos)
                return true;
        return false;
    })) << ::testing::PrintToString(j.copy());
    // The host name is not known beforehand, so it is cut out of the resolved line: it starts 5
    // characters after "host=" begins and ends before " port=".
    std::string host;
    for (const auto& s : j.copy())
        if (s.rfind("resolved", 0) == 0) host = s.substr(s.find("host=") + 5, s.find(" port=") - s.find("host=") - 5);
    service_ref addressing = cb->get();
    ASSERT_EQ(get_addr_info(&addressing, flag_share_connection | flag_return_intermediates, h.index_b, protocol_ipv4,
                            host.c_str(), on_address, &j),
              no_error);
    EXPECT_TRUE(j.wait_line("address+ 10.201.1.1")) << ::testing::PrintToString(j.copy());

    // Only the registration ends here. The browse is still running on the other host and has to
    // report the removal that follows.
    ref_deallocate(reg);
    EXPECT_TRUE(j.wait_line("remove Cam.1 (A) _vyn._tcp. local. if=" + std::to_string(h.index_b) + " err=0"))
        << ::testing::PrintToString(j.copy());
    ref_deallocate(addressing);
    ref_deallocate(resolving);
    ref_deallocate(browsing);
}

TEST_F(MdnsNetns, LocalOnlyListsWhatThisHostRegistered) {
    // A second connection in the same namespace plays the part of another process on host a.
    pumped_connection ca2(h.a);
    journal any, local;
    service_ref own = register_one(ca->get(), "own", 6001, "public");
    service_ref neighbour = register_one(ca2.get(), "neighbour", 6002, "public");
    service_ref remote = register_one(cb->get(), "remote", 6003, "public");
    service_ref all = start_browse(ca->get(), interface_any, any);
    service_ref mine = start_browse(ca->get(), interface_local_only, local);
    ASSERT_TRUE(own && neighbour && remote && all && mine);
    // Seeing remote in the unrestricted browse proves that its announcement has reached host a.
    // Its absence from the local list further down then shows filtering and not just a late
    // packet.
    EXPECT_TRUE(any.wait_for([](const auto& l) {
        return std::any_of(l.begin(), l.end(), [](const auto& s) { return s.rfind("add remote ", 0) == 0; });
    }));
    const std::string local_index = " if=" + std::to_string(interface_local_only) + " err=0";
    EXPECT_TRUE(local.wait_line("add own _vyn._tcp. local." + local_index));
    // Another process of the same host is local too, heard over the network.
    EXPECT_TRUE(local.wait_line("add neighbour _vyn._tcp. local." + local_index));
    // Leaves time for a wrong or repeated line to turn up; own could otherwise be listed once
    // directly and once more when heard from the network.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(local.count("add remote"), 0u) << ::testing::PrintToString(local.copy());
    EXPECT_EQ(local.count("add own"), 1u);
    for (service_ref op : {mine, all, own, neighbour, remote}) ref_deallocate(op);
}

namespace {
struct self_ending {
    // Atomic because the connection's thread counts while the test thread reads.
    std::atomic<int> calls{0};
};
// Ends the browse from within its own callback, so the operation is gone while results for other
// instances may still be waiting to be delivered.
void end_on_first(service_ref op, uint32_t, uint32_t, error_code, const char*, const char*, const char*, void* c) {
    ++static_cast<self_ending*>(c)->calls;
    ref_deallocate(op);
}
}  // namespace

TEST_F(MdnsNetns, DeallocatingInsideACallbackStopsItsCallbacksAtOnce) {
    std::vector<service_ref> regs;
    for (int i = 0; i < 5; ++i) regs.push_back(register_one(ca->get(), "s" + std::to_string(i), 6100 + i, "public"));
    std::this_thread::sleep_for(500ms);  // all five in the cache before browsing
    self_ending ending;
    service_ref op = cb->get();
    ASSERT_EQ(browse(&op, flag_share_connection, 0, "_vyn._tcp", "local", end_on_first, &ending), no_error);
    std::this_thread::sleep_for(1500ms);
    // With five services known, a second call would mean that delivery went on after the release.
    // The browse is not released again below, since the callback has already done so.
    EXPECT_EQ(ending.calls.load(), 1);
    for (auto r : regs) ref_deallocate(r);
}

TEST_F(MdnsNetns, HundredsOfServicesSplitOverPacketsAreAllListedAndResolved) {
    journal j;
    service_ref browsing = start_browse(cb->get(), 0, j);
    std::vector<service_ref> regs;
    constexpr int count = 300;
    for (int i = 0; i < count; ++i)
        regs.push_back(register_one(ca->get(), "source number " + std::to_string(i), 7000 + i, "public"));
    EXPECT_TRUE(j.wait_for([](const auto& l) { return l.size() >= count; }, 8000ms)) << j.copy().size();
    // The wait above ends at 300 lines, so any duplicate would come after it. This pause lets one
    // arrive before the exact count is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(j.count("add "), size_t{count});
    // Resolving is answered from what came with the listing.
    journal r;
    std::vector<service_ref> resolves;
    for (int i = 0; i < count; ++i) {
        service_ref op = cb->get();
        const std::string name = "source number " + std::to_string(i);
        ASSERT_EQ(resolve(&op, flag_share_connection, h.index_b, name.c_str(), "_vyn._tcp", "local", on_resolve, &r),
                  no_error);
        resolves.push_back(op);
    }
    // Counts lines in a journal of its own, so that the browse results cannot make up the number.
    EXPECT_TRUE(r.wait_for([](const auto& l) { return l.size() >= count; }, 3000ms)) << r.copy().size();
    for (auto op : resolves) ref_deallocate(op);
    ref_deallocate(browsing);
    for (auto op : regs) ref_deallocate(op);
}

TEST_F(MdnsNetns, LinkRemovedAndMadeAgainIsFoundAgainWithoutSpinning) {
    journal j;
    service_ref browsing = start_browse(cb->get(), 0, j);
    service_ref reg = register_one(ca->get(), "steady", 6200, "public");
    // The first line must be there before the link goes, as the removal is expected as a later
    // line.
    ASSERT_TRUE(j.wait_for([](const auto& l) { return !l.empty(); }));
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    h.link.reset();  // both ends go
    EXPECT_TRUE(j.wait_for([](const auto& l) { return l.size() >= 2 && l.back().rfind("remove steady", 0) == 0; }));
    std::this_thread::sleep_for(1500ms);
    ::getrusage(RUSAGE_SELF, &after);
    // User and system time of the whole process, all threads included. The microsecond part may be
    // negative and still adds up: from 1.9 s to 2.1 s gives 1 + (-800000 / 1e6) = 0.2 s. One
    // thread spinning through the 1.5 s pause would go well past the limit.
    const double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) + (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                       ((after.ru_utime.tv_usec - before.ru_utime.tv_usec) + (after.ru_stime.tv_usec - before.ru_stime.tv_usec)) / 1e6;
    EXPECT_LT(cpu, 0.5) << "the connections spun while the link was gone";
    // The browse and the registration are the ones started before the break. Nothing is restarted
    // by the test, so the new listing has to come from the connections noticing the new interface.
    ASSERT_TRUE(h.make_link());
    EXPECT_TRUE(j.wait_for([](const auto& l) { return l.back().rfind("add steady", 0) == 0; }, 5000ms))
        << ::testing::PrintToString(j.copy());
    ref_deallocate(reg);
    ref_deallocate(browsing);
}

TEST_F(MdnsNetns, ChangedAddressIsWithdrawnAndReplaced) {
    journal j;
    service_ref reg = register_one(ca->get(), "moving", 6300, "public");
    service_ref resolving = cb->get();
    ASSERT_EQ(resolve(&resolving, flag_share_connection, h.index_b, "moving", "_vyn._tcp", "local", on_resolve, &j),
              no_error);
    ASSERT_TRUE(j.wait_for([](const auto& l) { return !l.empty(); })) << "not resolved";
    const std::string first = j.copy().front();
    const std::string host = first.substr(first.find("host=") + 5, first.find(" port=") - first.find("host=") - 5);
    service_ref addressing = cb->get();
    ASSERT_EQ(get_addr_info(&addressing, flag_share_connection, h.index_b, protocol_ipv4, host.c_str(), on_address, &j),
              no_error);
    ASSERT_TRUE(j.wait_line("address+ 10.201.1.1"));
    std::this_thread::sleep_for(1100ms);  // the old record must be over a second old to be flushed
    // The second address takes over when the first goes (not so by default).
    ASSERT_TRUE(h.a.exec("sysctl -qw net.ipv4.conf." + h.link->name_a() + ".promote_secondaries=1"));
    // The new address is added before the old one is deleted. Being in the same subnet it starts
    // as a secondary address, and the setting above keeps it from being deleted along with the
    // first.
    ASSERT_TRUE(h.a.exec("ip addr add 10.201.1.7/24 dev " + h.link->name_a() + " && ip addr del 10.201.1.1/24 dev " +
                         h.link->name_a()));
    EXPECT_TRUE(j.wait_line("address+ 10.201.1.7", 4000ms)) << ::testing::PrintToString(j.copy());
    // wait_line searches all lines so far, so the withdrawal may come before or after the new
    // address.
    EXPECT_TRUE(j.wait_line("address- 10.201.1.1", 4000ms)) << ::testing::PrintToString(j.copy());
    ref_deallocate(addressing);
    ref_deallocate(resolving);
    ref_deallocate(reg);
}

TEST_F(MdnsNetns, BrokenSocketIsOpenedAgainAfterAPauseWithoutSpinning) {
    journal j;
    service_ref browsing = start_browse(cb->get(), 0, j);
    vyn::dnssd::mdns_engine& engine = *cb->get()->owned_engine;
    {
        // The connection's own thread is using the engine at the same time, so the socket is
        // broken under the lock for calls. The block ends before the measurement, leaving that
        // thread free to recover.
        std::lock_guard<std::recursive_mutex> hold(vyn::dnssd::calls_lock());
        engine.break_socket();
    }
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(500ms);
    ::getrusage(RUSAGE_SELF, &after);
    const double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) + (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                       ((after.ru_utime.tv_usec - before.ru_utime.tv_usec) + (after.ru_stime.tv_usec - before.ru_stime.tv_usec)) / 1e6;
    EXPECT_LT(cpu, 0.2) << "spun while the socket was broken";
    // Opened again within the first back-off step, joined, and hearing again.
    service_ref reg = register_one(ca->get(), "after the break", 6400, "public");
    EXPECT_TRUE(j.wait_line("add after the break _vyn._tcp. local. if=" + std::to_string(h.index_b) + " err=0", 4000ms))
        << ::testing::PrintToString(j.copy());
    // One opening when the connection was made and one after the break. A higher number would mean
    // that recovery took more than one try.
    EXPECT_EQ(engine.socket_openings(), 2u);
    ref_deallocate(reg);
    ref_deallocate(browsing);
}
