// A receiver whose multi-TCP links take a while to come up, as they do on a
// long path: the stream starts at once, the frames made meanwhile wait and
// then go to the new links, the keyframe the stream starts from first, and
// the connection's other streams go on while a link is slow to take them.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "support/sender_server_fixture.h"
#include "support/sender_test_messages.h"
#include "transport/mtcp/framing.h"

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using asio::ip::tcp;
using vyn::test::audio_message;
using vyn::test::pack_of;
using vyn::test::pattern;

namespace {

// The receiving end of one multi-TCP stream made by hand: it greets the
// sender's connection only after `greet_after` (the round trips of a long
// path), stops reading for `pause` after that, and records the index (the
// payload's first four bytes) of every message it rebuilds, with the time.
class slow_link {
public:
    slow_link(std::chrono::milliseconds greet_after, std::chrono::milliseconds pause)
        : greet_after_(greet_after), pause_(pause) {
        thread_ = std::thread([this] { run(); });
    }
    ~slow_link() {
        stopping_ = true;
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        ::shutdown(socket_.native_handle(), SHUT_RDWR);
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    struct arrival {
        std::uint32_t index;
        clock_type::time_point at;
    };
    std::vector<arrival> arrivals() {
        std::lock_guard<std::mutex> l(lock_);
        return arrivals_;
    }

private:
    void run() {
        asio::error_code ec;
        acceptor_.accept(socket_, ec);
        if (ec) return;
        const auto start = clock_type::now();
        while (!stopping_ && clock_type::now() - start < greet_after_) std::this_thread::sleep_for(5ms);
        asio::write(socket_, asio::buffer(VYN_tcp::framing::control_packet), ec);
        const auto resume = clock_type::now() + pause_;
        while (!stopping_ && clock_type::now() < resume) std::this_thread::sleep_for(5ms);
        // Whole reads, parsed from the buffer: the link keeps up with the
        // sender also on a loaded machine.
        std::vector<std::uint8_t> in, message;
        std::vector<std::uint8_t> chunk(1 << 18);
        namespace F = VYN_tcp::framing;
        for (;;) {
            const std::size_t n = socket_.read_some(asio::buffer(chunk), ec);
            if (ec) return;
            in.insert(in.end(), chunk.begin(), chunk.begin() + long(n));
            std::size_t at = 0;
            while (in.size() - at >= F::header_size) {
                const auto header = VYN_tcp::tcp_details::instance::message_header_t::load(in.data() + at);
                if (header.size < F::header_size) return;
                if (in.size() - at < header.size) break;
                const std::uint8_t* data = in.data() + at + F::header_size;
                at += header.size;
                if (header.flags & F::flag_control) continue;
                if (header.flags & F::flag_first) message.clear();
                message.insert(message.end(), data, data + (header.size - F::header_size));
                if (header.flags & F::flag_last) record(message);
            }
            in.erase(in.begin(), in.begin() + long(at));
        }
    }
    void record(const std::vector<std::uint8_t>& message) {
        const auto m = vyn::test::parse_message(message);
        if (m.payload.size() < 4) return;
        std::uint32_t index;
        std::memcpy(&index, m.payload.data(), 4);
        std::lock_guard<std::mutex> l(lock_);
        arrivals_.push_back({index, clock_type::now()});
    }

    asio::io_context io_;
    tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    tcp::socket socket_{io_};
    std::chrono::milliseconds greet_after_, pause_;
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    std::vector<arrival> arrivals_;
    std::thread thread_;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitized threads are slower: half the frames, twice the size, still fill
// the send queue many times over, and the socket buffers, while a link
// holds its hand-over up.
constexpr auto frame_gap = 20ms;
constexpr std::size_t frame_bytes = 60000;
#else
constexpr auto frame_gap = 10ms;
constexpr std::size_t frame_bytes = 30000;
#endif

// Frame `index`, a keyframe every `keyframe_every` (the others depend on
// the one before, as compressed video does).
vyn::test::message_ptr video_frame(std::uint32_t index, std::uint32_t keyframe_every, std::vector<std::uint8_t>& storage) {
    storage = pattern(frame_bytes, index);
    std::memcpy(storage.data(), &index, 4);
    auto v = vyn::test::video_over({&storage});
    *v->flag(vyn::reference::compressed) = 1;
    *v->flag(vyn::reference::keyframe) = index % keyframe_every == 0;
    return v;
}


class handover : public vyn::test::sender_server_fixture {};

TEST_F(handover, StreamsWhoseLinksComeUpSlowlyLoseNothingAndStartAtAKeyframe) {
    owner.tcp = true;
    start();
    // Each link answers a second late; the video link then takes nothing
    // for half a second more, as a window still opening would.
    constexpr auto greet_after = 1000ms;
    slow_link video(greet_after, 500ms), audio(greet_after, 0ms);
    auto r = connect();
    tell(*r, {vyn::test::current_versions});
    // Not waited for: the sender handles it while the frames below come.
    r->send_text("<vyn_enabled_streams video=\"true\" audio=\"true\" tqc_skip_block=\"true\" video_tcp_port_v1=\"" +
                 std::to_string(video.port()) + "\" audio_tcp_port_v1=\"" + std::to_string(audio.port()) + "\"/>");
    const auto asked = clock_type::now();
    constexpr std::uint32_t frames = 300, keyframe_every = 50;
    std::vector<std::vector<std::uint8_t>> payloads(frames);  // messages point into them until sent
    for (std::uint32_t i = 0; i < frames; ++i) {
        auto v = video_frame(i, keyframe_every, payloads[i]);
        pack_of p(0, nullptr);
        p.slots[i % keyframe_every == 0 ? 0 : 1] = v.get();
        s->send(p);
        auto payload = pattern(3840, i);
        std::memcpy(payload.data(), &i, 4);
        auto a = audio_message(payload);
        s->send(pack_of(1, a.get()));
        std::this_thread::sleep_for(frame_gap);
    }
    for (int i = 0; i < 500 && (video.arrivals().empty() || video.arrivals().back().index != frames - 1 ||
                                audio.arrivals().empty() || audio.arrivals().back().index != frames - 1);
         ++i)
        std::this_thread::sleep_for(10ms);

    EXPECT_EQ(s->connection_count(), 1u) << "the receiver was cut off while its links came up";
    struct row {
        const char* name;
        std::vector<slow_link::arrival> got;
        std::uint32_t first_at_most;
    };
    // Video starts at the keyframe asked for when it was turned on (frames
    // before the request was handled were not for this receiver).
    const row rows[] = {{"video", video.arrivals(), keyframe_every}, {"audio", audio.arrivals(), 10}};
    for (const row& w : rows) {
        ASSERT_FALSE(w.got.empty()) << w.name;
        EXPECT_LE(w.got.front().index, w.first_at_most) << w.name;
        for (std::size_t k = 1; k < w.got.size(); ++k)
            ASSERT_EQ(w.got[k].index, w.got[k - 1].index + 1) << w.name << " lost a frame after " << w.got[k - 1].index;
        EXPECT_EQ(w.got.back().index, frames - 1) << w.name;
    }
    EXPECT_EQ(rows[0].got.front().index % keyframe_every, 0u) << "video did not start at a keyframe";
    // Both links were built side by side: audio came after one wait, not two.
    EXPECT_LT(rows[1].got.front().at - asked, greet_after * 17 / 10);
}

}  // namespace
