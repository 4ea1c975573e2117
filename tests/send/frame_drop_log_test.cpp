// A sender drops frames it cannot take; the first one of each reason must
// reach the log at warning level, and only the first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "send/context/send_context.h"
#include "send/frame_records.h"
#include "send/recording_server.h"
#include "support/fake_ticks.h"
#include "support/private_network.h"
#include "support/scoped_env.h"

// Initialised before main, so the call comes before the test creates a sender.
[[maybe_unused]] static const bool in_private_network = vyn::test::use_private_network();

namespace {

// The log is switched on through the environment before the settings load.
const scratch_folder& log_folder() {
    // Built on first use, so the initialiser of log_on can call this whatever the order of the
    // other statics. The test later reads from the same folder.
    static const scratch_folder folder;
    return folder;
}
// A namespace-scope initialiser runs before main, and so before the test creates the context that
// logs.
[[maybe_unused]] const bool log_on = [] {
    setenv("vyn.log.enable", "true", 1);
    setenv("vyn.log.dir", log_folder().path().c_str(), 1);
    return true;
}();

int64_t fixed_wall() { return 16000000000000000; }

// The log's name carries the process id. If the file cannot be opened the result is empty, and the
// test then fails on its counts instead of passing unnoticed.
std::vector<std::string> warning_lines() {
    std::ifstream in(log_folder().path() + "vyn_log_" + std::to_string(getpid()) + ".txt");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (line.find("[warning]") != std::string::npos) out.push_back(line);
    return out;
}

// The logged text is searched for as a substring, so the start of the message is enough. The
// lambdas capture nothing, which is what lets them convert to a plain function pointer.
struct bad_frame {
    const char* name;
    const char* logged;  // what the log line must say
    void (*send)(vynlib_send_context&);
};

// The record points into picture, so the caller must keep that vector alive until the frame has
// been sent.
VYNlib_video_frame_v2_t uyvy(std::vector<uint8_t>& picture, int width, int height, int stride) {
    picture.assign(size_t(4096) * 64, 0x80);
    return vyn::test::video_record(VYNlib_fourcc_UYVY, width, height, picture.data(), stride);
}

void send_video(vynlib_send_context& c, const VYNlib_video_frame_v2_t& f) { c.send_video(&f, nullptr); }

// One channel, so channel_stride has to cover samples * 4 bytes. The buffer holds 4096 floats and
// lives only for this call.
void send_audio(vynlib_send_context& c, uint32_t fourcc, int rate, int samples, int stride) {
    std::vector<float> samples_buffer(4096, 0.0f);
    VYNlib_audio_frame_v3_t a;
    a.fourcc = VYNlib_audio_fourcc_t(fourcc);
    a.sample_rate = rate;
    a.channel_count = 1;
    a.sample_count = samples;
    a.data = reinterpret_cast<uint8_t*>(samples_buffer.data());
    a.channel_stride = stride;
    c.send_audio(a, nullptr);
}

// Each entry needs a drop reason of its own: the test expects exactly one line per entry, so two
// entries sharing a reason would break the counts.
const bad_frame cases[] = {
    {"unknown FourCC", "video frame dropped: its FourCC is not one",
     [](vynlib_send_context& c) {
         std::vector<uint8_t> p;
         auto f = uyvy(p, 64, 64, 0);
         f.fourcc = 0x12345678u;
         send_video(c, f);
     }},
    {"stride below a row", "video frame dropped: its stride is negative or below one row",
     [](vynlib_send_context& c) {
         // A UYVY row of 64 pixels takes 128 bytes, so a stride of 100 is too short.
         std::vector<uint8_t> p;
         send_video(c, uyvy(p, 64, 64, 100));
     }},
    {"size below 2x2", "video frame dropped: its width or height is too small",
     [](vynlib_send_context& c) {
         std::vector<uint8_t> p;
         send_video(c, uyvy(p, 1, 64, 0));
     }},
    {"field format outside the four", "video frame dropped: its field format is not one of the four",
     [](vynlib_send_context& c) {
         std::vector<uint8_t> p;
         auto f = uyvy(p, 64, 64, 0);
         // The value is copied in as bytes because 9 is not an enumerator and an int does not
         // convert to the enum by itself.
         const int32_t bad = 9;
         std::memcpy(&f.field_format, &bad, sizeof bad);
         send_video(c, f);
     }},
    {"H.264 without its header", "video frame dropped: its compressed data is missing",
     [](vynlib_send_context& c) {
         // The last argument is the size of the ten-byte buffer here, not the length of a picture
         // row.
         std::vector<uint8_t> p(10, 0);
         send_video(c, vyn::test::video_record(VYNlib_fourcc_H264, 64, 64, p.data(), 10));
     }},
    {"Opus at a rate it does not have", "audio frame dropped: OPUS audio format is not an expected sample rate",
     [](vynlib_send_context& c) { send_audio(c, VYNlib_fourcc_Opus, 44100, 960, 100); }},
    {"float audio with a short stride", "audio frame dropped: The channel stride of floating-point audio",
     [](vynlib_send_context& c) { send_audio(c, VYNlib_fourcc_FLTp, 48000, 1000, 400); }},
};

TEST(frame_drop_log, first_frame_of_each_reason_is_logged_once_at_warning_level) {
    {
        // The options keep a pointer to ticks, so it is declared before the context and outlives
        // it.
        fake_ticks ticks;
        auto record = std::make_shared<vyn::test::server_record>();
        send_context_options options;
        options.ticks = &ticks;
        options.wall = fixed_wall;
        options.server = vyn::test::recording_factory(record);
        VYNlib_send_create_t r;
        const std::string name = "drops-" + std::to_string(getpid());
        r.name = name.c_str();
        // With pacing off, the sends are not held to the frame rate.
        r.pace_video = r.pace_audio = false;
        vynlib_send_context* context = vynlib_send_context::create(&r, nullptr, false, options);
        ASSERT_NE(context, nullptr);
        // Each bad frame goes out three times, so a reason that was logged on every drop would
        // show up as three lines instead of one.
        for (const bad_frame& bad : cases)
            for (int i = 0; i < 3; ++i) bad.send(*context);
        // The record gives back its message references before the context that produced them is
        // destroyed.
        record->release_all();
        vynlib_send_context::destroy(context);
    }  // the last logger gone, the log file holds every line
    const std::vector<std::string> lines = warning_lines();
    for (const bad_frame& bad : cases) {
        int seen = 0;
        for (const std::string& line : lines) seen += line.find(bad.logged) != std::string::npos;
        EXPECT_EQ(seen, 1) << bad.name;
    }
    // Also catches warnings that match no case, which the loop above would not notice.
    EXPECT_EQ(lines.size(), std::size(cases));
}

}  // namespace
