// After warm-up, video and audio frames through a sender allocate nothing:
// messages and payloads come from pools, buffers are kept, and the
// interleaved-audio helpers keep their float buffer per thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "send/context/send_context.h"
#include "support/counting_allocator.h"
#include "vyn.h"
#include "support/private_network.h"

// Senders announce themselves and receivers browse: this program stays off the real network.
[[maybe_unused]] static const bool in_private_network = vyn::test::use_private_network();

VYN_COUNTING_OPERATOR_NEW()

namespace {

// A server that takes each pack and lets it go at once.
class discarding_server final : public vyn::reference::send::server_port {
public:
    bool is_running() const override { return true; }
    uint16_t port() const override { return 5961; }
    void send(vyn::reference::buffer_pack&) override { ++packs; }
    void stop_repeating() override {}
    void send_placeholders() override {}
    void set_q_change_slow(bool) override {}
    void change_tally(int, int) override {}
    void add_connection_metadata(const char*, int64_t) override {}
    void set_connection_metadata(const std::vector<std::string>&, int) override {}
    void clear_connection_metadata() override {}
    void set_failover(const char*, const char*) override {}
    void set_capabilities(const char*, int64_t) override {}
    static inline int packs = 0;
};

}  // namespace

TEST(SendAllocation, SteadyVideoAndAudioAllocateNothing) {
    ASSERT_TRUE(vyn::test::counting_installed());
    send_context_options o;
    o.server = [](const vyn::reference::send::server_args&) { return std::make_unique<discarding_server>(); };
    // The count takes every thread's allocations, the sender's workers among
    // them. An announced sender would also start multicast DNS, whose thread
    // allocates whenever its queries and announcements go out, so this one
    // stays undiscovered and the count is the send path's alone.
    o.discoverable = false;
    const std::string name = "allocation-" + std::to_string(getpid());
    VYNlib_send_create_t r;
    r.name = name.c_str();
    r.pace_video = r.pace_audio = false;
    vynlib_send_context* c = vynlib_send_context::create(&r, nullptr, false, o);
    ASSERT_NE(c, nullptr);
    auto* s = reinterpret_cast<VYNlib_send_instance_t>(c);

    std::vector<uint8_t> picture(size_t(1280) * 2 * 720, 128);
    VYNlib_video_frame_v2_t v;
    v.width = 1280;
    v.height = 720;
    v.data = picture.data();
    v.stride = 2 * 1280;
    std::vector<float> planar(2 * 1600, 0.25f);
    VYNlib_audio_frame_v2_t a;
    a.sample_count = 1600;
    a.data = planar.data();
    a.channel_stride = 4 * 1600;
    std::vector<int16_t> s16(2 * 1600, 1000);
    std::vector<int32_t> s32(2 * 1600, 1 << 20);
    std::vector<float> f32(2 * 1600, 0.5f);
    VYNlib_audio_frame_interleaved_16s_t i16;
    i16.sample_count = 1600;
    i16.data = s16.data();
    VYNlib_audio_frame_interleaved_32s_t i32;
    i32.sample_count = 1600;
    i32.data = s32.data();
    VYNlib_audio_frame_interleaved_32f_t if32;
    if32.sample_count = 1600;
    if32.data = f32.data();

    auto one_round = [&] {
        VYNlib_send_send_video_v2(s, &v);
        VYNlib_send_send_audio_v2(s, &a);
        VYNlib_util_send_send_audio_interleaved_16s(s, &i16);
        VYNlib_util_send_send_audio_interleaved_32s(s, &i32);
        VYNlib_util_send_send_audio_interleaved_32f(s, &if32);
    };
    for (int i = 0; i < 5; ++i) one_round();
    const int before = discarding_server::packs;
    long allocations = 0;
    {
        vyn::test::counting_scope scope;
        for (int i = 0; i < 10; ++i) one_round();
        allocations = scope.allocations();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(discarding_server::packs - before, 10 * 5);
    vynlib_send_context::destroy(c);
}
