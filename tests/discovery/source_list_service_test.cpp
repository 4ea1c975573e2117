// The per-host source-list service and its client under hostile peers:
// clients that never read or never stop sending, a server whose document
// never ends, a port held by another process, descriptors running out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/settings/settings.h"
#include "discovery/discovery_client.h"
#include "discovery/discovery_server.h"
#include "discovery/service_registration.h"
#include "tests/support/connect_close_loop.h"
#include "tests/support/netns.h"
#include "tests/support/process_usage.h"

using namespace vyn::reference::mdns;
using namespace std::chrono_literals;

namespace {

// Tests that use this fixed number run in a network namespace of their own, so they don't meet
// each other's service or one on the host. Those that listen outside a namespace pass port 0 and
// take what the kernel gives.
constexpr uint16_t test_port = 15960;

// The port goes both ways: with 0 the kernel picks a free one, and the number is written back for
// the caller to connect to. Returns a descriptor the caller must close, or -1 when the port can't
// be bound.
int listen_loopback(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    socklen_t n = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    return fd;
}

// From 127.0.0.1, or from `local` (another loopback address) when given.
int connect_loopback(uint16_t port, int receive_buffer = 0, const char* local = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before the connect because the window offered to the other side is settled in the
    // handshake. A small buffer makes a peer that doesn't read hold up its sender much sooner.
    if (receive_buffer) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (local) {
        sockaddr_in l{};
        l.sin_family = AF_INET;
        ::inet_pton(AF_INET, local, &l.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&l), sizeof l) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // Success means only that the kernel finished the handshake. The service may not have accepted
    // the connection yet, or may be about to close it, so tests that need it taken wait for
    // client_count() or for a document.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Gives -1 both when nobody connected in time and when the accept failed. Some tests want that -1,
// as the sign that no second connection was made.
int accept_within(int listener, std::chrono::milliseconds limit) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// Reads NUL-terminated documents until one holds `wanted` (any document when
// it is empty) and then no more come for a moment; the last one read, or ""
// when none came within the time.
std::string last_document(int fd, std::chrono::milliseconds limit, const std::string& wanted = "") {
    // Bytes after the last NUL stay in `pending` until a later read completes them, so a document
    // split over several reads is put together here.
    std::string pending, last;
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // Silence for 100 ms ends the wait, but only once the last document holds the wanted text.
        // Until then the loop goes on, as the change may still be on its way.
        if (::poll(&p, 1, 100) != 1) {
            if (!last.empty() && last.find(wanted) != std::string::npos) return last;
            continue;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // When the peer closes, or the time runs out, the last document is returned even if it
        // lacks the wanted text. Callers must therefore look for the text again in the result.
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t at; (at = pending.find('\0')) != std::string::npos;) {
            last = pending.substr(0, at);
            pending.erase(0, at + 1);
        }
    }
    return last;
}

// The first NUL-terminated document that comes within the time, or "".
std::string first_document(int fd, std::chrono::milliseconds limit) {
    // Returns at the first NUL without waiting for silence, which keeps the time measured for a
    // burst honest. Whatever was read past that NUL is lost with this buffer, so the same socket
    // can't be read on from there.
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) != 1) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
        if (const size_t at = got.find('\0'); at != std::string::npos) return got.substr(0, at);
    }
    return "";
}

// A partial send counts as failure too. MSG_NOSIGNAL turns a closed peer into an error instead of
// a SIGPIPE that would end the test program. The NUL that ends a document is not added here;
// callers append it.
bool send_text(int fd, const std::string& text) {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Updates arrive while the test's own thread is waiting for them, so the count is kept under the
// lock. Tests declare the listener before its client, so the client is destroyed first and can't
// call a listener that is gone.
struct counting_listener : i_discovery_update {
    std::mutex lock;
    std::condition_variable signal;
    int updates = 0;
    void update(discovery_client*) override {
        std::lock_guard<std::mutex> hold(lock);
        ++updates;
        signal.notify_all();
    }
    // `n` is the total since the listener was made, not a number of further updates: wait_for(2)
    // returns at once if two have come already. It can't notice one update too many, so tests
    // pause and then compare count().
    bool wait_for(int n, std::chrono::milliseconds limit = 3000ms) {
        std::unique_lock<std::mutex> hold(lock);
        return signal.wait_for(hold, limit, [&] { return updates >= n; });
    }
    int count() {
        std::lock_guard<std::mutex> hold(lock);
        return updates;
    }
};

// Keeps the order in which the client gives its sources, so comparing the result checks the
// sorting as well.
std::vector<std::string> names_of(const discovery_client& c) {
    std::vector<source_record> list;
    c.append_sources(list);
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.name + "@" + r.address);
    return out;
}

