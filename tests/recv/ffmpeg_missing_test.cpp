// Without a usable FFmpeg both H.264 decoders refuse cleanly, the factory
// moves on and the receiver's stage shows its placeholder. One load a
// process: each case runs in a child of its own.
#include "codecs/ffmpeg/ffmpeg_loading.h"
#include "codecs/ffmpeg/ffmpeg_video_decoder.h"
#include "codecs/framework/fourcc.h"
#include "codecs/framework/video_codec_factory.h"
#include "codecs/h26x/decode_h264.h"
#include "recv/malloc_receiver.h"
#include "recv/video_stage/placeholder_picture.h"
#include "recv/video_stage/video_stage.h"
#include "support/h26x_packets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace C = Processing::VYN::Codecs;
namespace D = C::details;
using namespace vyn::reference::recv;

namespace {

// These values travel as the exit status of the child process, where a failed gtest check would
// not reach the parent. Each check has its own code, so the number in the parent's message names
// the step that failed.
enum outcome : int {
    ok = 0,
    avcodec_flag_wrong = 10,
    avutil_flag_wrong,
    platform_decoder_usable_wrong,
    ffmpeg_decoder_usable_wrong,
    factory_wrong,
    stage_wrong,
};

// An H.264 keyframe as a sender sends it (its slice is not decodable: the
// decoders must only construct or refuse).
const std::vector<uint8_t> frame = {0, 0, 0, 1, 0x09, 0xf0, 0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33};

// Returns the first check that fails, or ok. A null avcodec leaves the default library names in
// place; a null avutil beside a given avcodec does so for libavutil, which is why the stub cases
// still expect it to be ready.
int run_case(const char* const* avcodec, size_t n, bool want_avcodec, bool want_avutil,
             const char* const* avutil = nullptr, size_t m = 0) {
    // The names must be set before the first decoder is constructed, since the load happens once
    // and later names would come too late.
    if (avcodec) D::ffmpeg_set_library_candidates_for_test(avcodec, n, avutil, m);
    const auto packet = h26x_packet(C::fourcc::H264, frame, true);
    const auto in = h26x_input(C::fourcc::H264, 64, 48, packet.size());
    // Either library alone is not enough: the flags may differ, but both decoders need the pair.
    const bool usable = want_avcodec && want_avutil;
    for (int again = 0; again < 2; ++again) {  // a second construction does not load again
        D::video_codec_impl::ffmpeg adapter(in, packet.data(), int64_t(packet.size()), C::decoder_licensed);
        if ((adapter.unusable == 0) != usable) return ffmpeg_decoder_usable_wrong;
        if (D::ffmpeg().avcodec_ready != want_avcodec) return avcodec_flag_wrong;
        if (D::ffmpeg().avutil_ready != want_avutil) return avutil_flag_wrong;
        D::video_codec_impl::decode_h264 platform(in, packet.data(), int64_t(packet.size()));
        if ((platform.unusable == 0) != usable) return platform_decoder_usable_wrong;
    }
    if (usable) return ok;
    // With each H.264 decoder refusing, the factory has none left to try and returns null.
    if (C::make_video_codec(in, packet.data(), int64_t(packet.size()), C::decoder_licensed) != nullptr)
        return factory_wrong;
    // The stage shows its placeholder in place of the stream.
    malloc_receiver rx;
    video_stage stage(rx, output_uyvy, output_uyvy, false, true);
    std::vector<uint8_t> header(57, 0);
    // The header starts with five 32-bit fields: fourcc, width, height and the frame rate,
    // matching the 64x48 packet above.
    const int32_t fields[] = {int32_t(C::fourcc::H264), 64, 48, 30000, 1001};
    std::memcpy(header.data(), fields, sizeof fields);
    header[28] = 1;
    video_frame f;
    if (!stage.decode_packet(header.data(), uint32_t(header.size()), 7, packet.data(),
                             uint32_t(packet.size()), f))
        return stage_wrong;
    const C::video_format p = placeholder_format();
    // The placeholder is recognised by size and fourcc, not by its pixels. The fields are read
    // before the frame is given back.
    const bool shown = f.width == p.width && f.height == p.height && f.fourcc == C::fourcc::UYVY;
    rx.free_video(f);
    return shown ? ok : stage_wrong;
}

// Runs the body in a forked child, so the libraries it loads never enter the test process and the
// next case starts fresh. _exit skips the exit handlers and static destructors inherited from the
// parent. A child killed by a signal gives 100 plus its number, for example 111 for signal 11,
// apart from every outcome.
int in_child(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Takes the major from the headers the test is compiled with: major 60 would give
// libavcodec.so.60.
const std::string installed = "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR);

// The result is a temporary, so callers keep it in a variable for as long as its c_str() is in
// use.
std::string stub(const char* kind) {
    return std::string(VYN_BINARY_DIR) + "/tests/ffmpeg_stub_" + kind + "/libavcodec-vyn.so";
}

TEST(ffmpeg_missing, no_library_leaves_both_decoders_unusable) {
    const char* const none[] = {"libavcodec-vyn-not-here.so.1", "libavcodec-not-here.so.1"};
    const char* const no_util[] = {"libavutil-vyn-not-here.so.1"};
    EXPECT_EQ(in_child([&] { return run_case(none, 2, false, false, no_util, 1); }), ok);
    // libavcodec there, libavutil missing: still neither decoder.
    EXPECT_EQ(in_child([&] {
                  const char* const codec[] = {installed.c_str()};
                  return run_case(codec, 1, true, false, no_util, 1);
              }),
              ok);
}

TEST(ffmpeg_missing, a_library_lacking_entry_points_is_not_used) {
    const std::string path = stub("partial");
    // The installed library comes second and would do, yet avcodec must stay not ready: once the
    // stub has opened, its failure is final and the search does not go on.
    const char* const names[] = {path.c_str(), installed.c_str()};
    EXPECT_EQ(in_child([&] { return run_case(names, 2, false, true); }), ok);
}

TEST(ffmpeg_missing, a_library_of_another_major_is_not_used) {
    const std::string path = stub("othermajor");
    // As above, the good second name must not be tried; here the stub is turned down for its major
    // version.
    const char* const names[] = {path.c_str(), installed.c_str()};
    EXPECT_EQ(in_child([&] { return run_case(names, 2, false, true); }), ok);
}

TEST(ffmpeg_missing, the_installed_libraries_load_through_the_second_names) {
    // Null keeps the default names. A usable pair ends run_case after the two construction rounds,
    // before the factory and stage checks.
    EXPECT_EQ(in_child([&] { return run_case(nullptr, 0, true, true); }), ok);
}

}  // namespace
