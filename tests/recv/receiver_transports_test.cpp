// A receiver offers UDP unicast and multi-TCP beside its TCP connection and
// takes messages on the ports it announced.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <regex>
#include <thread>

#include "core/messages/stream_buffer.h"
#include "recv/receiver/receiver_context.h"
#include "recv/receiver/receiver_wrapper.h"
#include "support/raw_sender_peer.h"
#include "transport/scramble/stream_scrambler.h"
#include "loopback_udp.h"
#include "support/private_network.h"

// Senders announce themselves and receivers browse: this program stays off the real network.
[[maybe_unused]] static const bool in_private_network = vyn::test::use_private_network();

using namespace vyn::reference;
using namespace vyn::reference::recv;
using vyn::test::raw_sender_peer;
using namespace std::chrono_literals;

namespace {

// The name is static because o.receiver_name is a bare pointer into it, and the pid in it keeps
// test processes that run side by side apart. source is a local and url may be bound to a
// temporary, so the pointers in source hold only while the constructor runs. A null json leaves
// the receiver on its defaults.
std::unique_ptr<receiver_wrapper> make_receiver(const std::string& url, const char* json) {
    static const std::string name = "transports test " + std::to_string(getpid());
    wrapper_options o;
    o.receiver_name = name.c_str();
    o.color_format = 0;
    o.color_format_alpha = 0;
    o.json = json;
    VYNlib_source_t source;
    source.name = "PEER (test)";
    source.url = url.c_str();
    return std::make_unique<receiver_wrapper>(&source, o);
}

// Waits for the first message whose text starts with the tag. rfind at position 0 is a prefix
// test, and the space that ends the prefix keeps a longer tag name from matching. If wait_for
// gives up, the result is an empty string.
std::string announcement(raw_sender_peer& peer) {
    std::string found;
    peer.wait_for([&](const auto& all) {
        for (const auto& m : all)
            if (m.text().rfind("<vyn_enabled_streams ", 0) == 0) {
                found = m.text();
                return true;
            }
        return false;
    });
    return found;
}

// The space put before the name stops a match inside a longer attribute name. Only digits are
// accepted, so video_tcp_port_v1="5961" gives "5961". A missing or non-numeric attribute gives "",
// on which std::stoul or std::stoi in the tests would throw.
std::string attribute(const std::string& text, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(" " + name + "=\"([0-9]+)\""))) return "";
    return m[1];
}

// Builds the message as a sender would: the text goes in with its closing zero, so the 17
// characters of <app over="udp"/> make an 18-byte payload. Scrambling works on the message itself
// and so has to come before gather, and the pieces are copied out before release gives the message
// up.
std::vector<std::uint8_t> scrambled_metadata(const std::string& text) {
    stream_buffer* m = stream_buffer::make(message_metadata, 1, 8, std::uint32_t(text.size() + 1), 0);
    std::memset(m->type_header(), 0, 8);
    m->set_payload_size(text.size() + 1);
    std::memcpy(m->segment_data(0), text.c_str(), text.size() + 1);
    vyn::transport::scramble_message(*m);
    std::vector<gather_piece> pieces;
    m->gather({}, pieces);
    std::vector<std::uint8_t> out;
    for (auto& p : pieces) out.insert(out.end(), (const std::uint8_t*)p.data, (const std::uint8_t*)p.data + p.size);
    m->release();
    return out;
}

// Polls in steps of 100 ms until metadata comes, which is the return value 3; any other result is
// passed over. The text belongs to the caller, so it is copied and then deleted. A timeout gives
// "".
std::string capture_text(receiver_wrapper& r, int timeout_ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        VYNlib_metadata_frame_t m;
        if (r.capture_v3(nullptr, nullptr, &m, 100) == 3) {
            std::string t(m.data);
            delete[] m.data;
            return t;
        }
    }
    return "";
}

// True once nothing listens on the loopback TCP port any more.
bool closes(int port, int timeout_ms = 3000) {
    // The loop probes at least once, with a fresh socket each time. Just a refused connection
    // counts as closed; a connection that succeeds is dropped at once and tried again 20 ms later.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(std::uint16_t(port));
        // errno is read before close, which could overwrite it.
        const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == ECONNREFUSED;
        ::close(fd);
        if (refused) return true;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

}  // namespace

