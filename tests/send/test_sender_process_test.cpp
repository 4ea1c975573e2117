// vyn_test_sender in a namespace of its own, a raw receiver of this test in
// another, joined by a veth pair: what an application sends through the C
// interface arrives whole, and what a receiver sends back reaches the
// sender's capture, tally and keyframe waits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codecs/framework/video_format.h"
#include "codecs/tavicor/ports/decompress_port.h"
#include "core/bytes/little_endian.h"
#include "core/protocol/vocabulary.h"
#include "support/netns.h"
#include "support/raw_receiver.h"
#include "tools/test_pattern.h"

namespace C = Processing::VYN::Codecs;
using vyn::bytes::load_le32;

namespace {

const char* const versions = "<vyn_version text=\"3\" video=\"7\" audio=\"5\" sdk=\"6.3.0.2\"/>";
// Sent last on both connections, so that versions, quality and the other requests are in place
// before media is switched on.
const char* const streams = "<vyn_enabled_streams video=\"true\" audio=\"true\" metadata=\"true\"/>";
// The size must agree with the --size text in the command below. The frame count is both what the
// tool is told to send and how many reference pictures and audio blocks are searched for a match.
constexpr int width = 1280, height = 720, frames = 12;

// The tool's standard output, read on a thread of its own.
struct tool_process {
    // The thread starts in the constructor's body, when the lock and the list declared after it
    // already exist. If popen fails no thread is started and finish returns -1.
    explicit tool_process(const std::string& command) : pipe(popen(command.c_str(), "r")) {
        if (pipe) reader = std::thread([this] {
            char line[4096];
            while (std::fgets(line, sizeof line, pipe)) {
                // Held just while a line is stored, not while fgets blocks, so has and all can
                // look at the output while the tool is running.
                std::lock_guard<std::mutex> g(lock);
                lines.emplace_back(line);
                if (!lines.back().empty() && lines.back().back() == '\n') lines.back().pop_back();
            }
        });
    }
    int finish() {
        // The join comes first because pclose would free the stream under the reader. The reader
        // ends when the tool's output closes, so this waits for the tool. A second call returns
        // the stored status.
        if (reader.joinable()) reader.join();
        if (!pipe) return status;
        status = pclose(pipe);
        pipe = nullptr;
        return status;
    }
    // A failed ASSERT leaves the test early; without this the thread would still be joinable and
    // its destructor would end the whole test program.
    ~tool_process() { finish(); }
    bool has(const std::string& prefix) {
        std::lock_guard<std::mutex> g(lock);
        for (auto& l : lines)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::string all() {
        std::lock_guard<std::mutex> g(lock);
        std::string s;
        for (auto& l : lines) s += l + "\n";
        return s;
    }
    FILE* pipe;
    int status = -1;
    std::thread reader;
    std::mutex lock;
    std::vector<std::string> lines;
};

// Compares the odd bytes, which are luma in UYVY. If each luma sample is off by 2, the mean square
// is 4 and the result is 10 x log10(65025 / 4), about 42.1 dB; off by 3 gives about 38.6 and
// misses the 40 asked for below.
double luma_psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double se = 0;
    size_t n = 0;
    for (size_t i = 1; i < a.size() && i < b.size(); i += 2, ++n) se += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
    // Avoids a division by zero for equal pictures. Empty input ends here too, so the caller
    // checks for an empty picture first.
    if (se == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

// Returns the picture as UYVY, two bytes a pixel, or an empty vector if a step fails. The FourCC
// is read from the first four typed bytes, so the caller must have checked that they are there.
std::vector<uint8_t> decode(const vyn::test::raw_message& m, int w, int h) {
    C::video_format in;
    in.fourcc = load_le32(m.typed.data());
    in.width = w;
    in.height = h;
    in.frame_format = 0;
    auto port = C::make_decompress_port(in, m.payload.data(), int64_t(m.payload.size()));
    C::video_format out, next;
    std::vector<uint8_t> picture(size_t(w) * 2 * h);
    if (!port || !port->prepare(out, in, m.payload.data(), int64_t(m.payload.size()))) return {};
    if (!port->process(next, out, picture.data(), w * 2)) return {};
    return picture;
}

}  // namespace

TEST(TestSenderProcess, VideoAudioMetadataAcrossNamespacesAndBack) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
    const std::string tool = std::string(VYN_BINARY_DIR) + "/tools/vyn_test_sender";
    struct stat st;
    ASSERT_EQ(stat(tool.c_str(), &st), 0) << tool << " is built with the library";
    vyn::test::net_namespace snd("snd"), rcv("rcv");
    vyn::test::veth_pair link({&snd, "10.200.61.1/24"}, {&rcv, "10.200.61.2/24"});
    ASSERT_TRUE(link.ok());

