// Frame sync, av-sync and genlock as an application calls them: null
// handles are harmless and the objects live and die on real receivers.
#include <gtest/gtest.h>

#include <chrono>

#include "vyn.h"
#include "support/private_network.h"

// Senders announce themselves and receivers browse: this program stays off the real network.
[[maybe_unused]] static const bool in_private_network = vyn::test::use_private_network();

namespace {

TEST(sync_exports, null_handles_give_neutral_results) {
    EXPECT_EQ(VYNlib_framesync_create(nullptr), nullptr);
    EXPECT_EQ(VYNlib_avsync_create(nullptr), nullptr);
    VYNlib_framesync_destroy(nullptr);
    VYNlib_avsync_destroy(nullptr);
    VYNlib_genlock_destroy(nullptr);
    VYNlib_video_frame_v2_t v;
    VYNlib_framesync_capture_video(nullptr, &v, VYNlib_field_format_progressive);
    VYNlib_framesync_free_video(nullptr, &v);
    VYNlib_audio_frame_v3_t a3;
    a3.fourcc = 0;
    a3.channel_count = 7;
    VYNlib_framesync_capture_audio_v2(nullptr, &a3, 44100, 6, 100);
    EXPECT_EQ(a3.sample_rate, 48000);  // the presets, and no data
    EXPECT_EQ(a3.channel_count, 2);
    EXPECT_EQ(a3.fourcc, VYNlib_fourcc_FLTp);
    EXPECT_EQ(a3.data, nullptr);
    VYNlib_framesync_free_audio_v2(nullptr, &a3);
    EXPECT_EQ(VYNlib_framesync_audio_queue_depth(nullptr), 0);
    VYNlib_A6F5FFE3_9976_4AC2_BFA8_12AA8ACC3DB8(nullptr);
    EXPECT_EQ(VYNlib_avsync_synchronize(nullptr, &v, &a3), -4);
    VYNlib_avsync_free_audio(nullptr, &a3);
    EXPECT_FALSE(VYNlib_genlock_is_active(nullptr));
    EXPECT_FALSE(VYNlib_genlock_wait_video(nullptr, &v));
    EXPECT_FALSE(VYNlib_genlock_wait_audio(nullptr, &a3));
    VYNlib_genlock_connect(nullptr, nullptr);
}

TEST(sync_exports, objects_on_a_receiver_without_a_source) {
    VYNlib_recv_instance_t r = VYNlib_recv_create_v3(nullptr);
    ASSERT_NE(r, nullptr);
    VYNlib_framesync_instance_t fs = VYNlib_framesync_create(r);
    VYNlib_avsync_instance_t as = VYNlib_avsync_create(r);
    ASSERT_NE(fs, nullptr);
    ASSERT_NE(as, nullptr);
    VYNlib_video_frame_v2_t v;
    VYNlib_framesync_capture_video(fs, &v, VYNlib_field_format_interleaved);
    EXPECT_EQ(v.data, nullptr);
    VYNlib_framesync_free_video(fs, &v);
    // No audio received and none asked for by format: no data.
    VYNlib_audio_frame_v3_t a3;
    VYNlib_framesync_capture_audio_v2(fs, &a3, 0, 0, 1024);
    EXPECT_EQ(a3.data, nullptr);
    // Asked in full: silence.
    VYNlib_framesync_capture_audio_v2(fs, &a3, 48000, 2, 1024);
    ASSERT_NE(a3.data, nullptr);
    EXPECT_EQ(a3.sample_count, 1024);
    EXPECT_EQ(a3.fourcc, VYNlib_fourcc_FLTp);
    VYNlib_framesync_free_audio_v2(fs, &a3);
    VYNlib_A6F5FFE3_9976_4AC2_BFA8_12AA8ACC3DB8(fs);
    VYNlib_audio_frame_v3_t out;
    out.sample_rate = 0;
    EXPECT_EQ(VYNlib_avsync_synchronize(as, nullptr, &out), -1);
    VYNlib_avsync_destroy(as);
    VYNlib_framesync_destroy(fs);
    VYNlib_recv_destroy(r);
}

TEST(sync_exports, genlock_without_a_source_paces_locally) {
    VYNlib_genlock_instance_t g = VYNlib_genlock_create(nullptr, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_FALSE(VYNlib_genlock_is_active(g));
    VYNlib_video_frame_v2_t v;
    v.rate_numerator = 60000;
    v.rate_denominator = 1001;
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(VYNlib_genlock_wait_video(g, &v));
    // Three full periods of 16.68 ms between the four returns.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(48));
    v.rate_numerator = 0;
    EXPECT_FALSE(VYNlib_genlock_wait_video(g, &v));
    VYNlib_genlock_destroy(g);
}

}  // namespace
