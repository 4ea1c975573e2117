// Finders across network namespaces: a sender registered in one host is
// listed by a finder in another, with its long name whole, its groups and
// flags; group filter and locality; two sending processes on one host and
// the source list of the one holding port 5960; a link that goes and comes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "core/settings/settings.h"
#include "discovery/discovery_server.h"
#include "discovery/finder.h"
#include "discovery/sender_discovery.h"
#include "discovery/service_registration.h"
#include "platform/dnssd/dns_wire.h"
#include "platform/dnssd/mdns_sockets.h"
#include "tests/support/netns.h"
#include "tests/support/ns_child.h"

using namespace vyn::reference::mdns;
using namespace std::chrono_literals;
using Processing::VYN::Config::settings;

namespace {

// Waits (on the finder's change signal) until the snapshot satisfies ready.
bool wait_until(finder& f, const std::function<bool(const std::vector<source_record>&)>& ready,
                std::chrono::milliseconds limit = 5000ms) {
    // A steady clock keeps the limit right when the system time is set during the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The snapshot is checked before any waiting, so a state already reached succeeds even
        // when its change signal was taken earlier, and a limit of 0 still gets one look.
        if (ready(f.get_sources())) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Each wait is cut to 250 ms, after which the list is read again with or without a signal.
        // With 5000 ms and no signal at all that makes about 20 looks.
        f.wait_for_change(std::min<int64_t>(left.count(), 250));
    }
}

// The result points into the given list, or is null when no name matches exactly. Called on a
// temporary snapshot it is good only until the end of that full expression, so keep the list in a
// variable to use the record longer.
const source_record* named(const std::vector<source_record>& list, const std::string& name) {
    for (const auto& r : list)
        if (r.name == name) return &r;
    return nullptr;
}

// Serves the failure messages, where it is given a fresh snapshot that may already differ from the
// one that failed.
std::string listing(const std::vector<source_record>& list) {
    std::string s;
    for (const auto& r : list) s += r.name + "=" + r.address + " [" + r.full_name + "]; ";
    return s;
}

// User plus system time of all threads of this process, the finder's own included; senders in
// child processes are not counted. The microsecond parts are summed before dividing: 1 s 250000 us
// and 0 s 500000 us give 1.75.
double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The child keeps the returned holder, and with it the registration, until it is told to finish or
// is destroyed.
vyn::test::ns_child::holder registration(const std::string& name, uint16_t port, const std::string& groups,
                                         bool routing = false) {
    return std::make_shared<service_registration>(name, "_vyn._tcp", port, 5960, groups, routing);
}

class FinderNetns : public ::testing::Test {
protected:
    // A skip or a fatal failure here keeps the test body from running, so the bodies can rely on a
    // working link.
    void SetUp() override {
        if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root to make network namespaces";
        make_link();
        ASSERT_TRUE(link->ok());
    }
    void make_link() {
        // The old pair has to go first. Assignment alone would build the new pair, with the same
        // addresses in the same namespaces, while the old one still existed.
        link.reset();
        link = std::make_unique<vyn::test::veth_pair>(vyn::test::veth_end{&a, "10.202.1.1/24", ""},
                                                      vyn::test::veth_end{&b, "10.202.1.2/24", ""});
    }
    vyn::test::net_namespace a{"finda"}, b{"findb"};
    // Declared after the namespaces, so it is destroyed before them; its ends hold pointers to
    // both.
    std::unique_ptr<vyn::test::veth_pair> link;
};

// A host of another make that announces one service and answers with every
// address it holds, as such hosts do; the datagram goes out of `from`.
class announcing_host {
public:
    // Must be built inside the namespace it is to speak from. A socket stays in the namespace
    // where it was created, so announce may later be called from code running in another one.
    explicit announcing_host(const std::string& from) {
        socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Multicast DNS messages go out with an IP TTL of 255. Address reuse has to be set before
        // the bind below to let port 5353 be shared.
        const int on = 1, ttl = 255;
        ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        in_addr out{};
        ::inet_pton(AF_INET, from.c_str(), &out);
        ::setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
        sockaddr_in own{};
        own.sin_family = AF_INET;
        // Responses have to come from port 5353, since multicast DNS receivers ignore those from
        // other source ports.
        own.sin_port = htons(5353);
        ::bind(socket_, reinterpret_cast<const sockaddr*>(&own), sizeof own);
    }
    ~announcing_host() { ::close(socket_); }

