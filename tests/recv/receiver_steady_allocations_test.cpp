// After warm-up a receiving process allocates nothing per video or audio
// frame: messages are read into pooled blocks and queues are fixed rings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "codecs/framework/bitrate_estimate.h"
#include "codecs/tavicor/encoder/tqc_encoder.h"
#include "codecs/tavicor/encoder/tqc_picture.h"
#include "core/cpu/cpu_features.h"
#include "recv/receiver/receiver_context.h"
#include "recv/receiver/receiver_wrapper.h"
#include "support/counting_allocator.h"
#include "support/pcm_test_decoder.h"
#include "support/raw_sender_peer.h"
#include "support/private_network.h"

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

void steady_run(bool send_video, bool send_audio) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers allocate on their own";
#endif
    ASSERT_TRUE(vyn::test::counting_installed());
    SCOPED_TRACE(send_video ? (send_audio ? "video and audio" : "video") : "audio");
    raw_sender_peer peer;
    wrapper_options o;
    o.audio_factory = vyn::test::pcm_factory(1024);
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
    auto run = [&](int from, int to) {
        int video = 0, audio = 0;
        for (int i = from; i < to; ++i) {
            if (send_video) peer.send_raw(wires[std::size_t(2 * i)]);
            if (send_audio) peer.send_raw(wires[std::size_t(2 * i + 1)]);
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
    // a handful of refills over the run, never one per frame.
    EXPECT_LE(allocations, 6) << "allocations in " << counted << " frames";
}

TEST(receiver_steady_allocations, none_per_video_frame_after_warm_up) { steady_run(true, false); }
TEST(receiver_steady_allocations, none_per_audio_frame_after_warm_up) { steady_run(false, true); }
TEST(receiver_steady_allocations, none_per_frame_of_both_after_warm_up) { steady_run(true, true); }

}  // namespace