template <typename F>
bool eventually(F ready, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return ready();
}

asio::ip::tcp::endpoint loopback(uint16_t port) { return {asio::ip::make_address_v4("127.0.0.1"), port}; }

// A macro and not a function, because GTEST_SKIP returns from the function it stands in. In a
// helper it would leave only the helper, and the test would run on.
#define NEEDS_ROOT() \
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root to make network namespaces"

}  // namespace

TEST(SourceListClient, SplitAndJoinedDocumentsAreReadAndOnlyChangesReported) {
    uint16_t port = 0;
    const int listener = listen_loopback(port);
    ASSERT_GE(listener, 0);
    counting_listener updates;
    // The test plays the service itself on a plain listening socket, so it decides byte by byte
    // what the client gets and when.
    discovery_client client(&updates, loopback(port), false, {"public"});
    int peer = accept_within(listener, 10000ms);
    ASSERT_GE(peer, 0);
    const std::string doc = "<vyn><services><service name=\"b\" port=\"2\"/><service name=\"a\" port=\"1\"/></services></vyn>";
    // The first 20 bytes end inside a tag, after "<serv". With no NUL yet the client must hold
    // them back and report nothing.
    ASSERT_TRUE(send_text(peer, doc.substr(0, 20)));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(updates.count(), 0);
    ASSERT_TRUE(send_text(peer, doc.substr(20) + std::string(1, '\0')));
    ASSERT_TRUE(updates.wait_for(1, 10000ms));
    EXPECT_EQ(names_of(client), (std::vector<std::string>{"a@127.0.0.1:1", "b@127.0.0.1:2"}));
    // The same list again (in another order) changes nothing; a new one does.
    const std::string same = "<vyn><services><service name=\"a\" port=\"1\"/><service name=\"b\" port=\"2\"/></services></vyn>";
    const std::string next = "<vyn><services><service name=\"c\" port=\"3\"/></services></vyn>";
    // Both documents go out in one send, so the client has to split them itself. Had the reordered
    // list counted as a change, the total would be 3 and not 2.
    ASSERT_TRUE(send_text(peer, same + std::string(1, '\0') + next + std::string(1, '\0')));
    ASSERT_TRUE(updates.wait_for(2, 10000ms));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(updates.count(), 2);
    EXPECT_EQ(names_of(client), std::vector<std::string>{"c@127.0.0.1:3"});
    // A document that does not parse leaves the list.
    ASSERT_TRUE(send_text(peer, std::string("<vyn><services>", 15) + std::string(1, '\0')));
    // A document that is refused gives no signal to wait for, so the test allows it a moment and
    // then looks at the list.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(names_of(client), std::vector<std::string>{"c@127.0.0.1:3"});
    // Losing the connection empties the list once; the client comes back.
    ::close(peer);
    ASSERT_TRUE(updates.wait_for(3, 10000ms));
    EXPECT_TRUE(names_of(client).empty());
    peer = accept_within(listener, 10000ms);
    EXPECT_GE(peer, 0) << "no reconnection";
    std::this_thread::sleep_for(100ms);
    // The new connection has brought no document yet, and connecting again is no change by itself.
    // The count stays at the 3 reached when the list was emptied.
    EXPECT_EQ(updates.count(), 3);
    ::close(peer);
    ::close(listener);
}

