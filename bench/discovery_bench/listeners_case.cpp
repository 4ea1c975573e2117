// "discovery_bench listeners [rounds]": the discovery-server path, our server in one
// namespace, advertisers beside it, listeners in the other namespace.
//   1. add_sender to listed by a sender listener, and a status change to its
//      event, 20 interleaved rounds each, beside a plain TCP round trip
//      between the same namespaces;
//   2. get_senders with 10,000 senders listed, beside parsing the server's
//      list message for them;
//   3. one status change fanned out to 100 subscribed listeners, time to the
//      last event, beside one listener.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/listener_context.h"
#include "core/settings/settings.h"
#include "tdns/announce/sender_advertiser.h"
#include "tdns/listener/snapshot_listener.h"
#include "tdns/monitor/monitor.h"
#include "tdns/server/discovery_server.h"
#include "tests/support/netns.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

using clock_type = steady_clock;
double ms_since(clock_type::time_point t) { return duration<double, std::milli>(clock_type::now() - t).count(); }

// A sender reduced to what an advertiser asks of it. The code below never touches the network on
// its behalf: it calls set_property on monitor_ and times how long the change takes to come out of
// a listener as an event.
class bench_sender final : public vyn::common::sender::i_advertisable {
public:
    explicit bench_sender(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    uint16_t port() const override { return 5961; }
    std::vector<std::string> groups() const override { return {"public"}; }
    std::string metadata() const override { return ""; }
    vyn::common::sender::monitor& monitor() override { return monitor_; }

private:
    std::string name_;
    vyn::common::sender::monitor monitor_;
};

// Takes the samples by value, so sorting leaves the caller's vector in round order. With 20
// samples the median is v[10], the upper of the two middle ones. Rounds that timed out are dropped
// by most callers, so a count below the rounds asked for tells how many failed; an empty set
// prints zeros.
void summary(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("  %-44s median %8.3f ms   worst %8.3f ms   (%zu rounds)\n", what, v.empty() ? 0 : v[v.size() / 2],
                v.empty() ? 0 : v.back(), v.size());
}

// Waits until the listener lists a name; false on timeout.
bool listed(vyn::common::sender::listener& l, const std::string& name, milliseconds limit) {
    const auto end = clock_type::now() + limit;
    while (clock_type::now() < end) {
        // A snapshot can be null, in which case the loop goes straight on to the wait. That wait
        // is capped at 20 ms, so the limit is checked again soon even when nothing changes.
        if (auto s = l.take_snapshot())
            for (const auto& e : s->endpoints)
                if (e->name() == name) return true;
        l.wait_for_change(20);
    }
    return false;
}

// Looks the name up in a fresh snapshot and gives an empty string when it isn't there. Call it
// after listed() has succeeded, because subscribe() takes the id and not the name.
std::string id_of(vyn::common::sender::listener& l, const std::string& name) {
    if (auto s = l.take_snapshot())
        for (const auto& e : s->endpoints)
            if (e->name() == name) return e->id().to_string();
    return "";
}

// A byte echoed by a peer in the other namespace over an open connection.
struct echo_pair {
    int server_fd = -1, peer_fd = -1, client_fd = -1;
    std::thread echo;
    // A socket stays in the network namespace it was created in. Creating each one inside run() is
    // therefore enough, and the accept, the echo thread and the round trips can all run outside.
    echo_pair(const vyn::test::net_namespace& a, const vyn::test::net_namespace& b, const char* a_address) {
        a.run([&] {
            server_fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in s{};
            s.sin_family = AF_INET;
            s.sin_port = htons(7777);
            ::bind(server_fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
            ::listen(server_fd, 1);
        });
        // The connection completes against the listen backlog of 1, before anyone calls accept.
        // That is why one thread can connect first and accept afterwards without blocking itself.
        b.run([&] {
            client_fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in s{};
            s.sin_family = AF_INET;
            s.sin_port = htons(7777);
            inet_pton(AF_INET, a_address, &s.sin_addr);
            ::connect(client_fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
        });
        peer_fd = ::accept(server_fd, nullptr, nullptr);
        // The thread captures this and reads peer_fd, so it starts after the descriptor is set,
        // and the object must stay at one address while the thread runs.
        echo = std::thread([this] {
            char c;
            while (::read(peer_fd, &c, 1) == 1) (void)!::write(peer_fd, &c, 1);
        });
    }
    double round_trip_ms() {
        const auto t = clock_type::now();
        char c = 1;
        (void)!::write(client_fd, &c, 1);
        (void)!::read(client_fd, &c, 1);
        return ms_since(t);
    }
    // Shutting down the client end makes the echo thread's read return 0, which ends its loop. The
    // join has to come before peer_fd is closed, or the thread could read from a closed or reused
    // descriptor.
    ~echo_pair() {
        ::shutdown(client_fd, SHUT_RDWR);
        ::close(client_fd);
        echo.join();
        ::close(peer_fd);
        ::close(server_fd);
    }
};

}  // namespace

// main passes its arguments on shifted by one, so argv[0] is the word "listeners", argv[1] the
// rounds and argv[2] the number of bulk senders for part 2.
int listeners_case(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    const int many = argc > 2 ? std::atoi(argv[2]) : 10000;
    // Line buffering makes each result appear as it is printed, also when the output goes to a
    // pipe or a file, where stdout would otherwise be held back in full blocks.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    vyn::test::net_namespace a("lbencha"), b("lbenchb");
    vyn::test::veth_pair link({&a, "10.209.1.1/24", ""}, {&b, "10.209.1.2/24", ""});
    if (!link.ok()) return 1;
    std::unique_ptr<vyn::tdns::discovery_server> server;
    // Port 0 lets the system pick a free port. The real one is read back from local_endpoint() and
    // goes into both addresses: loopback for the advertisers that share namespace a, and the veth
    // address for the listeners in b.
    a.run([&] { server = std::make_unique<vyn::tdns::discovery_server>(asio::ip::tcp::endpoint{asio::ip::address_v4::any(), 0}); });
    const std::string here = "127.0.0.1:" + std::to_string(server->local_endpoint().port());
    const std::string there = "10.209.1.1:" + std::to_string(server->local_endpoint().port());
    Processing::VYN::Config::settings store;

    std::unique_ptr<vyn::common::sender::advertiser> adv;
    a.run([&] { adv = vyn::common::sender::advertiser::create(here.c_str(), nullptr); });
    std::unique_ptr<vyn::common::sender::listener> one;
    b.run([&] { one = vyn::common::sender::listener::create(store, there.c_str()); });
    echo_pair echo(a, b, "10.209.1.1");

    // 1. Add to listed, a change to its event, a round trip; interleaved.
    std::vector<double> add_ms, event_ms, tcp_ms;
    // add_sender gets a plain pointer, so each sender lives in its own allocation: the vector can
    // grow without moving it. They are all kept until the function returns, well past their
    // del_sender.
    std::vector<std::unique_ptr<bench_sender>> senders;
    for (int i = 0; i < rounds; ++i) {
        senders.push_back(std::make_unique<bench_sender>("BENCH (round " + std::to_string(i) + ")"));
        auto& s = *senders.back();
        // The clock starts before entering the namespace, so the switch into a counts towards the
        // add time, and in round 0 so does setting up the connection.
        auto t = clock_type::now();
        a.run([&] { adv->add_sender(&s, true); });  // the connection starts on first use, in a
        if (listed(*one, s.name(), 5s)) add_ms.push_back(ms_since(t));
        one->subscribe(id_of(*one, s.name()).c_str());
        std::this_thread::sleep_for(50ms);  // the subscription reaches the advertiser
        // Drains events already queued, such as any caused by the subscription itself. Otherwise
        // the timed wait below could return at once with an old event and report a time near zero.
        while (one->wait_for_event(0)) {
        }
        t = clock_type::now();
        s.monitor().set_property("tally-on-program", i % 2 ? "true" : "false");
        if (one->wait_for_event(3000)) event_ms.push_back(ms_since(t));
        tcp_ms.push_back(echo.round_trip_ms());
        adv->del_sender(&s);
    }
    std::printf("discovery_bench listeners (figures from a shared, loaded machine)\n");
    summary("add_sender -> listed (other namespace)", add_ms);
    summary("status change -> event (500 ms bursts)", event_ms);
    summary("anchor: TCP round trip, same namespaces", tcp_ms);

    // 2. 10,000 senders listed; the list message parsed, then get_senders.
    std::vector<std::unique_ptr<vyn::common::sender::advertiser>> bulk_advs;
    std::vector<std::unique_ptr<bench_sender>> bulk;
    a.run([&] {
        // The server takes at most 4,096 endpoints a connection.
        for (int c = 0; c < 3; ++c) bulk_advs.push_back(vyn::common::sender::advertiser::create(here.c_str(), nullptr));
    });
    // Senders are dealt out in turn, so 10,000 over three connections gives 3,334, 3,333 and
    // 3,333, each under the limit. Three connections hold at most 12,288; a larger count needs
    // more advertisers here and a matching divisor below.
    a.run([&] {
        for (int i = 0; i < many; ++i) {
            bulk.push_back(std::make_unique<bench_sender>("BULK (" + std::to_string(i) + ")"));
            bulk_advs[size_t(i) % 3]->add_sender(bulk.back().get(), false);
        }
    });
    std::unique_ptr<vynlib_send_listener_context> ctx;
    b.run([&] { ctx.reset(vynlib_send_listener_context::create(there.c_str(), nullptr)); });
    const auto t0 = clock_type::now();
    uint32_t n = 0;
    // Gives up after 60 s and carries on with what has arrived. The printed heading uses n,
    // refreshed by the last get_records, so a partial list shows up in the output.
    while (ms_since(t0) < 60000) {
        ctx->get_records(&n);
        if (n >= uint32_t(many)) break;
        ctx->wait_for_change(100);
    }
    std::string list_text = "<sources>";
    {
        vyn::tdns::source_details d;
        d.set_name("BULK (0)");
        d.set_id(vyn::tdns::unique_id::generate());
        d.set_port(5961);
        d.groups() = {"public"};
        const std::string one_xml = d.to_xml();
        // The same element is repeated, id and name included, so the text has about the size of a
        // real list message without generating 10,000 distinct senders.
        for (int i = 0; i < many; ++i) list_text += one_xml;
        list_text += "</sources>";
    }
    std::vector<double> get_ms, parse_ms;
    for (int r = 0; r < 10; ++r) {
        auto t = clock_type::now();
        // Parsing and fetching alternate within a pass so that load on the machine hits both
        // alike. The parsed list is destroyed at the end of the pass, after both times are taken,
        // so freeing it counts in neither.
        std::vector<std::shared_ptr<vyn::tdns::source_details>> parsed;
        vyn::tdns::source_details::list_from_xml(list_text, parsed);
        parse_ms.push_back(ms_since(t));
        t = clock_type::now();
        ctx->get_records(&n);
        get_ms.push_back(ms_since(t));
    }
    std::printf("%u senders listed:\n", n);
    summary("VYNlib_send_listener_get_senders", get_ms);
    summary("anchor: parsing the server's list message", parse_ms);
    ctx.reset();
    // The advertisers hold pointers into bulk, and bulk is declared later, so it would be
    // destroyed first at the end of the function. Emptying and dropping the advertisers here keeps
    // them from outliving their senders.
    for (auto& x : bulk_advs) x->remove_all();
    bulk_advs.clear();

    // 3. One change fanned out to 100 subscribed listeners, beside one change
    // of another sender that only one listener follows, interleaved.
    bench_sender fan("FAN (out)"), solo("FAN (solo)");
    a.run([&] {
        adv->add_sender(&fan, true);
        adv->add_sender(&solo, true);
    });
    std::vector<std::unique_ptr<vyn::common::sender::listener>> hundred;
    b.run([&] {
        for (int i = 0; i < 100; ++i) hundred.push_back(vyn::common::sender::listener::create(store, there.c_str()));
    });
    // Each listener must have the sender listed before it subscribes, since id_of finds the id in
    // that listener's own snapshot.
    for (auto& l : hundred) {
        listed(*l, fan.name(), 10s);
        l->subscribe(id_of(*l, fan.name()).c_str());
    }
    listed(*one, solo.name(), 10s);
    one->subscribe(id_of(*one, solo.name()).c_str());
    std::this_thread::sleep_for(300ms);
    std::vector<double> fan_ms, single_ms;
    // Half the rounds of part 1 but at least three: 20 gives 10, and 4 gives 3 instead of 2.
    for (int r = 0; r < std::max(rounds / 2, 3); ++r) {
        for (auto& l : hundred)
            while (l->wait_for_event(0)) {
            }
        auto t = clock_type::now();
        // The value flips each round, "false" then "true", so every call after the first is a real
        // change from the one before.
        fan.monitor().set_property("tally-on-preview", r % 2 ? "true" : "false");
        // Waiting on the listeners one after another still measures the slowest. An event that
        // arrived meanwhile is already queued, so its wait returns at once and the total ends with
        // the last arrival.
        for (auto& l : hundred) l->wait_for_event(5000);
        fan_ms.push_back(ms_since(t));
        while (one->wait_for_event(0)) {
        }
        t = clock_type::now();
        solo.monitor().set_property("tally-on-preview", r % 2 ? "true" : "false");
        if (one->wait_for_event(5000)) single_ms.push_back(ms_since(t));
    }
    summary("one change -> last of 100 listeners", fan_ms);
    summary("anchor: one change -> one listener", single_ms);
    // Teardown runs from users to what they use: the advertiser lets go of fan, solo and the part
    // 1 senders while they still exist, then the listeners and the advertiser go, and the server
    // last.
    adv->remove_all();
    hundred.clear();
    one.reset();
    adv.reset();
    server.reset();
    return 0;
}