    // Sends one unsolicited response with the pointer, service and text records and one address
    // record for each given address. False means a name or address did not parse, a record was not
    // accepted by the writer, or the datagram was not sent whole.
    bool announce(const std::string& instance, uint16_t port, const std::vector<std::string>& addresses) const {
        using namespace vyn::dnssd;
        dns_name service, host;
        if (!dns_name::from_text("_vyn._tcp.local.", service) || !dns_name::from_text("other-make.local.", host))
            return false;
        const dns_name full = service.with_prefix(instance);
        std::vector<dns_record> records(3);
        // The pointer and text records live 75 minutes and the records tied to the host 2 minutes,
        // the usual multicast DNS lifetimes.
        records[0].name = service, records[0].type = type_ptr, records[0].target = full, records[0].ttl = 4500;
        records[1].name = full, records[1].type = type_srv, records[1].target = host, records[1].port = port;
        records[1].ttl = 120;
        records[2].name = full, records[2].type = type_txt, records[2].ttl = 4500;
        // A text record entry begins with its length: 0x0d is 13, the size of groups=public, which
        // makes 14 bytes in all. The escape ends before the g because g is no hexadecimal digit; a
        // key starting with a to f would be swallowed by it.
        records[2].txt = std::string("\x0dgroups=public", 14);
        for (const auto& text : addresses) {
            dns_record a;
            a.name = host, a.type = type_a, a.ttl = 120;
            if (::inet_pton(AF_INET, text.c_str(), &a.ipv4) != 1) return false;
            records.push_back(a);
        }
        message_writer w(flags_response);
        for (const auto& r : records)
            if (!w.add_answer(r)) return false;
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(5353);
        // The group constant is in host byte order, hence the conversion.
        group.sin_addr.s_addr = htonl(mdns_group);
        return ::sendto(socket_, w.bytes().data(), w.size(), 0, reinterpret_cast<const sockaddr*>(&group),
                        sizeof group) == static_cast<ssize_t>(w.size());
    }

private:
    int socket_ = -1;
};

// With the filter on and no groups named, only senders in the public group are listed. A default
// finder_options, as some tests use, lists every group.
finder_options find_options() {
    finder_options o;
    o.group_filter = true;
    return o;
}

}  // namespace

TEST_F(FinderNetns, SenderOfAnotherHostIsListedWholeAndLeavesWhenWithdrawn) {
    const std::string long_name = "Studio B camera with a name of sixty-four bytes or more, see (1)";
    // A DNS label holds at most 63 bytes, so this name cannot serve as the instance label as it
    // stands. The label comes from instance_for, checked through full_name below, yet the finder
    // must still report the whole name.
    ASSERT_GE(long_name.size(), 64u);
    vyn::test::ns_child sender(a, [&] { return registration(long_name, 6001, "public,news", true); });
    ASSERT_TRUE(sender.ok());
    b.run([&] {
        finder f(settings::global(), find_options());
        ASSERT_TRUE(wait_until(f, [&](const auto& l) { return named(l, long_name) != nullptr; }))
            << listing(f.get_sources());
        const auto list = f.get_sources();
        const source_record* r = named(list, long_name);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->address, "10.202.1.1:6001");
        EXPECT_EQ(r->url, r->address);
        EXPECT_EQ(r->port, 6001);
        EXPECT_EQ(r->groups, (std::vector<std::string>{"public", "news"}));
        EXPECT_TRUE(r->routing);
        EXPECT_FALSE(r->routing_server);
        EXPECT_EQ(r->type, "_vyn._tcp.");
        EXPECT_EQ(r->full_name, service_registration::instance_for(long_name) + "._vyn._tcp.local.");
        source_record found;
        // The lookup by name ignores case, unlike the exact comparison in named.
        EXPECT_TRUE(f.find_source("STUDIO B camera with a name of sixty-four bytes or more, SEE (1)", found));
        EXPECT_EQ(found.address, r->address);

        // Takes any change still pending, so that the wait after the sender ends is not satisfied
        // by an old one.
        f.wait_for_change(0);
        sender.finish();
        EXPECT_TRUE(f.wait_for_change(3000));
        EXPECT_TRUE(wait_until(f, [&](const auto& l) { return named(l, long_name) == nullptr; }, 3000ms))
            << listing(f.get_sources());
    });
}