TEST(SourceListClient, DocumentThatNeverEndsIsCutAndTheConnectionMadeAgain) {
    uint16_t port = 0;
    const int listener = listen_loopback(port);
    ASSERT_GE(listener, 0);
    counting_listener updates;
    discovery_client client(&updates, loopback(port), false, {});
    const int peer = accept_within(listener, 10000ms);
    ASSERT_GE(peer, 0);
    // Holds no NUL, so all the chunks together are one document that never completes.
    const std::string chunk(1 << 16, 'x');
    size_t sent = 0;
    const auto end = std::chrono::steady_clock::now() + 20s;
    // The sends block while the client's buffers are full, and the loop normally ends when the
    // client closes and a send fails. The 20 seconds stop a client that would read on without
    // limit.
    while (std::chrono::steady_clock::now() < end) {
        const ssize_t n = ::send(peer, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    // The client gave up after its cap (plus what the socket buffers held).
    EXPECT_LT(sent, discovery_client::max_document + (8u << 20)) << sent;
    // The lower bound shows that the cut came at the cap and not before it, where a long but
    // acceptable document would be lost.
    EXPECT_GT(sent, discovery_client::max_document);
    const int again = accept_within(listener, 10000ms);
    EXPECT_GE(again, 0) << "no reconnection after the cut";
    ::close(again);
    ::close(peer);
    ::close(listener);
}

TEST(SourceListClient, HostListsMakeOneClientPerUsableEntry) {
    // The address in the settings has port 1, so it would show up among the endpoints below if it
    // were read although hosts are passed in the call.
    auto store = Processing::VYN::Config::settings::from_json(R"({"vyn.networks.ips":"127.0.0.1:1"})");
    counting_listener updates;
    // Nothing needs to listen on these addresses: the test only reads the endpoint that each
    // client was made for.
    const auto clients = discovery_client::create_all(
        &updates, *store, "127.0.0.1,127.0.0.2:6000,127.0.0.3:0,,[::1]:5960,127.0.0.4:70000,localhost:7000", false,
        {});
    std::vector<std::string> endpoints;
    for (const auto& c : clients) endpoints.push_back(c->endpoint().address().to_string() + ":" + std::to_string(c->endpoint().port()));
    // An entry without a port gets 5960, and "localhost" becomes 127.0.0.1. Port 0, the empty
    // entry, the IPv6 address and port 70000 make no client, and the entries after them are still
    // read.
    EXPECT_EQ(endpoints, (std::vector<std::string>{"127.0.0.1:5960", "127.0.0.2:6000", "127.0.0.1:7000"}));
    // Without extra hosts, "vyn.networks.ips" is read.
    EXPECT_EQ(discovery_client::create_all(&updates, *store, "", false, {}).size(), 1u);
}

// The finders of one process that follow one host read one connection:
// each keeps the host's list through its own group filter, one that comes
// later has the list at once, and the connection stays while any remains.
TEST(SourceListClient, ClientsOfOneHostShareOneConnection) {
    uint16_t port = 0;
    const int listener = listen_loopback(port);
    ASSERT_GE(listener, 0);
    counting_listener all_updates, studio_updates;
    auto all = std::make_unique<discovery_client>(&all_updates, loopback(port), false, std::vector<std::string>{});
    // Spelled with a capital while the document says "studio": groups are matched without regard
    // to case.
    discovery_client studio(&studio_updates, loopback(port), true, {"Studio"});
    const int peer = accept_within(listener, 10000ms);
    ASSERT_GE(peer, 0);
    // Here the -1 after half a second of waiting is the wanted result.
    EXPECT_LT(accept_within(listener, 500ms), 0) << "a second connection to the same host";
    const std::string doc = "<vyn><services><service name=\"a\" port=\"1\"><groups><group>studio</group></groups>"
                            "</service><service name=\"b\" port=\"2\"/></services></vyn>";
    ASSERT_TRUE(send_text(peer, doc + std::string(1, '\0')));
    ASSERT_TRUE(all_updates.wait_for(1, 10000ms));
    ASSERT_TRUE(studio_updates.wait_for(1, 10000ms));
    EXPECT_EQ(names_of(*all), (std::vector<std::string>{"a@127.0.0.1:1", "b@127.0.0.1:2"}));
    EXPECT_EQ(names_of(studio), std::vector<std::string>{"a@127.0.0.1:1"});
    // A change outside a client's groups does not reach it.
    const std::string more = "<vyn><services><service name=\"a\" port=\"1\"><groups><group>studio</group></groups>"
                             "</service><service name=\"c\" port=\"3\"/></services></vyn>";
    ASSERT_TRUE(send_text(peer, more + std::string(1, '\0')));
    ASSERT_TRUE(all_updates.wait_for(2, 10000ms));
    // The other client has reported the new list by now, so it has reached this process. The pause
    // leaves time for a wrong report to the filtered client, whose own list is still just "a".
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(studio_updates.count(), 1);
    counting_listener late_updates;
    discovery_client late(&late_updates, loopback(port), false, {});
    // Checked without waiting, and the peer has sent nothing since: the list and its one update
    // must be there when the constructor returns, taken from what the shared connection already
    // delivered.
    EXPECT_EQ(names_of(late), (std::vector<std::string>{"a@127.0.0.1:1", "c@127.0.0.1:3"}));
    EXPECT_EQ(late_updates.count(), 1);
    // This is the client the connection was first made for. It must stay open for the others even
    // when that one goes.
    all.reset();
    EXPECT_LT(accept_within(listener, 500ms), 0) << "the connection was made again";
    EXPECT_TRUE(studio.connected());
    ::close(peer);
    ::close(listener);
}

TEST(SourceListService, PortIsHeldByOneProcessAndTakenOverWhenItGoes) {
    NEEDS_ROOT();
    vyn::test::net_namespace ns("slport");
    ns.run([] {
        auto first = std::make_unique<discovery_server>(test_port);
        // Made while the port is taken: it must come up without listening and keep trying by
        // itself, since nothing tells it later that the port is free.
        discovery_server second(test_port);
        EXPECT_TRUE(first->listening());
        EXPECT_FALSE(second.listening()) << "two services share the port";
        first.reset();
        EXPECT_TRUE(eventually([&] { return second.listening(); }, 10000ms));
    });
}

TEST(SourceListService, ClientThatNeverReadsIsDroppedWhileOthersGetTheNewestList) {
    NEEDS_ROOT();
    vyn::test::net_namespace ns("slstuck");
    ns.run([] {
        discovery_server server(test_port);
        ASSERT_TRUE(server.listening());
        server.register_source("first", 7000, {"public"}, false, false);
        // The small receive buffer lets this client, which is not read from until the end, hold up
        // the service after fewer lists.
        const int stuck = connect_loopback(test_port, 4096);
        const int noisy = connect_loopback(test_port);
        const int reader = connect_loopback(test_port);
        ASSERT_TRUE(stuck >= 0 && noisy >= 0 && reader >= 0);
        // All three must have been accepted before the lists grow, or the later wait for a count
        // of 2 could end before the stuck client was ever counted.
        ASSERT_TRUE(eventually([&] { return server.client_count() == 3; }, 10000ms));
        std::atomic<bool> stop{false};
        std::thread talker([&] {
            // Sends without pause, and reads what comes.
            const std::string junk(4096, 'j');
            // Neither call in this loop may block: a send waiting for the service would stop the
            // reading, and this client would then look just like the stuck one.
            std::vector<char> in(1 << 16);
            while (!stop) {
                ::send(noisy, junk.data(), junk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                while (::recv(noisy, in.data(), in.size(), MSG_DONTWAIT) > 0) {
                }
            }
        });
        // The reading client reads all the time.
        std::mutex read_lock;
        // Shared between the reading thread and the checks below, and touched only under
        // `read_lock`. The unfinished bytes stay local to the thread.
        std::string read_latest;
        std::atomic<bool> stop_reading{false};
        std::thread reading([&] {
            std::string pending;
            std::vector<char> buffer(1 << 16);
            while (!stop_reading) {
                // The short wait lets the thread see `stop_reading` even when no list comes.
                pollfd p{reader, POLLIN, 0};
                if (::poll(&p, 1, 50) != 1) continue;
                const ssize_t n = ::recv(reader, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                pending.append(buffer.data(), static_cast<size_t>(n));
                for (size_t at; (at = pending.find('\0')) != std::string::npos; pending.erase(0, at + 1)) {
                    std::lock_guard<std::mutex> hold(read_lock);
                    read_latest = pending.substr(0, at);
                }
            }
        });
        // Lists of some 150 KB, changed until the client that never reads is
        // dropped: its socket buffers fill after some 30 of them, and five
        // seconds without progress later it must go.
        const std::string long_name(500, 'n');
        std::vector<int32_t> ids;
        // 300 names of 500 characters and more give the 150 KB. The ids are kept because a source
        // can be taken back only by its id.
        for (int i = 0; i < 300; ++i) ids.push_back(server.register_source(long_name + std::to_string(i), 8000 + i, {"public"}, false, false));
        int round = 0;
        // The service may wait its whole stuck_limit after the last progress, so the 40 seconds on
        // top are for filling the socket buffers first.
        const auto give_up = std::chrono::steady_clock::now() + discovery_server::stuck_limit + 40s;
        while (server.client_count() > 2 && std::chrono::steady_clock::now() < give_up) {
            // Only the last source is replaced, so each round makes a new list that stays about as
            // large as the one before.
            server.unregister_source(ids.back());
            ids.back() = server.register_source("round " + std::to_string(++round), 9000 + round % 1000, {"public"},
                                                false, false);
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(server.client_count(), 2u) << "the client that never reads is still served";
        // The closing quote of the attribute is part of the text, so that "round 1" isn't found in
        // "round 12".
        const std::string newest = "round " + std::to_string(round) + "\"";
        std::string latest;
        // The list is copied out under the lock, so the check after the wait works on the same
        // text without holding it.
        EXPECT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> hold(read_lock);
            latest = read_latest;
            return latest.find(newest) != std::string::npos;
        }, 20000ms)) << "the reading client missed the newest list";
        // The source of the round before was unregistered, so the newest list must not hold it any
        // more.
        EXPECT_EQ(latest.find("round " + std::to_string(round - 1) + "\""), std::string::npos);
        stop_reading = true;
        reading.join();
        // Counted before the talker is told to stop, so it speaks of a client that is still
        // sending.
        EXPECT_EQ(server.client_count(), 2u) << "the client that keeps sending was dropped";
        stop = true;
        // Both threads are joined before the sockets are closed. A descriptor closed under a
        // running thread could be given out again and used by mistake.
        talker.join();
        ::close(stuck);
        ::close(noisy);
        ::close(reader);
    });
}

// Peers that connect and go at once, some closing politely and some with a
// reset, as fast as they can: the service must neither end the process nor
// stop serving.
TEST(SourceListService, ConnectCloseLoopsLeaveTheServiceServing) {
    NEEDS_ROOT();
    vyn::test::net_namespace ns("slloop");
    ns.run([] {
        discovery_server server(test_port);
        ASSERT_TRUE(server.listening());
        server.register_source("steady", 7300, {"public"}, false, false);
        const int made = vyn::test::connect_close_loop([] { return connect_loopback(test_port); }, 3000ms);
        // Too few connections would make the checks that follow prove little.
        EXPECT_GT(made, 100);
        // The count must come back to zero: a client that left without being counted out would
        // hold its place for good.
        EXPECT_TRUE(eventually([&] { return server.client_count() == 0; }, 5000ms)) << server.client_count();
        const int client = connect_loopback(test_port);
        ASSERT_GE(client, 0);
        EXPECT_NE(last_document(client, 5000ms, "steady").find("steady"), std::string::npos);
        ::close(client);
    });
}

// More peers than the service serves, all from one address, that connect
// and stay: they cost the service no thread, those past its limit are closed
// at once, and what they held is given back when they go.
TEST(SourceListService, IdleClientsPastTheLimitAreClosedAndCostNoThreads) {
    NEEDS_ROOT();
    vyn::test::net_namespace ns("slmany");
    ns.run([] {
        discovery_server server(test_port);
        ASSERT_TRUE(server.listening());
        server.register_source("steady", 7300, {"public"}, false, false);
        const int first = connect_loopback(test_port);
        ASSERT_GE(first, 0);
        // Waiting for the list means that the service has fully set up one client before the usage
        // is measured. What it makes only once is then in the baseline.
        ASSERT_NE(last_document(first, 5000ms, "steady").find("steady"), std::string::npos);
        const auto before = vyn::test::process_usage::of();
        std::vector<int> peers;
        for (size_t i = 0; i < discovery_server::max_clients + 200; ++i) {
            const int fd = connect_loopback(test_port);
            // Even peers past the limit connect, since the kernel finishes the handshake before
            // the service can turn them away.
            ASSERT_GE(fd, 0) << i;
            peers.push_back(fd);
        }
        EXPECT_TRUE(eventually([&] { return server.client_count() == discovery_server::max_clients; }, 10000ms))
            << server.client_count();
        // Every peer past the limit sees its connection end.
        size_t ended = 0;
        EXPECT_TRUE(eventually([&] {
            ended = 0;
            for (int fd : peers) {
                pollfd p{fd, POLLIN, 0};
                char b[4096];
                // MSG_PEEK leaves the bytes in place, so a peer that was served still shows its
                // list on the next pass. Reading them would change what later passes see. The poll
                // doesn't wait, so one pass over all the peers stays quick.
                if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR) || ::recv(fd, b, sizeof b, MSG_PEEK) == 0))
                    ++ended;
            }
            // The first client holds a place too: max_clients + 200 peers and that one make 201
            // more than the limit.
            return ended == peers.size() + 1 - discovery_server::max_clients;
        }, 10000ms)) << ended;
        const auto during = vyn::test::process_usage::of();
        // The margin of two allows for threads that come and go, and is far below one for each
        // client.
        EXPECT_LE(during.threads, before.threads + 2) << "before: " << before.text() << "; during: " << during.text();
        for (int fd : peers) ::close(fd);
        EXPECT_TRUE(eventually([&] { return server.client_count() == 1; }, 10000ms)) << server.client_count();
        // Both ends of each connection belong to this process, so the number falls back only when
        // the service has closed its side as well.
        EXPECT_TRUE(eventually([&] { return vyn::test::process_usage::of().descriptors <= before.descriptors; }, 5000ms))
            << "before: " << before.text() << "; after: " << vyn::test::process_usage::of().text();
        // The first client is still served.
        server.register_source("later", 7301, {"public"}, false, false);
        // This client has read its earlier list already, so "later" can only come from a list sent
        // after the crowd had gone.
        EXPECT_NE(last_document(first, 5000ms, "later").find("later"), std::string::npos);
        ::close(first);
    });
}

