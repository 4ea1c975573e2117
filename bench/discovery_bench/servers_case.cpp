// discovery_bench servers [bulk] [rounds]: 1,000 sources announced to our
// discovery server in one namespace, listed by a finder in the other through
// the server, beside the same number registered with the per-host
// source-list service and listed through it. Rounds alternate the two.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/settings/settings.h"
#include "discovery/discovery_server.h"
#include "discovery/finder.h"
#include "tdns/advertiser/advertiser.h"
#include "tdns/client/finder_feed.h"
#include "tdns/server/discovery_server.h"
#include "tests/support/netns.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// One address for four uses that must agree: the veth end in namespace a, the server's endpoint,
// the finder's discovery setting and the extra host for source lists.
const char* const host_a = "10.209.1.1";

// On Linux the steady clock counts from one origin for all processes, so a time taken in the
// forked child can be subtracted from one taken here.
int64_t now_ns() { return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count(); }

// A child in namespace a that announces on command and answers with the
// time its last announcement was made: "tdns N", "list N", "clear".
class announcer {
public:
    // Two pipes make a request and reply channel: down carries commands to the child, up its
    // answers. Each side closes the ends it doesn't use, so that closing the parent's end of down
    // is seen by the child as end of file.
    explicit announcer(const vyn::test::net_namespace& ns) {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(down[1]);
            ::close(up[0]);
            // Comes before serve() because the server, the advertisers and the threads they start
            // must all belong to namespace a.
            if (::setns(ns.fd(), CLONE_NEWNET) != 0) ::_exit(1);
            serve(::fdopen(down[0], "r"), ::fdopen(up[1], "w"));
            ::_exit(0);
        }
        ::close(down[0]);
        ::close(up[1]);
        to_ = ::fdopen(down[1], "w");
        from_ = ::fdopen(up[0], "r");
    }
    // Closing to_ ends the child's read loop; serve() then returns, its locals are destroyed and
    // the child exits, which lets waitpid finish.
    ~announcer() {
        if (to_) std::fclose(to_);
        if (from_) std::fclose(from_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    // The time of the last announcement, on the steady clock shared by both processes.
    int64_t say(const std::string& line) {
        // Every command gets exactly one answer line, so the call blocks until the child has
        // carried it out. Sending a second line without reading the first answer would pair later
        // answers with the wrong commands.
        std::fprintf(to_, "%s\n", line.c_str());
        std::fflush(to_);
        long long t = 0;
        if (std::fscanf(from_, "%lld", &t) != 1) return 0;
        return t;
    }

private:
    static void serve(FILE* in, FILE* out) {
        using namespace vyn;
        // Binding needs this address to exist, so the veth pair has to be up before the announcer
        // is constructed.
        const asio::ip::tcp::endpoint at(asio::ip::make_address(host_a), tdns::discovery_server::default_port);
        tdns::discovery_server server(at);
        std::unique_ptr<tdns::source_advertiser> adv;
        auto per_host = reference::mdns::discovery_server::get();
        std::vector<int32_t> registered;
        char line[256];
        while (std::fgets(line, sizeof line, in)) {
            const std::string l(line);
            int64_t last = 0;
            if (l.rfind("tdns ", 0) == 0) {
                // The advertiser outlives the command and keeps its sources announced until
                // "clear" or the next "tdns" replaces it.
                adv = std::make_unique<tdns::source_advertiser>(at);
                const int n = std::stoi(l.substr(5));
                for (int i = 0; i < n; ++i) {
                    tdns::source_details d;
                    d.set_name("HOST (tdns " + std::to_string(i) + ")");
                    d.set_port(uint16_t(20000 + i));
                    d.groups() = {"public"};
                    adv->add(d);
                    // Overwritten on each pass, so what goes back is the time just after the final
                    // source was added. The time spent adding the earlier ones is left out of the
                    // result.
                    last = now_ns();
                }
            } else if (l.rfind("list ", 0) == 0) {
                const int n = std::stoi(l.substr(5));
                for (int i = 0; i < n; ++i) {
                    registered.push_back(per_host->register_source("HOST (list " + std::to_string(i) + ")",
                                                                   uint16_t(30000 + i), {"public"}, false, false));
                    last = now_ns();
                }
            } else {
                // Any other line counts as "clear". Resetting the advertiser ends its
                // announcements together, while the per-host registrations are undone by id; the
                // ids are then forgotten so that the next clear doesn't release them twice. The
                // answer is 0, which callers ignore.
                adv.reset();
                for (int32_t id : registered) per_host->unregister_source(id);
                registered.clear();
                std::this_thread::sleep_for(300ms);  // the lists empty before the next round
            }
            std::fprintf(out, "%lld\n", static_cast<long long>(last));
            std::fflush(out);
        }
    }

    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

size_t listed(vyn::reference::mdns::finder& f, const std::string& prefix) {
    size_t n = 0;
    for (const auto& r : f.get_sources()) n += r.name.rfind(prefix, 0) == 0;
    return n;
}

// Milliseconds from the last announcement until all bulk are listed (-1: not within 20 s).
double listing_ms(vyn::reference::mdns::finder& f, announcer& a, const std::string& command, const std::string& prefix,
                  int bulk) {
    // say() returns once everything is announced, so polling starts after the time it is measured
    // from. If last is 5,000,000,000 ns and the full count is seen at 5,012,500,000 ns, the result
    // is 12.5 ms.
    const int64_t last = a.say(command + " " + std::to_string(bulk));
    const auto end = steady_clock::now() + 20s;
    while (steady_clock::now() < end) {
        if (listed(f, prefix) >= size_t(bulk)) return double(now_ns() - last) / 1e6;
        f.wait_for_change(5);
    }
    return -1;
}

void summary(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("  %-44s median %8.1f ms   worst %8.1f ms   (%zu rounds)\n", what, v.empty() ? 0 : v[v.size() / 2],
                v.empty() ? 0 : v.back(), v.size());
}

}  // namespace

int servers_case(int argc, char** argv) {
    const int bulk = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    vyn::test::net_namespace a("benchsa"), b("benchsb");
    vyn::test::veth_pair link({&a, std::string(host_a) + "/24", ""}, {&b, "10.209.1.2/24", ""});
    if (!link.ok()) return 1;
    // Forked after the link is up and before the worker thread starts. The finder feed is
    // installed afterwards, so it exists in this process and not in the child.
    announcer announce(a);
    vyn::tdns::install_finder_feed();
    std::vector<double> ours, anchor;
    std::thread in_b = b.start_thread([&] {
        using vyn::reference::mdns::finder;
        auto through_server = Processing::VYN::Config::settings::from_json(
            (std::string(R"({"vyn":{"networks":{"discovery":")") + host_a + "\"}}}").c_str());
        vyn::reference::mdns::finder_options server_options;
        server_options.include_local = server_options.include_remote = true;
        vyn::reference::mdns::finder_options list_options;
        list_options.use_source_lists = true;
        list_options.extra_hosts = host_a;
        for (int r = 0; r < rounds; ++r) {
            {
                // A new finder per half starts with no sources from the previous one, and the
                // differing name prefixes keep the two kinds of source apart in the count.
                finder f(*through_server, server_options);
                std::this_thread::sleep_for(300ms);  // its query connection is up
                ours.push_back(listing_ms(f, announce, "tdns", "HOST (tdns ", bulk));
                // Blocks through the child's 300 ms pause as well, so the other half starts after
                // the withdrawals have had time to spread.
                announce.say("clear");
            }
            {
                finder f(Processing::VYN::Config::settings::global(), list_options);
                std::this_thread::sleep_for(300ms);
                anchor.push_back(listing_ms(f, announce, "list", "HOST (list ", bulk));
                announce.say("clear");
            }
        }
    });
    // Both sample vectors are filled by the worker without a lock, so they may be read only after
    // this join.
    in_b.join();
    std::printf("discovery_bench servers (figures from a shared, loaded machine)\n");
    std::printf("%d sources announced in one namespace, last announcement to all listed in the other:\n", bulk);
    summary("ours (advertiser -> our server -> finder)", ours);
    summary("anchor (per-host source list -> finder)", anchor);
    return 0;
}
