// The two programs of examples/, built with the README's own build lines
// (against the installed package, with pkg-config and the C compiler) and run
// between two network namespaces: raw UYVY made by ffmpeg goes into the
// sender, the receiver finds it by name and writes raw UYVY and WAV that
// ffmpeg reads. The receiver runs again against the installed test sender,
// whose audio fills the WAV file, and whose pictures with alpha are written as
// their UYVY pictures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/ffmpeg_cli.h"
#include "support/netns.h"
#include "support/scoped_env.h"
#include "support/sender_process.h"
#include "tools/test_pattern.h"

namespace {

constexpr int width = 320, height = 180, frames = 60;
constexpr size_t frame_bytes = size_t(width) * 2 * height;

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// The README's build line of an example: "cc NAME.c $(pkg-config --cflags --libs vyn) -o NAME".
std::string readme_build_line(const std::string& program) {
    std::ifstream in(VYN_SOURCE_DIR "/README.md");
    const std::string wanted = "cc " + program + ".c $(pkg-config --cflags --libs vyn) -o " + program;
    for (std::string line; std::getline(in, line);)
        if (line.find(wanted) != std::string::npos) return wanted;
    return {};
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

class examples_netns : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "programs built without the sanitizer cannot load a sanitized library";
#endif
        if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
        if (!vyn::test::ffmpeg_cli_available()) GTEST_SKIP() << "ffmpeg is not installed";
        prefix_ = work_.path() + "prefix";
        ASSERT_TRUE(vyn::test::run_command(std::string(VYN_CMAKE_COMMAND) + " --install " VYN_BINARY_DIR " --prefix " +
                                           prefix_));
        // The README's line, run in a copy of examples/ with the prefix's
        // pkg-config file, the test's compiler and its strict warnings.
        for (const char* program : {"send_uyvy", "recv_to_files"}) {
            std::string line = readme_build_line(program);
            ASSERT_FALSE(line.empty()) << "README.md gives no build line for " << program;
            line.replace(0, 2, std::string(VYN_C_COMPILER) + " -std=c11 -Wall -Wextra -Werror");
            const std::string build = "cd " + work_.path() + " && cp " VYN_SOURCE_DIR "/examples/" + program +
                                      ".c . && export PKG_CONFIG_PATH=" + prefix_ + "/" VYN_LIBDIR "/pkgconfig && " + line;
            ASSERT_TRUE(vyn::test::run_command(build)) << build;
        }
        ASSERT_TRUE(link_.ok());
    }

    // A shell line run in a namespace with the library found in the prefix.
    std::vector<std::string> in_namespace(const vyn::test::net_namespace& ns, const std::string& line) const {
        return {"netns", "exec", ns.name(), "sh", "-c",
                "LD_LIBRARY_PATH=" + prefix_ + "/" VYN_LIBDIR " exec " + line};
    }

    scratch_folder work_;
    std::string prefix_;
    vyn::test::net_namespace senders_{"exsnd"}, receivers_{"exrcv"};
    vyn::test::veth_pair link_{{&senders_, "10.200.75.1/24", ""}, {&receivers_, "10.200.75.2/24", ""}};
};

TEST_F(examples_netns, raw_uyvy_from_ffmpeg_arrives_as_files_ffmpeg_reads) {
    const std::string& w = work_.path();
    ASSERT_TRUE(vyn::test::run_ffmpeg("-f lavfi -i testsrc=size=320x180:rate=30 -frames:v " + std::to_string(frames) +
                                      " -f rawvideo -pix_fmt uyvy422 " + w + "in.uyvy"));
    const std::string name = "examples " + std::to_string(getpid());
    vyn::test::sender_process receiver(
        "ip", in_namespace(receivers_, w + "recv_to_files '" + name + "' " + w + "out.uyvy " + w + "out.wav " +
                                           std::to_string(frames) + " 2>&1"));
    vyn::test::sender_process sender("ip", in_namespace(senders_, w + "send_uyvy '" + name + "' 320x180 30/1 < " + w +
                                                                      "in.uyvy"));
    EXPECT_EQ(sender.wait_exit(), 0);
    std::string said;
    for (std::string l; !(l = receiver.line(30000)).empty();) said += l + "\n";
    ASSERT_EQ(receiver.wait_exit(), 0);
    // The sender sends no audio, and the receiver says its WAV file holds none.
    EXPECT_NE(said.find("recv_to_files: the source sent no audio: " + w + "out.wav holds none"), std::string::npos)
        << said;

    // Frames sent while the receiver still sets up its streams, or while a
    // loaded machine holds its threads up, may be missing; those written are
    // whole and in order, each close to its own input picture.
    const auto in = file_bytes(w + "in.uyvy"), out = file_bytes(w + "out.uyvy");
    ASSERT_EQ(out.size() % frame_bytes, 0u) << "whole frames only";
    const size_t written = out.size() / frame_bytes;
    EXPECT_GE(written, size_t(frames / 2));
    EXPECT_LE(written, size_t(frames));
    size_t next_input = 0;
    for (size_t f = 0; f < written; ++f) {
        while (next_input < size_t(frames) &&
               psnr(in.data() + next_input * frame_bytes, out.data() + f * frame_bytes, frame_bytes) < 35.0)
            ++next_input;
        ASSERT_LT(next_input, size_t(frames)) << "written frame " << f << " matches no later input picture";
        ++next_input;
    }
    EXPECT_TRUE(vyn::test::run_ffmpeg("-f rawvideo -pix_fmt uyvy422 -s 320x180 -i " + w + "out.uyvy -f null -"));
    EXPECT_TRUE(vyn::test::run_ffmpeg("-i " + w + "out.wav -f null -")) << "an empty WAV file still reads";
}