TEST_F(FinderNetns, GroupFilterAndLocalityDecideWhatIsListed) {
    vyn::test::ns_child sender(a, [&] {
        // One holder carries both registrations, so they end together with the child.
        auto both = std::make_shared<std::vector<vyn::test::ns_child::holder>>();
        both->push_back(registration("studio only", 6101, "studio"));
        both->push_back(registration("public one", 6102, ""));
        return both;
    });
    ASSERT_TRUE(sender.ok());
    b.run([&] {
        // Registered in the finders' own namespace, so this one counts as local. Of the three
        // senders the unfiltered finder lists all, the public one leaves out "studio only", and
        // the one without local sources keeps just "public one".
        service_registration own("here", "_vyn._tcp", 6103, 0, "public", false);
        finder_options receiver;  // every group, local and remote
        finder listing_all(settings::global(), receiver);
        finder public_only(settings::global(), find_options());
        finder_options remote_only = find_options();
        remote_only.include_local = false;
        finder others(settings::global(), remote_only);
        EXPECT_TRUE(wait_until(listing_all, [](const auto& l) { return l.size() == 3; })) << listing(listing_all.get_sources());
        EXPECT_TRUE(wait_until(public_only, [](const auto& l) {
            return l.size() == 2 && named(l, "public one") && named(l, "here");
        })) << listing(public_only.get_sources());
        EXPECT_TRUE(wait_until(others, [](const auto& l) { return l.size() == 1 && named(l, "public one"); }))
            << listing(others.get_sources());
        EXPECT_EQ(named(listing_all.get_sources(), "public one")->groups, std::vector<std::string>{"public"});
    });
}

TEST_F(FinderNetns, SourceListOfTheProcessHoldingTheServiceListsBothSendersAndSurvivesItsExit) {
    auto sender = [](const std::string& name, uint16_t port) {
        // Captures copies, because the parameters are gone by the time the child calls the inner
        // function.
        return [name, port] {
            struct held {
                std::shared_ptr<discovery_server> server = discovery_server::get();
                std::unique_ptr<service_registration> dnssd;
                int32_t id = -1;
                // The source is taken off the list before the members go, in reverse order: first
                // the DNS-SD registration, then the server reference, which this call still needs.
                ~held() { server->unregister_source(id); }
            };
            auto h = std::make_shared<held>();
            h->dnssd = std::make_unique<service_registration>(name, "_vyn._tcp", port, h->server->port(), "public", false);
            h->id = h->server->register_source(name, port, {"public"}, false, false);
            // The cast drops only the type. The shared pointer still destroys a held, so its
            // destructor runs when the child lets go.
            return std::static_pointer_cast<void>(h);
        };
    };
    // Started before the second so that it gets the port first, and held by pointer so that it can
    // be ended halfway through the test.
    auto first = std::make_unique<vyn::test::ns_child>(a, sender("one", 6201));
    vyn::test::ns_child second(a, sender("two", 6202));
    ASSERT_TRUE(first->ok() && second.ok());
    b.run([&] {
        // Names the host whose source list the finder is to ask, as DNS-SD is switched off below
        // and cannot lead it there.
        auto store = settings::from_json(R"({"vyn.networks.ips":"10.202.1.1"})");
        finder_options lists_only = find_options();
        lists_only.use_source_lists = true;
        lists_only.include_local = lists_only.include_remote = false;  // the source lists alone
        finder f(*store, lists_only);
        auto both = [](const auto& l) {
            const source_record* one = named(l, "one");
            const source_record* two = named(l, "two");
            // Entries from a source list have a full name without the ".local." that DNS-SD ones
            // end in, which shows where this one came from.
            return l.size() == 2 && one && two && one->address == "10.202.1.1:6201" &&
                   two->address == "10.202.1.1:6202" && one->full_name == "one._vyn._tcp";
        };
        EXPECT_TRUE(wait_until(f, both)) << listing(f.get_sources());
        // The holder of the port goes; the other process takes the port over
        // and the host is listed again, now with its one sender.
        first.reset();
        // The limit is 15 s rather than the default 5 s, since the other process must first take
        // over the port and the finder then reach it.
        EXPECT_TRUE(wait_until(f, [](const auto& l) { return l.size() == 1 && named(l, "two"); }, 15000ms))
            << listing(f.get_sources());
    });
}