TEST(receiver_transports, a_local_sender_is_offered_only_the_connection_by_default) {
    raw_sender_peer peer;
    auto r = make_receiver(peer.url(), nullptr);
    ASSERT_TRUE(peer.accept());
    const std::string text = announcement(peer);
    // An empty announcement would pass the next check without proving anything, so it has to fail
    // here.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find("_port_v"), std::string::npos) << text;
}

TEST(receiver_transports, udp_unicast_and_multi_tcp_are_announced_and_the_udp_port_delivers) {
    raw_sender_peer peer;
    // Loopback use is switched on per transport. Unicast and QUIC each announce a port and an id
    // for video and for audio, multi-TCP just a port, which makes the ten attributes below.
    auto r = make_receiver(peer.url(), R"({"vyn.unicast.recv.loopback":true,"vyn.tcp.recv.loopback":true,"vyn.rudp.recv.loopback":true})");
    ASSERT_TRUE(peer.accept());
    const std::string text = announcement(peer);
    for (const char* name : {"video_unicast_port_v2", "video_unicast_id_v2", "video_tcp_port_v1",
                             "video_quic_port_v1", "video_quic_id_v1", "audio_unicast_port_v2",
                             "audio_unicast_id_v2", "audio_tcp_port_v1", "audio_quic_port_v1", "audio_quic_id_v1"})
        EXPECT_FALSE(attribute(text, name).empty()) << name << " in " << text;
    // Video and audio have separate receivers, so neither a port nor an id may be shared between
    // them.
    EXPECT_NE(attribute(text, "video_unicast_port_v2"), attribute(text, "audio_unicast_port_v2"));
    EXPECT_NE(attribute(text, "video_unicast_id_v2"), attribute(text, "audio_unicast_id_v2"));

    const std::string sent = "<app over=\"udp\"/>";
    // The port and id come from the announcement alone, which shows that what was announced is
    // enough to reach the receiver.
    ASSERT_TRUE(vyn::test::send_once_over_udp(std::uint32_t(std::stoul(attribute(text, "video_unicast_port_v2"))),
                                              std::uint32_t(std::stoul(attribute(text, "video_unicast_id_v2"))),
                                              scrambled_metadata(sent)));
    EXPECT_EQ(capture_text(*r), sent);
}

TEST(receiver_transports, the_first_transport_that_delivers_a_stream_closes_the_others_of_that_stream) {
    raw_sender_peer peer;
    auto r = make_receiver(peer.url(), R"({"vyn.unicast.recv.loopback":true,"vyn.tcp.recv.loopback":true})");
    ASSERT_TRUE(peer.accept());
    const std::string text = announcement(peer);
    // Both ports are noted before any media flows, while their receivers are still listening.
    const int video_tcp = std::stoi(attribute(text, "video_tcp_port_v1"));
    const int audio_tcp = std::stoi(attribute(text, "audio_tcp_port_v1"));

    // Audio over UDP unicast closes the audio multi-TCP receiver only.
    const std::vector<std::uint8_t> samples(16 * 2 * 2, 1);
    // The 64 sample bytes are 16 * 2 * 2, in step with the 16 and 2 given to the typed header.
    ASSERT_TRUE(vyn::test::send_once_over_udp(
        std::uint32_t(std::stoul(attribute(text, "audio_unicast_port_v2"))),
        std::uint32_t(std::stoul(attribute(text, "audio_unicast_id_v2"))),
        raw_sender_peer::build(message_audio, 2, vyn::test::audio_typed_header(VYNlib_FOURCC('f', 'o', 'w', 't'), 16, 2, 48000),
                               samples, true)));
    EXPECT_TRUE(closes(audio_tcp));
    // A port that stays open uses up the whole limit, so this one is short. It runs after the
    // audio port has closed, when the effect of the audio message is already visible.
    EXPECT_FALSE(closes(video_tcp, 300));

    // Video on the connection itself closes every other video receiver.
    ASSERT_TRUE(peer.send_message(message_video, 3, vyn::test::video_typed_header(VYNlib_fourcc_TQC0, 64, 32),
                                  std::vector<std::uint8_t>(64, 0)));
    EXPECT_TRUE(closes(video_tcp));
}