// One address holds every place of the service with idle connections; a
// finder of another address is served all the same, in place of one of
// them, and lists the host's source. The holder cannot take it back.
TEST(SourceListService, AFinderGetsInWhenOneAddressHoldsEveryPlace) {
    NEEDS_ROOT();
    vyn::test::net_namespace ns("slfair");
    ns.run([] {
        discovery_server server(test_port);
        ASSERT_TRUE(server.listening());
        server.register_source("steady", 7300, {"public"}, false, false);
        std::vector<int> holders;
        for (size_t i = 0; i < discovery_server::max_clients; ++i) {
            const int fd = connect_loopback(test_port, 0, "127.0.0.2");
            ASSERT_GE(fd, 0) << i;
            holders.push_back(fd);
        }
        ASSERT_TRUE(eventually([&] { return server.client_count() == discovery_server::max_clients; }, 10000ms))
            << server.client_count();
        const int one_more = connect_loopback(test_port, 0, "127.0.0.2");
        ASSERT_GE(one_more, 0);
        char b;
        pollfd p{one_more, POLLIN, 0};
        // The first read must already find the end or a reset. A single byte would mean that the
        // service had started to send a list.
        EXPECT_TRUE(::poll(&p, 1, 3000) == 1 && ::recv(one_more, &b, 1, 0) <= 0)
            << "the address that holds every place got one more";
        ::close(one_more);

        counting_listener updates;
        const auto asked = std::chrono::steady_clock::now();
        discovery_client finder_client(&updates, loopback(test_port), false, {});
        const bool listed = eventually(
            [&] { return names_of(finder_client) == std::vector<std::string>{"steady@127.0.0.1:7300"}; }, 10000ms);
        EXPECT_TRUE(listed) << "the finder never listed the host's source";
        if (listed)
            std::cout << "beside " << holders.size() << " held places the finder listed the source after "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked)
                             .count()
                      << " ms\n";
        // Still listed a moment later: its place was not taken back.
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(finder_client.connected());
        // A finder that lost its place and came back would be connected as well, but its list
        // would have been emptied and filled again, which makes more than one update.
        EXPECT_EQ(updates.count(), 1);
        // The count stays at the limit: the finder took the place of a holder and was not let in
        // on top of them.
        EXPECT_EQ(server.client_count(), discovery_server::max_clients);
        for (int fd : holders) ::close(fd);
    });
}