    // Declared after the namespaces and the link, so it is destroyed before them: the tool has
    // ended by the time its network is taken down.
    tool_process sender("ip netns exec " + snd.name() + " " + tool + " --name 'process test' --frames " +
                        std::to_string(frames) + " --size 1280x720 --wait 10000 --linger 1500");
    ASSERT_NE(sender.pipe, nullptr);
    // Polls for up to five seconds, 500 times 10 ms, as the tool prints its port once it is up.
    for (int i = 0; i < 500 && !sender.has("port="); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(sender.has("port=5961")) << sender.all();
    EXPECT_TRUE(sender.has("name=")) << sender.all();

    vyn::test::raw_receiver full, proxy;
    bool connected = false;
    rcv.run([&] {
        // A socket stays in the network namespace it was created in, so connecting inside run is
        // enough and the later reads and sends are done outside it.
        connected = proxy.connect(5961, "10.200.61.1") && full.connect(5961, "10.200.61.1");
    });
    ASSERT_TRUE(connected);
    ASSERT_TRUE(proxy.read_text("<vyn_identify"));
    ASSERT_TRUE(full.read_text("<vyn_identify"));
    proxy.send_text(versions);
    proxy.send_text("<vyn_video quality=\"low\"/>");
    proxy.send_text(streams);
    full.send_text(versions);
    // Asked before its video is on, the server passes the request on.
    full.send_text(vyn::protocol::make_keyframe_request_text());
    full.send_text(vyn::protocol::make_tally_text(true, false));
    full.send_text("<my_note x=\"1\"/>");
    full.send_text(streams);

    // The full-quality receiver: pictures, float audio and metadata.
    double best_psnr = 0;
    int video = 0, audio = 0, metadata = 0;
    bool audio_matches = false;
    std::vector<float> expected;
    // Ends when no message comes within three seconds, or earlier through the break at the bottom.
    while (auto m = full.read(std::chrono::milliseconds(3000))) {
        if (m->type == 0) {
            ASSERT_GE(m->typed.size(), 57u);
            EXPECT_EQ(load_le32(m->typed.data() + 28), 1u);  // full stream
            const int w = int(load_le32(m->typed.data() + 4)), h = int(load_le32(m->typed.data() + 8));
            EXPECT_EQ(w, width);
            EXPECT_EQ(h, height);
            const auto picture = decode(*m, w, h);
            ASSERT_FALSE(picture.empty());
            double psnr = 0;
            // The message is not matched by frame number. It is compared with all 12 reference
            // pictures and the best score counts.
            for (int i = 0; i < frames; ++i)
                psnr = std::max(psnr, luma_psnr(picture, vyn::test_pattern::uyvy_picture(width, height, i)));
            best_psnr = std::max(best_psnr, psnr);
            EXPECT_GE(psnr, 40.0);
            ++video;
        } else if (m->type == 1) {
            ASSERT_GE(m->typed.size(), 33u);
            EXPECT_EQ(load_le32(m->typed.data()), 0x74776F66u);  // fowt
            const int samples = int(load_le32(m->typed.data() + 4)), channels = int(load_le32(m->typed.data() + 8));
            EXPECT_EQ(channels, 2);
            // Two float peaks, one per channel, then interleaved 16-bit samples. With 1600 samples
            // that is 8 + 2 x 1600 x 2 = 6408 bytes.
            ASSERT_EQ(m->payload.size(), size_t(channels) * 4 + size_t(channels) * samples * 2);
            float peaks[2];
            std::memcpy(peaks, m->payload.data(), 8);
            const int16_t* v = reinterpret_cast<const int16_t*>(m->payload.data() + 8);
            // A sample is its 16-bit value times the channel's peak over 32767. The message is
            // interleaved and the reference holds one channel after the other, hence the two index
            // forms. Once a block has matched, later ones are just counted.
            for (int i = 0; i < frames && !audio_matches; ++i) {
                vyn::test_pattern::audio_frame(expected, 2, samples, 48000, int64_t(i) * samples);
                double worst = 0;
                for (int c = 0; c < 2; ++c)
                    for (int k = 0; k < samples; ++k)
                        worst = std::max(worst, std::fabs(double(v[k * 2 + c]) * peaks[c] / 32767.0 -
                                                          expected[size_t(c) * samples + k]));
                // For a peak of 1 this allows about 33 steps of the 16-bit scale.
                audio_matches = worst < 1e-3;
            }
            ++audio;
        } else if (m->type == 2 && m->text().rfind("<test_frame", 0) == 0) {
            ++metadata;
        }
        // Stops early once the tool reports that it has sent everything and each of the three
        // kinds has been seen.
        if (sender.has("sent ") && video > 0 && audio > 0 && metadata > 0) break;
    }
    EXPECT_GT(video, 0);
    EXPECT_GT(audio, 0);
    EXPECT_GT(metadata, 0);
    EXPECT_TRUE(audio_matches);
    EXPECT_GE(best_psnr, 40.0);

    // The proxy receiver gets the small picture.
    bool proxy_seen = false;
    while (auto m = proxy.read(std::chrono::milliseconds(2000))) {
        if (m->type != 0) continue;
        // Half of 1280x720 in both directions. The field at offset 28 is 0 here where the full
        // stream has 1.
        EXPECT_EQ(load_le32(m->typed.data() + 4), 640u);
        EXPECT_EQ(load_le32(m->typed.data() + 8), 360u);
        EXPECT_EQ(load_le32(m->typed.data() + 28), 0u);
        proxy_seen = true;
        break;
    }
    EXPECT_TRUE(proxy_seen);

    full.close();
    proxy.close();
    // After this the tool has exited and its output has been read to the end, so the checks below
    // cannot miss a late line.
    EXPECT_EQ(sender.finish(), 0);
    EXPECT_TRUE(sender.has("tally program=1 preview=0")) << sender.all();
    EXPECT_TRUE(sender.has("metadata <my_note x=\"1\"/>")) << sender.all();
    EXPECT_TRUE(sender.has("keyframe-request")) << sender.all();
}