TEST_F(FinderNetns, LinkRemovedAndMadeAgainIsFoundAgainWithoutSpinning) {
    vyn::test::ns_child sender(a, [&] { return registration("steady", 6301, "public"); });
    ASSERT_TRUE(sender.ok());
    b.run([&] {
        finder f(settings::global(), find_options());
        ASSERT_TRUE(wait_until(f, [](const auto& l) { return named(l, "steady"); }));
        // Read before the link goes, so the work of noticing the loss is counted as well.
        const double before = cpu_seconds();
        link.reset();
        // The sender is still running but can no longer be heard, so the list has to empty because
        // of the lost link and not because of a withdrawal.
        EXPECT_TRUE(wait_until(f, [](const auto& l) { return l.empty(); }));
        std::this_thread::sleep_for(1500ms);
        // A single thread looping through the 1.5 s pause would use about 1.5 s of processor time,
        // three times what is allowed.
        EXPECT_LT(cpu_seconds() - before, 0.5) << "spun while the link was gone";
        // The addresses are the same but the interfaces are new, so the finder has to start
        // listening on the new one by itself.
        make_link();
        ASSERT_TRUE(link->ok());
        EXPECT_TRUE(wait_until(f, [](const auto& l) { return named(l, "steady"); }, 6000ms));
    });
}

TEST_F(FinderNetns, SenderWhoseAddressChangesIsListedAtItsNewAddress) {
    vyn::test::ns_child sender(a, [&] { return registration("moving", 6401, "public"); });
    ASSERT_TRUE(sender.ok());
    b.run([&] {
        finder f(settings::global(), find_options());
        ASSERT_TRUE(wait_until(f, [](const auto& l) { return named(l, "moving"); }));
        EXPECT_EQ(named(f.get_sources(), "moving")->address, "10.202.1.1:6401");
        std::this_thread::sleep_for(1100ms);  // what peers heard must be over a second old to be flushed
        // The second address takes over when the first goes (not so by default).
        ASSERT_TRUE(a.exec("sysctl -qw net.ipv4.conf." + link->name_a() + ".promote_secondaries=1"));
        // The new address is added while the old one is still there and so becomes a secondary of
        // the same subnet. Without the promotion set above, deleting the first would take the
        // second with it.
        ASSERT_TRUE(a.exec("ip addr add 10.202.1.9/24 dev " + link->name_a() + " && ip addr del 10.202.1.1/24 dev " +
                           link->name_a()));
        EXPECT_TRUE(wait_until(f, [](const auto& l) {
            const source_record* r = named(l, "moving");
            return r && r->address == "10.202.1.9:6401";
        }, 6000ms)) << listing(f.get_sources());
    });
}

