// After warm-up a receiving process allocates nothing per video or audio
// frame: messages are read into pooled blocks and queues are fixed rings,
// on the TCP connection and on the UDP stream adapter alike.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>
#include <thread>
#include <vector>

#include "codecs/framework/bitrate_estimate.h"
#include "codecs/tavicor/encoder/tqc_encoder.h"
#include "codecs/tavicor/encoder/tqc_picture.h"
#include "core/cpu/cpu_features.h"
#include "recv/receiver/receiver_context.h"
#include "recv/receiver/receiver_wrapper.h"
#include "recv/receiver/source_finder.h"
#include "support/counting_allocator.h"
#include "support/pcm_test_decoder.h"
#include "support/raw_sender_peer.h"
#include "support/private_network.h"
#include "transport/udp/datagram_writer.h"
#include "transport/udp/recv_packet.h"

// Senders announce themselves and receivers browse: this program stays off the real network.
[[maybe_unused]] static const bool in_private_network = vyn::test::use_private_network();

VYN_COUNTING_OPERATOR_NEW()

using namespace vyn::reference::recv;
using vyn::test::raw_sender_peer;
namespace C = Processing::VYN::Codecs;

namespace {

std::vector<std::uint8_t> coded_picture(int w, int h) {
    std::vector<std::uint8_t> pic(std::size_t(w) * 2 * h);
    for (std::size_t i = 0; i < pic.size(); ++i) pic[i] = std::uint8_t(i % 2 ? 30 + i % 190 : 128);
    tqc_encoder* e = tqc_encoder_create();
    tqc_encoder_init(e, std::uint32_t(w), std::uint32_t(h), 96, false, false, tqc_input_uyvy, 2, vyn::cpu::features(), nullptr);
    tqc_picture p{};
    p.width = std::uint32_t(w);
    p.height = std::uint32_t(h);
    p.plane[0] = pic.data();
    p.stride[0] = std::uint32_t(w * 2);
    std::vector<std::uint8_t> out(std::size_t(C::max_compressed_size(w, h, false)));
    out.resize(tqc_encode_progressive(e, &p, out.data(), out.size()));
    tqc_encoder_free(e);
    return out;
}

// The datagrams the UDP sender makes of one wire message, with parity.
std::vector<std::vector<std::uint8_t>> datagrams_of(const std::vector<std::uint8_t>& wire, std::uint32_t id,
                                                    std::uint16_t& sequence) {
    VYN_multicast::send_details::packetize pk;
    const auto& list = pk([&](std::size_t m, std::size_t b) {
        return m == 0 && b == 0 ? VYN_multicast::handoff::block{wire.data(), wire.size()}
                                : VYN_multicast::handoff::block{nullptr, 0};
    });
    std::vector<std::vector<std::uint8_t>> out;
    VYN_multicast::send_details::write_datagrams(*list.at(0), id, sequence, true,
                                                 [&](std::uint64_t, const iovec* iov, std::size_t n) {
                                                     std::vector<std::uint8_t> d;
                                                     for (std::size_t k = 0; k < n; ++k)
                                                         d.insert(d.end(), static_cast<const std::uint8_t*>(iov[k].iov_base),
                                                                  static_cast<const std::uint8_t*>(iov[k].iov_base) + iov[k].iov_len);
                                                     out.push_back(std::move(d));
                                                 });
    return out;
}

std::uint32_t announced(const std::string& text, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(" " + name + "=\"([0-9]+)\""))) return 0;
    return std::uint32_t(std::stoul(m[1]));
}

// The receivers here connect by address: a finder that lists nothing keeps
// the network browsing, which allocates on its own thread whenever queries
// go out, out of the counted window.
class no_finder final : public source_finder {
public:
    std::optional<std::string> find_source(const std::string&) override { return std::nullopt; }
    bool wait_for_change(int milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return false;
    }
};

// On a loaded machine the io thread may be held up until a whole frame's
// datagrams wait on the socket, and then lends its reader that many fresh
// buffers at once, far more than an idle machine ever has in flight. The
// buffer pool is filled to that depth before counting, so that the count
// tells what frames cost, not how late the threads ran.
void fill_datagram_buffers(std::size_t n) {
    using VYN_multicast::receive_details::packet_buffer_pool;
    std::vector<VYN_multicast::receive_details::recv_packet_t*> held;
    for (std::size_t k = 0; k < n; ++k) held.push_back(packet_buffer_pool::allocate());
    for (auto* p : held) packet_buffer_pool::release(p);
}

struct quiet_finder {
    quiet_finder() {
        set_receiver_finder_factory([](const Processing::VYN::Config::settings&) { return std::make_shared<no_finder>(); });
    }
    ~quiet_finder() { set_receiver_finder_factory({}); }
};