// A facility's finders all come back at once (their host's sender was
// restarted): 1,500 connections in one burst, from three addresses. Each
// gets the list at once: none waits for a retry because the service's
// backlog was full.
TEST(SourceListService, ABurstOfClientsIsServedWhole) {
    NEEDS_ROOT();
    vyn::test::net_namespace ns("slburst");
    ns.run([] {
        discovery_server server(test_port);
        ASSERT_TRUE(server.listening());
        server.register_source("steady", 7300, {"public"}, false, false);
        std::this_thread::sleep_for(300ms);
        constexpr int threads = 30, each = 50;
        // A full backlog costs a client the peer's retry of a second or more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        constexpr auto limit = 10000ms;
#else
        constexpr auto limit = 2500ms;
#endif
        const auto began = std::chrono::steady_clock::now();
        // Sized before the threads start, and each thread adds only to its own list, so no lock is
        // needed.
        std::vector<std::vector<int>> peers(threads);
        std::vector<std::thread> burst;
        for (int t = 0; t < threads; ++t)
            burst.emplace_back([&, t] {
                const std::string local = "127.0.0." + std::to_string(1 + t % 3);
                for (int i = 0; i < each; ++i) peers[t].push_back(connect_loopback(test_port, 0, local.c_str()));
            });
        for (auto& b : burst) b.join();
        size_t served = 0, connected = 0;
        for (const auto& list : peers)
            for (int fd : list) {
                if (fd < 0) continue;
                ++connected;
                const auto waited = std::chrono::steady_clock::now() - began;
                // The time runs from the start of the burst, so the limit holds for all clients
                // together and not for each in turn. Once it has passed, 1 ms is left, which still
                // lets a list that has already arrived be read.
                const auto left = std::max(1ms, limit - std::chrono::duration_cast<std::chrono::milliseconds>(waited));
                served += first_document(fd, left).find("steady") != std::string::npos ? 1 : 0;
            }
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        std::cout << served << " of " << connected << " clients of the burst got the list in " << took.count()
                  << " ms\n";
        EXPECT_EQ(connected, size_t(threads * each));
        // Compared with the connections made, so a failed connect and a client left without its
        // list show up as separate failures.
        EXPECT_EQ(served, connected);
        EXPECT_LT(took, limit);
        for (const auto& list : peers)
            for (int fd : list)
                if (fd >= 0) ::close(fd);
    });
}