TEST_F(FinderNetns, SenderCallsMakeItFoundThroughDnssdAndTheSourceList) {
    vyn::test::ns_child sender(a, [] {
        struct announced {
            int32_t id;
            // Only its address matters: it ties the withdrawal to the announcement, so the object
            // must stay where it is in between.
            int key = 0;
            announced() {
                id = register_sender_source("through the calls", 6501, {"public"}, false);
                announce_sender(&key, "through the calls", 6501, sender_source_list_port(), "", false);
            }
            // Undoes the two steps of the constructor in reverse order.
            ~announced() {
                withdraw_sender(&key);
                unregister_sender_source(id);
            }
        };
        return std::static_pointer_cast<void>(std::make_shared<announced>());
    });
    ASSERT_TRUE(sender.ok());
    b.run([&] {
        finder by_dnssd(settings::global(), find_options());
        finder_options lists_only = find_options();
        lists_only.use_source_lists = true;
        // Gives the host to ask through the options, where the earlier source list test uses the
        // settings store.
        lists_only.extra_hosts = "10.202.1.1";
        lists_only.include_local = lists_only.include_remote = false;
        finder by_list(settings::global(), lists_only);
        // One condition serves both finders, so the two ways of discovery must give the same
        // address and port.
        auto listed = [](const auto& l) {
            const source_record* r = named(l, "through the calls");
            return r && r->address == "10.202.1.1:6501";
        };
        EXPECT_TRUE(wait_until(by_dnssd, listed)) << listing(by_dnssd.get_sources());
        EXPECT_TRUE(wait_until(by_list, listed)) << listing(by_list.get_sources());
        sender.finish();
        // Ending the child must clear the sender from both ways of discovery, each checked by its
        // own finder.
        EXPECT_TRUE(wait_until(by_dnssd, [](const auto& l) { return l.empty(); })) << listing(by_dnssd.get_sources());
        EXPECT_TRUE(wait_until(by_list, [](const auto& l) { return l.empty(); })) << listing(by_list.get_sources());
    });
}

TEST_F(FinderNetns, RoutableAddressBeatsALinkLocalOneHeardBefore) {
    // Declared outside both runs: it is made in a, where its socket stays, and used from b.
    std::unique_ptr<announcing_host> host;
    ASSERT_TRUE(a.run([&] { host = std::make_unique<announcing_host>("10.202.1.1"); }));
    b.run([&] {
        finder f(settings::global(), finder_options{});
        auto at = [&](const std::string& address) {
            // The address is captured by value, since the returned predicate outlives the
            // argument.
            return [address](const auto& l) {
                const source_record* r = named(l, "two addresses");
                return r && r->address == address;
            };
        };
        // The link-local address alone first, so it is the oldest one known.
        bool listed = false;
        // A datagram sent before the finder listens is lost, so the announcement is repeated, up
        // to 20 times with 250 ms between, about 5 s in all.
        for (int i = 0; i < 20 && !listed; ++i) {
            ASSERT_TRUE(host->announce("two addresses", 6601, {"169.254.7.1"}));
            listed = wait_until(f, at("169.254.7.1:6601"), 250ms);
        }
        ASSERT_TRUE(listed) << listing(f.get_sources());
        // Then both, as the host answers once its routable address is up.
        listed = false;
        for (int i = 0; i < 20 && !listed; ++i) {
            ASSERT_TRUE(host->announce("two addresses", 6601, {"169.254.7.1", "10.202.1.1"}));
            listed = wait_until(f, at("10.202.1.1:6601"), 250ms);
        }
        EXPECT_TRUE(listed) << listing(f.get_sources());
        // Hearing the link-local address again changes nothing.
        ASSERT_TRUE(host->announce("two addresses", 6601, {"169.254.7.1"}));
        // Waiting for a condition would not do here: it already holds and would succeed before the
        // datagram was handled. The fixed pause gives the finder time to act on it first.
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(at("10.202.1.1:6601")(f.get_sources())) << listing(f.get_sources());
    });
}
