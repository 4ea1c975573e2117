// The README's "Ports" table, taken from README.md as it stands: while a
// sender and a receiver in two namespaces stream over each transport, every
// TCP port listened on and every UDP port bound in either namespace must
// fall in a row of the table for that protocol and side, and every row but
// the discovery server's must be seen on its side in one of the runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/first_frames.h"
#include "support/netns.h"
#include "support/readme_section.h"
#include "support/sender_process.h"

namespace {

// A row's ports: "N", "N-M", or "N and up", of which a run takes the first few.
constexpr unsigned counted_up = 100;

struct port_row {
    unsigned low = 0, high = 0;
    std::string protocol;  // "tcp" or "udp"
    std::string who;       // the "who listens" column
    bool sender_side() const { return who.find("sender") != std::string::npos; }
    bool receiver_side() const { return who.find("receiv") != std::string::npos; }
    // Multicast's ports are drawn from nearly every port there is: its row
    // covers only the run that sends multicast, or it would cover all.
    bool multicast() const { return who.rfind("multicast:", 0) == 0; }
    std::string text() const { return protocol + " " + std::to_string(low) + "-" + std::to_string(high); }
};

std::vector<port_row> port_rows() {
    std::vector<port_row> rows;
    for (const auto& c : vyn::test::readme_lines_matching(
             "Ports", std::regex(R"(^\| ([0-9]+)(-[0-9]+| and up)? \| (TCP|UDP)[^|]*\| ([^|]+) \|)"))) {
        port_row r;
        r.low = unsigned(std::stoul(c[0]));
        const std::string& tail = c[1];
        r.high = tail.empty() ? r.low : tail[0] == '-' ? unsigned(std::stoul(tail.substr(1))) : r.low + counted_up - 1;
        r.protocol = c[2] == "TCP" ? "tcp" : "udp";
        r.who = c[3];
        rows.push_back(r);
    }
    return rows;
}

struct open_port {
    std::string protocol;
    unsigned port = 0;
};

// The ports the system picks for a socket that binds none itself: the
// sending ends, which the table leaves out.
bool system_picked(unsigned port) {
    static const auto range = [] {
        std::pair<unsigned, unsigned> r{32768, 60999};
        if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
            if (std::fscanf(f, "%u %u", &r.first, &r.second) != 2) r = {32768, 60999};
            std::fclose(f);
        }
        return r;
    }();
    return port >= range.first && port <= range.second;
}

// TCP ports listened on and UDP ports bound without a peer, in a namespace.
std::vector<open_port> open_ports(const vyn::test::net_namespace& ns) {
    std::string out;
    if (!ns.exec("ss -Hntul", &out)) return {};
    std::istringstream lines(out);
    std::vector<open_port> ports;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string protocol, state, receive_queue, send_queue, local;
        if (!(fields >> protocol >> state >> receive_queue >> send_queue >> local)) continue;
        const std::size_t colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        ports.push_back({protocol, unsigned(std::stoul(local.substr(colon + 1)))});
    }
    return ports;
}

struct transport_case {
    const char* name;
    const char* send_json;
    const char* mode;
    bool multicast = false;
};

const transport_case cases[] = {
    {"quic", "{}", "rudp"},
    {"multi_tcp", R"({"vyn.rudp.send.enable":false})", "multi-tcp"},
    {"udp_unicast", R"({"vyn.rudp.send.enable":false,"vyn.tcp.send.enable":false,"vyn.unicast.send.enable":true})",
     "udp-unicast"},
    {"multicast", R"({"vyn.multicast.send.enable":true})", "udp-multicast", true},
};

TEST(readme_ports, the_table_lists_every_port_the_transports_open) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
    if (access(VYN_BINARY_DIR "/tools/vyn_test_sender", X_OK) != 0) GTEST_SKIP() << "vyn_test_sender is not built";
    const std::vector<port_row> rows = port_rows();
    ASSERT_GE(rows.size(), 8u) << "the README's ports table was not found";
    std::set<std::string> seen;  // rows met on their side: "sender <row>" or "receiver <row>"
    for (const transport_case& c : cases) {
        SCOPED_TRACE(c.name);
        vyn::test::net_namespace snd("psnd"), rcv("prcv");
        vyn::test::veth_pair link({&snd, "10.200.173.1/24", ""}, {&rcv, "10.200.173.2/24", ""});
        ASSERT_TRUE(link.ok());
        ASSERT_TRUE(snd.enable_multicast(link.name_a()));
        ASSERT_TRUE(rcv.enable_multicast(link.name_b()));
        vyn::test::sender_process sender(
            "ip", {"netns", "exec", snd.name(), VYN_BINARY_DIR "/tools/vyn_test_sender", "--name",
                   "ports " + std::to_string(getpid()), "--frames", "300", "--size", "320x180", "--rate", "30/1",
                   "--wait", "15000", "--json", c.send_json});
        const std::string port = sender.value_of("port=", 10000);
        ASSERT_FALSE(port.empty()) << "the sender printed no port";
        // The receiver's process reports what it found on a pipe: one line
        // per port that no row covers, then the rows it met.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const int result = rcv.run_in_child([&] {
            close(fds[0]);
            std::string report;
            const std::string name = "readme ports " + std::to_string(getpid());
            const auto m = vyn::test::first_frames("10.200.173.1:" + port, "{}", name, [&] {
                const struct {
                    const vyn::test::net_namespace* ns;
                    bool sender;
                } sides[] = {{&snd, true}, {&rcv, false}};
                for (const auto& side : sides)
                    for (const open_port& p : open_ports(*side.ns)) {
                        bool covered = system_picked(p.port);
                        for (const port_row& r : rows) {
                            if (r.protocol != p.protocol || p.port < r.low || p.port > r.high) continue;
                            if (r.multicast() && !c.multicast) continue;
                            if (!(side.sender ? r.sender_side() : r.receiver_side())) continue;
                            covered = true;
                            report += std::string("seen ") + (side.sender ? "sender " : "receiver ") + r.text() + "\n";
                        }
                        if (!covered)
                            report += std::string("missing ") + (side.sender ? "sender " : "receiver ") + p.protocol +
                                      " " + std::to_string(p.port) + "\n";
                    }
            });
            if (m.video != c.mode || m.audio != c.mode)
                report += "mode video \"" + m.video + "\" audio \"" + m.audio + "\"\n";
            (void)!write(fds[1], report.data(), report.size());
            close(fds[1]);
            return 0;
        });
        close(fds[1]);
        std::string report;
        char buffer[512];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, std::size_t(n));
        close(fds[0]);
        ASSERT_EQ(result, 0);
        std::istringstream lines(report);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("seen ", 0) == 0) seen.insert(line.substr(5));
            else if (line.rfind("missing ", 0) == 0) ADD_FAILURE() << line << ": the README's ports table does not list it";
            else ADD_FAILURE() << line << ": the transport did not come as it should";
        }
    }
    for (const port_row& r : rows) {
        if (r.low == 5959) continue;  // a discovery server's, which these runs do not start
        const bool met = (r.sender_side() && seen.count("sender " + r.text())) ||
                         (r.receiver_side() && seen.count("receiver " + r.text()));
        EXPECT_TRUE(met) << r.text() << " (" << r.who << ") was not seen in any run";
    }
}

}  // namespace
