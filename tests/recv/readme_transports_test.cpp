// The README's "Choosing a transport" tables, taken from README.md as they
// stand: each row's sender and receiver JSON must give the receive mode the
// row names, and the sentence on what the defaults give between two machines
// must name the transport of the row "the defaults". Rows "on one machine"
// run over loopback in one namespace, the others between two namespaces
// joined by a veth pair.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/first_frames.h"
#include "support/netns.h"
#include "support/readme_section.h"
#include "support/sender_process.h"

namespace {

struct readme_row {
    std::string name, send_json, recv_json, mode;
    bool one_machine = false;
};

std::vector<readme_row> readme_rows() {
    std::vector<readme_row> rows;
    for (const auto& c : vyn::test::readme_lines_matching(
             "Choosing a transport", std::regex(R"(^\| ([^|`]+?) \| `(\{.*?\})` \| `(\{.*?\})` \| `([a-z-]+)` \|$)")))
        rows.push_back({c[0], c[1], c[2], c[3], c[0].rfind("on one machine", 0) == 0});
    return rows;
}

// The receive mode of a transport as the README's prose names it.
std::string mode_named(const std::string& transport) {
    if (transport == "QUIC") return "rudp";
    if (transport == "multi-TCP") return "multi-tcp";
    if (transport == "UDP unicast") return "udp-unicast";
    if (transport == "multicast") return "udp-multicast";
    if (transport == "the TCP connection alone") return "single-tcp";
    return "unknown transport \"" + transport + "\"";
}

void PrintTo(const readme_row& row, std::ostream* out) { *out << row.name; }

std::vector<std::string> sender_args(const std::string& ns, const readme_row& row) {
    return {"netns", "exec", ns, VYN_BINARY_DIR "/tools/vyn_test_sender", "--name",
            "readme " + std::to_string(getpid()), "--frames", "300", "--size", "320x180", "--rate", "30/1",
            "--channels", "2", "--wait", "15000", "--json", row.send_json};
}

TEST(readme_transports, the_tables_name_every_transport) {
    const auto rows = readme_rows();
    std::vector<std::string> receiver_defaults, both_sides, one_machine;
    for (const auto& r : rows)
        (r.one_machine ? one_machine : r.recv_json == "{}" ? receiver_defaults : both_sides).push_back(r.mode);
    EXPECT_EQ(receiver_defaults,
              (std::vector<std::string>{"rudp", "rudp", "multi-tcp", "udp-unicast", "udp-multicast"}));
    EXPECT_EQ(both_sides, (std::vector<std::string>{"single-tcp", "multi-tcp", "udp-unicast", "udp-multicast", "rudp"}));
    EXPECT_EQ(one_machine, (std::vector<std::string>{"single-tcp", "multi-tcp", "udp-unicast", "rudp"}));
}

// The sentence is checked through the row: the row runs between two
// namespaces below, so a sentence and a row that agree are both true.
TEST(readme_transports, the_sentence_on_the_defaults_names_the_row_of_the_defaults) {
    std::string text = vyn::test::readme_section("Choosing a transport");
    for (char& c : text)
        if (c == '\n') c = ' ';
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(between two machines the defaults give ([A-Za-z -]+?)[,.])")))
        << "the section no longer says what the defaults give between two machines";
    const std::string claimed = m[1];
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(switching UDP unicast on at the sender alone still gives ([A-Za-z -]+?)[,.:])")))
        << "the section no longer says what UDP unicast at the sender alone gives";
    const std::string with_unicast = m[1];
    std::string defaults_mode, unicast_mode;
    for (const auto& r : readme_rows()) {
        if (r.one_machine || r.recv_json != "{}") continue;
        if (r.send_json == "{}") defaults_mode = r.mode;
        if (r.send_json == R"({"vyn.unicast.send.enable":true})") unicast_mode = r.mode;
    }
    EXPECT_EQ(mode_named(claimed), defaults_mode) << "the sentence says \"" << claimed << "\"";
    EXPECT_EQ(mode_named(with_unicast), unicast_mode) << "the sentence says \"" << with_unicast << "\"";
}

class readme_transport : public ::testing::TestWithParam<readme_row> {};

TEST_P(readme_transport, gives_the_transport_it_names) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
    if (access(VYN_BINARY_DIR "/tools/vyn_test_sender", X_OK) != 0) GTEST_SKIP() << "vyn_test_sender is not built";
    const readme_row& row = GetParam();
    // A machine of its own has an interface besides loopback: both rows
    // have the veth pair, and "one machine" rows connect over loopback.
    vyn::test::net_namespace snd("rsnd"), rcv("rrcv");
    vyn::test::veth_pair link({&snd, "10.200.74.1/24", ""}, {&rcv, "10.200.74.2/24", ""});
    ASSERT_TRUE(link.ok());
    ASSERT_TRUE(snd.enable_multicast(link.name_a()));
    ASSERT_TRUE(rcv.enable_multicast(link.name_b()));
    const vyn::test::net_namespace* receiver_ns = row.one_machine ? &snd : &rcv;
    const std::string host = row.one_machine ? "127.0.0.1" : "10.200.74.1";
    vyn::test::sender_process sender("ip", sender_args(snd.name(), row));
    const std::string port = sender.value_of("port=", 10000);
    ASSERT_FALSE(port.empty()) << "the sender printed no port";
    // A fresh process per row, as an application: what one receiver leaves
    // behind in the process (its QUIC endpoint, made in the namespace of an
    // earlier row) must not decide the next row.
    const int result = receiver_ns->run_in_child([&] {
        static const std::string name = "readme transports " + std::to_string(getpid());
        const vyn::test::receive_modes m = vyn::test::first_frames(host + ":" + port, row.recv_json, name);
        if (m.video == row.mode && m.audio == row.mode) return 0;
        std::fprintf(stderr, "video came as \"%s\", audio as \"%s\"\n", m.video.c_str(), m.audio.c_str());
        return 1;
    });
    EXPECT_EQ(result, 0) << row.name << " should give " << row.mode;
}

INSTANTIATE_TEST_SUITE_P(each_row, readme_transport, ::testing::ValuesIn(readme_rows()), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

}  // namespace