// The service forgot a connection the client still holds as made (its
// reset was lost): the client finds out within seconds although nothing is
// sent to it, and is served again on a new connection.
TEST(SourceListClient, ConnectionTheHostForgotIsMadeAgain) {
    NEEDS_ROOT();
    vyn::test::net_namespace ns("slhalf");
    ns.run([&ns] {
        uint16_t port = test_port;
        const int listener = listen_loopback(port);
        ASSERT_GE(listener, 0);
        counting_listener updates;
        discovery_client client(&updates, loopback(port), false, {});
        const int first = accept_within(listener, 10000ms);
        ASSERT_GE(first, 0);
        const std::string doc = "<vyn><services><service name=\"a\" port=\"1\"/></services></vyn>";
        ASSERT_TRUE(send_text(first, doc + std::string(1, '\0')));
        ASSERT_TRUE(updates.wait_for(1, 10000ms));
        // Closed with a reset that never leaves this side.
        const std::string port_text = std::to_string(port);
        // Drops what leaves the service's port, and so the reset too. The client goes on believing
        // in its connection.
        ASSERT_TRUE(ns.exec("nft add table inet lost && nft add chain inet lost out '{ type filter hook output priority 0; }'"
                            " && nft add rule inet lost out tcp sport " + port_text + " drop"));
        // Lingering for zero seconds makes the close send a reset and forget the connection at
        // once. An ordinary close would keep repeating its FIN, and one sent after the rule was
        // lifted would tell the client.
        linger abort{1, 0};
        ::setsockopt(first, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(first);
        std::this_thread::sleep_for(200ms);
        // The rule has to go before the wait: replies from this port, both to the old connection
        // and to a new one, would be dropped as well.
        ASSERT_TRUE(ns.exec("nft delete table inet lost"));
        const auto lost = std::chrono::steady_clock::now();
        const int again = accept_within(listener, 20000ms);
        EXPECT_GE(again, 0) << "the client still waits on the forgotten connection";
        if (again >= 0) {
            std::cout << "made again after " << std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now() - lost).count() << " ms\n";
            ASSERT_TRUE(send_text(again, doc + std::string(1, '\0')));
            // Losing the old connection may empty the list first, so the test waits for it to be
            // filled again.
            EXPECT_TRUE(eventually([&] { return names_of(client) == std::vector<std::string>{"a@127.0.0.1:1"}; }, 5000ms));
            ::close(again);
        }
        ::close(listener);
    });
}