void steady_run(bool send_video, bool send_audio, bool over_udp = false) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers allocate on their own";
#endif
    ASSERT_TRUE(vyn::test::counting_installed());
    SCOPED_TRACE(send_video ? (send_audio ? "video and audio" : "video") : "audio");
    SCOPED_TRACE(over_udp ? "over UDP" : "over the connection");
    quiet_finder finder;
    raw_sender_peer peer;
    wrapper_options o;
    o.audio_factory = vyn::test::pcm_factory(1024);
    if (over_udp) o.json = R"({"vyn.unicast.recv.loopback":true})";
    const std::string url = peer.url();
    VYNlib_source_t source;
    source.url = url.c_str();
    receiver_wrapper r(&source, o);
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(peer.wait_for_text("<vyn_tally "));

    const int w = 256, h = 128, warm = 40, counted = 120;
    const auto coded = coded_picture(w, h);
    ASSERT_FALSE(coded.empty());
    std::vector<std::vector<std::uint8_t>> wires;
    const std::vector<std::uint8_t> pcm(1024 * 2 * 2, 3);
    for (int i = 0; i < warm + counted; ++i) {
        // No frame metadata: texts are allowed their own allocations.
        wires.push_back(raw_sender_peer::build(
            0, 3, vyn::test::video_typed_header(VYNlib_fourcc_TQC2, w, h, 60000, 1001, 0, i, 1000 + i), coded, true));
        wires.push_back(raw_sender_peer::build(
            1, 2, vyn::test::audio_typed_header(VYNlib_FOURCC('f', 'o', 'w', 't'), 1024, 2, 48000, i, 2000 + i), pcm, true));
    }
    // Over UDP every message goes to its stream's announced port as the
    // sender's datagrams, made before counting (the sender is not measured).
    std::vector<std::vector<std::vector<std::uint8_t>>> datagrams;
    sockaddr_in ports[2] = {};
    const int udp = over_udp ? ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1;
    if (over_udp) {
        std::string text;
        ASSERT_TRUE(peer.wait_for([&](const auto& all) {
            for (const auto& m : all)
                if (m.type == 2 && m.text().rfind("<vyn_enabled_streams ", 0) == 0) text = m.text();
            return !text.empty();
        }));
        std::uint16_t sequence[2] = {0, 0};
        const std::uint32_t ids[2] = {announced(text, "video_unicast_id_v2"), announced(text, "audio_unicast_id_v2")};
        for (int k = 0; k < 2; ++k) {
            ports[k].sin_family = AF_INET;
            ports[k].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ports[k].sin_port = htons(std::uint16_t(announced(text, k == 0 ? "video_unicast_port_v2" : "audio_unicast_port_v2")));
            ASSERT_NE(ids[k], 0u) << text;
        }
        for (std::size_t i = 0; i < wires.size(); ++i) datagrams.push_back(datagrams_of(wires[i], ids[i % 2], sequence[i % 2]));
    }
    auto deliver = [&](std::size_t index) {
        if (!over_udp) {
            peer.send_raw(wires[index]);
            return;
        }
        for (const auto& d : datagrams[index]) {
            ::sendto(udp, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&ports[index % 2]), sizeof ports[0]);
            std::this_thread::sleep_for(std::chrono::microseconds(20));  // no burst past the socket's buffer
        }
    };
    auto run = [&](int from, int to) {
        int video = 0, audio = 0;
        for (int i = from; i < to; ++i) {
            if (send_video) deliver(std::size_t(2 * i));
            if (send_audio) deliver(std::size_t(2 * i + 1));
            // One frame of each kind out before the next goes in.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            bool got_video = !send_video, got_audio = !send_audio;
            while ((!got_video || !got_audio) && std::chrono::steady_clock::now() < end) {
                VYNlib_video_frame_v2_t v;
                VYNlib_audio_frame_v3_t a;
                const int k = r.capture_v3(&v, &a, nullptr, 100);
                if (k == 1) {
                    got_video = true;
                    r.context().video_allocator.free_video_v2(&v);
                } else if (k == 2) {
                    got_audio = true;
                    r.context().audio_allocator.free_audio_v3(&a);
                }
            }
            video += got_video;
            audio += got_audio;
        }
        return std::make_pair(video, audio);
    };
    run(0, warm);
    if (over_udp) {
        std::size_t most = 0;  // datagrams of the largest frame pair
        for (std::size_t i = 0; i + 1 < datagrams.size(); i += 2)
            most = std::max(most, datagrams[i].size() + datagrams[i + 1].size());
        fill_datagram_buffers(2 * most);
    }
    long allocations;
    std::pair<int, int> got;
    {
        vyn::test::counting_scope scope;
        got = run(warm, warm + counted);
        allocations = scope.allocations();
    }
    EXPECT_EQ(got.first, counted);
    EXPECT_EQ(got.second, counted);
    // The block pools let one block in 256 go, so that idle memory shrinks:
    // a handful of refills over the run, never one per frame. Over UDP every
    // datagram takes a pooled block of its own, so refills follow their count.
    std::size_t sent_datagrams = 0;
    for (std::size_t i = std::size_t(2 * warm); i < datagrams.size(); ++i)
        if ((i % 2 == 0 && send_video) || (i % 2 == 1 && send_audio)) sent_datagrams += datagrams[i].size();
    EXPECT_LE(allocations, 6 + long(sent_datagrams / 256))
        << "allocations in " << counted << " frames, " << sent_datagrams << " datagrams";
    EXPECT_EQ(r.status_value("video-receive-mode"), send_video ? (over_udp ? "udp-unicast" : "single-tcp") : "");
    if (udp >= 0) ::close(udp);
}

TEST(receiver_steady_allocations, none_per_video_frame_after_warm_up) { steady_run(true, false); }
TEST(receiver_steady_allocations, none_per_audio_frame_after_warm_up) { steady_run(false, true); }
TEST(receiver_steady_allocations, none_per_frame_of_both_after_warm_up) { steady_run(true, true); }
TEST(receiver_steady_allocations, none_per_frame_on_the_udp_adapter_after_warm_up) { steady_run(true, true, true); }

}  // namespace