TEST_F(examples_netns, the_wav_file_holds_the_senders_audio) {
    const std::string& w = work_.path();
    const std::string name = "examples audio " + std::to_string(getpid());
    vyn::test::sender_process receiver(
        "ip", in_namespace(receivers_, w + "recv_to_files '" + name + "' " + w + "out.uyvy " + w + "out.wav " +
                                           std::to_string(frames)));
    vyn::test::sender_process sender(
        "ip", in_namespace(senders_, prefix_ + "/bin/vyn_test_sender --name '" + name +
                                         "' --size 320x180 --rate 30/1 --channels 2 --wait 30000 --frames " +
                                         std::to_string(frames)));
    EXPECT_EQ(sender.wait_exit(), 0);
    ASSERT_EQ(receiver.wait_exit(), 0);

    const auto wav = file_bytes(w + "out.wav");
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(le32(wav, 24), 48000u) << "sample rate";
    EXPECT_EQ(wav[22], 2) << "channels";
    // The frames' audio: 1600 stereo 16-bit samples each, most of them heard.
    EXPECT_EQ(le32(wav, 40), wav.size() - 44);
    EXPECT_GE(wav.size() - 44, size_t(frames - 5) * 1600 * 4);
    EXPECT_TRUE(vyn::test::run_ffmpeg("-i " + w + "out.wav -f null -"));
}

// A source with alpha (BGRA in) arrives as UYVA; the file gets its UYVY
// picture, each frame close to what the sender was given. The JSON argument
// reaches the create calls: the library names the mistyped key in it.
TEST_F(examples_netns, a_source_with_alpha_is_written_as_its_uyvy_pictures) {
    const std::string& w = work_.path();
    const std::string name = "examples alpha " + std::to_string(getpid());
    vyn::test::sender_process receiver(
        "ip", in_namespace(receivers_, w + "recv_to_files '" + name + "' " + w + "out.uyvy " + w + "out.wav " +
                                           std::to_string(frames) + R"( '{"vyn.tcp.recv.enabel":false}' 2>&1)"));
    vyn::test::sender_process sender(
        "ip", in_namespace(senders_, prefix_ + "/bin/vyn_test_sender --name '" + name +
                                         "' --size 320x180 --rate 30/1 --channels 0 --format BGRA --wait 30000 "
                                         "--frames " + std::to_string(frames)));
    EXPECT_EQ(sender.wait_exit(), 0);
    std::string said;
    for (std::string l; !(l = receiver.line(30000)).empty();) said += l + "\n";
    ASSERT_EQ(receiver.wait_exit(), 0);
    EXPECT_NE(said.find("unknown key \"vyn.tcp.recv.enabel\" in the JSON text of a create call"), std::string::npos)
        << said;

    std::vector<std::vector<uint8_t>> expected;
    for (int i = 0; i < frames; ++i) {
        const auto sent = vyn::test_pattern::picture_as(VYNlib_fourcc_BGRA, width, height, i);
        expected.push_back(vyn::test_pattern::expected_uyvy(VYNlib_fourcc_BGRA, sent, width, height));
    }
    const auto out = file_bytes(w + "out.uyvy");
    ASSERT_EQ(out.size() % frame_bytes, 0u) << "whole UYVY frames only";
    const size_t written = out.size() / frame_bytes;
    EXPECT_GE(written, size_t(frames / 2));
    size_t next_input = 0;
    for (size_t f = 0; f < written; ++f) {
        while (next_input < size_t(frames) &&
               psnr(expected[next_input].data(), out.data() + f * frame_bytes, frame_bytes) < 35.0)
            ++next_input;
        ASSERT_LT(next_input, size_t(frames)) << "written frame " << f << " matches no later input picture";
        ++next_input;
    }
}

}  // namespace