TEST(SourceListService, AcceptKeepsGoingWhenDescriptorsRunOutAndComeBack) {
    NEEDS_ROOT();
    vyn::test::net_namespace ns("slfd");
    // Runs in a child process, so the lowered limit and the used-up descriptors don't reach the
    // test program. The result comes back as a number: 2 for no service, 3 or 4 for a failed
    // connect, 5 when no list came before the shortage and 6 when none came after it.
    const int status = ns.run_in_child([] {
        discovery_server server(test_port);
        if (!server.listening()) return 2;
        server.register_source("still here", 7100, {"public"}, false, false);
        std::this_thread::sleep_for(200ms);
        const int client = connect_loopback(test_port);
        if (client < 0) return 3;
        std::this_thread::sleep_for(200ms);
        const std::string before = last_document(client, 5000ms, "still here");
        ::close(client);
        rlimit low{};
        ::getrlimit(RLIMIT_NOFILE, &low);
        // A low limit means that a few hundred opens are enough to use up every descriptor.
        low.rlim_cur = 256;
        ::setrlimit(RLIMIT_NOFILE, &low);
        // Made before the descriptors are used up, because none would be left for it afterwards.
        // The connect itself needs no new one.
        const int late = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        std::vector<int> filler;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(test_port);
        // The kernel completes this without the service, which can't accept it now. The connection
        // waits in the backlog.
        if (::connect(late, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 4;
        std::this_thread::sleep_for(500ms);  // accept fails meanwhile: no descriptor left
        for (int fd : filler) ::close(fd);
        // The same waiting connection must be served once descriptors are free. No new one comes
        // that could wake the service.
        const std::string after = last_document(late, 5000ms, "still here");
        if (before.find("still here") == std::string::npos) return 5;
        return after.find("still here") != std::string::npos ? 0 : 6;
    });
    EXPECT_EQ(status, 0);
}

TEST(SourceListService, DocumentListsOwnAndLocalSendersOnceAndEndsWithItsClients) {
    NEEDS_ROOT();
    vyn::test::net_namespace ns("sldoc");
    ASSERT_TRUE(ns.enable_multicast());
    vyn::test::net_namespace other("sldoc2");
    // Gives the first namespace a network link besides its loopback. The second one only holds the
    // far end, and no code runs in it.
    vyn::test::veth_pair link({&ns, "10.203.1.1/24", ""}, {&other, "10.203.1.2/24", ""});
    ASSERT_TRUE(link.ok());
    ns.run([] {
        auto server = std::make_unique<discovery_server>(test_port);
        const int client = connect_loopback(test_port);
        ASSERT_GE(client, 0);
        std::this_thread::sleep_for(300ms);
        // Even an empty list would be sent as a document with its root element, so "" here means
        // that nothing was sent.
        EXPECT_TRUE(last_document(client, 300ms).empty()) << "a document before any change";
        server->register_source("registered", 7200, {"public"}, true, false);
        // Announces the port that was registered with the service directly, so it must not show up
        // a second time. The next one is known by its announcement alone and must be added.
        service_registration same_port("registered", "_vyn._tcp", 7200, test_port, "public", true);
        service_registration other_port("announced only", "_vyn._tcp", 7201, 0, "studio", false);
        std::string doc;
        // A try in which no new document comes gives "", so the last one that did come is kept for
        // the comparison.
        EXPECT_TRUE(eventually([&] {
            const std::string d = last_document(client, 300ms, "announced only");
            if (!d.empty()) doc = d;
            return doc.find("announced only") != std::string::npos;
        }, 10000ms)) << doc;
        EXPECT_EQ(doc, "<vyn><services><service name=\"registered\" port=\"7200\" routing=\"true\"><groups><group>"
                       "public</group></groups></service><service name=\"announced only\" port=\"7201\"><groups>"
                       "<group>studio</group></groups></service></services></vyn>");
        // Destroying the service with a client connected ends its threads.
        const auto start = std::chrono::steady_clock::now();
        server.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        char b;
        // The service must have closed the connection, and no unread bytes may be left: a document
        // repeated without a change would be found here.
        EXPECT_LE(::recv(client, &b, 1, 0), 0);
        ::close(client);
    });
}
