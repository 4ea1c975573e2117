// A sender for tests between processes: loads libvyn.so, makes a sender
// through the C interface, prints its name and port, waits for a receiver,
// then sends generated video, float audio and metadata. What receivers send
// back (metadata, tally, keyframe requests) is printed one line each.
#include <sys/socket.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tools/test_pattern.h"
#include "tools/listening_port.h"
#include "vyn.h"

namespace {

// Values used for whatever the command line leaves out. parse writes into them as it goes, so they
// are only fit for use once it has returned true. json points into argv and stays null when the
// option is not given.
struct options {
    std::string name = "test sender";
    int frames = 30;
    int width = 1280, height = 720;
    int rate_n = 30000, rate_d = 1001;
    int channels = 2;
    int wait_ms = 10000;   // for the first receiver
    int linger_ms = 1000;  // after the last frame
    bool pace = true;
    bool noise = false;  // detailed pictures, a few made ahead and sent in turn
    const char* json = nullptr;
    uint32_t fourcc = VYNlib_fourcc_UYVY;
};

const char* const usage_text =
    "usage: vyn_test_sender [--name NAME] [--frames N] [--size WxH] [--rate N/D] [--channels C]\n"
    "                       [--wait MS] [--linger MS] [--no-pace] [--noise] [--json TEXT]\n"
    "                       [--format UYVY|BGRA|BGRX|RGBA|RGBX|I420|YV12|NV12]\n";

void usage() { std::fputs(usage_text, stderr); }

void help() {
    std::printf("%s\n"
                "A vyn sender of generated test pictures, stereo float audio and one metadata text a\n"
                "frame, for trying a receiver or a network. It announces the source NAME, waits for a\n"
                "receiver, sends the frames and ends.\n\n"
                "  --name NAME      the source name (default \"test sender\")\n"
                "  --frames N       frames to send (default 30)\n"
                "  --size WxH       picture size (default 1280x720)\n"
                "  --rate N/D       frame rate (default 30000/1001)\n"
                "  --channels C     audio channels, 0 for none (default 2)\n"
                "  --wait MS        how long to wait for the first receiver (default 10000)\n"
                "  --linger MS      how long to stay after the last frame (default 1000)\n"
                "  --no-pace        send as fast as it can instead of at the frame rate\n"
                "  --noise          detailed UYVY pictures (large compressed frames)\n"
                "  --json TEXT      the sender's JSON settings, e.g. '{\"vyn.unicast.send.enable\":true}'\n"
                "  --format F       the layout handed to the sender (default UYVY)\n"
                "  --help           this text\n\n"
                "It prints \"name=<full source name>\" and \"port=<TCP port>\" once the sender runs,\n"
                "then a line for each metadata text, tally change and keyframe request a receiver sends.\n",
                usage_text);
}

// An option that takes a value matches only when another argument follows, so a trailing
// "--frames" falls through to the final else and is refused like an unknown word. A repeated
// option overwrites the earlier value.
bool parse(int argc, char** argv, options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--no-pace") o.pace = false;
        else if (a == "--noise") o.noise = true;
        else if (a == "--name" && has_value) o.name = argv[++i];
        else if (a == "--frames" && has_value) o.frames = std::atoi(argv[++i]);
        else if (a == "--size" && has_value && std::sscanf(argv[++i], "%dx%d", &o.width, &o.height) == 2) continue;
        else if (a == "--rate" && has_value && std::sscanf(argv[++i], "%d/%d", &o.rate_n, &o.rate_d) == 2) continue;
        else if (a == "--channels" && has_value) o.channels = std::atoi(argv[++i]);
        else if (a == "--wait" && has_value) o.wait_ms = std::atoi(argv[++i]);
        else if (a == "--linger" && has_value) o.linger_ms = std::atoi(argv[++i]);
        else if (a == "--json" && has_value) o.json = argv[++i];
        else if (a == "--format" && has_value && std::strlen(argv[i + 1]) == 4) {
            const char* f = argv[++i];
            o.fourcc = VYNlib_FOURCC(f[0], f[1], f[2], f[3]);
        } else return false;
    }
    const bool known_format = vyn::test_pattern::is_rgb_fourcc(o.fourcc) || o.fourcc == VYNlib_fourcc_UYVY ||
                              o.fourcc == VYNlib_fourcc_I420 || o.fourcc == VYNlib_fourcc_YV12 ||
                              o.fourcc == VYNlib_fourcc_NV12;
    // The pictures made for --noise are UYVY, so another format with it is refused. Both rate
    // parts must be positive since each frame's timing divides by rate_n. Zero frames and zero
    // channels are valid: nothing is sent, or no audio.
    return known_format && (!o.noise || o.fourcc == VYNlib_fourcc_UYVY) && o.frames >= 0 && o.width >= 2 && o.height >= 2 && o.rate_n > 0 && o.rate_d > 0 && o.channels >= 0;
}


// Polls with a timeout of 0 so that it doesn't hold up the frame loop. main calls it after each
// frame, during the linger time and once more before the sender is destroyed.
void report_back(VYNlib_send_instance_t s) {
    VYNlib_metadata_frame_t m;
    // Drains everything queued, not just one text. Each captured frame goes back to the library
    // after its text is printed, so m.data must not be used after that.
    while (VYNlib_send_capture(s, &m, 0) == VYNlib_frame_kind_metadata) {
        std::printf("metadata %s\n", m.data);
        VYNlib_send_free_metadata(s, &m);
    }
    VYNlib_tally_t t;
    // Kept between calls so that a line appears only when the tally changes. It starts all off, so
    // a first tally with both flags off prints nothing.
    static VYNlib_tally_t last{};
    if (VYNlib_send_get_tally(s, &t, 0) && (t.on_program != last.on_program || t.on_preview != last.on_preview)) {
        std::printf("tally program=%d preview=%d\n", int(t.on_program), int(t.on_preview));
        last = t;
    }
    if (VYNlib_send_wait_for_keyframe_request(s, 0, nullptr)) std::printf("keyframe-request\n");
    // Output to a pipe is buffered in blocks; without the flush a process reading it would see
    // these lines late.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    // Looked for before parsing, so help is printed with status 0 even when other arguments are
    // bad.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            help();
            return 0;
        }
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    VYNlib_send_create_t create;
    create.name = o.name.c_str();
    // The frame loop has no sleep of its own; these two flags are all that asks for sending at the
    // frame rate.
    create.pace_video = create.pace_audio = o.pace;
    VYNlib_send_instance_t s = VYNlib_send_create_v2(&create, o.json);
    if (!s) {
        std::fprintf(stderr, "vyn_test_sender: no sender could be made\n");
        return 1;
    }
    // Printed and flushed before the wait, so that a script can read the name and port and start
    // the receiver being waited for.
    std::printf("name=%s\nport=%d\n", VYNlib_send_get_source_name(s)->name, vyn::tools::listening_port());
    std::fflush(stdout);
    if (VYNlib_send_get_no_connections(s, uint32_t(o.wait_ms)) == 0) {
        std::fprintf(stderr, "vyn_test_sender: no receiver came\n");
        VYNlib_send_destroy(s);
        return 1;
    }

    // Samples per channel in one frame, rounded down: 48000 * 1001 / 30000 = 1601.6 gives 1601,
    // and 25/1 gives 1920. The long long constant keeps the product from overflowing int when
    // rate_d is large.
    const int samples = int((48000LL * o.rate_d) / o.rate_n);
    std::vector<float> sound;
    std::vector<vyn::test_pattern::laid_out_picture> noisy;
    // Four detailed pictures are made before the loop so that making them costs no time between
    // frames. UYVY takes 2 bytes a pixel, hence a stride of 2560 for a width of 1280.
    for (int k = 0; o.noise && k < 4; ++k)
        noisy.push_back({vyn::test_pattern::noisy_uyvy_picture(o.width, o.height, k), 2 * o.width});
    for (int i = 0; i < o.frames; ++i) {
        vyn::test_pattern::laid_out_picture fresh;
        if (!o.noise) fresh = vyn::test_pattern::picture_as(o.fourcc, o.width, o.height, i);
        // A reference, so no picture is copied. Frame 5 of a noisy run reuses picture 1; otherwise
        // fresh holds the bytes until the end of this pass.
        const vyn::test_pattern::laid_out_picture& picture = o.noise ? noisy[std::size_t(i) % noisy.size()] : fresh;
        VYNlib_video_frame_v2_t v;
        v.width = o.width;
        v.height = o.height;
        v.fourcc = o.fourcc;
        v.rate_numerator = o.rate_n;
        // In units of 100 ns: at 30000/1001, frame 1 gets 333666 and frame 3 gets 1001000. Working
        // from i each time keeps the rounding from adding up.
        v.rate_denominator = o.rate_d;
        // Timecodes count frames: a receiver can tell which ones it missed.
        v.timecode = int64_t(i) * 10000000 * o.rate_d / o.rate_n;
        v.data = const_cast<uint8_t*>(picture.bytes.data());
        v.stride = picture.stride;
        VYNlib_send_send_video_v2(s, &v);

        if (o.channels > 0) {
            // The last argument is the number of samples in all earlier frames, 3202 for frame 2
            // at 1601 a frame, so the sound can carry on from one frame to the next.
            vyn::test_pattern::audio_frame(sound, o.channels, samples, 48000, int64_t(i) * samples);
            VYNlib_audio_frame_v2_t a;
            a.sample_rate = 48000;
            a.channel_count = o.channels;
            a.sample_count = samples;
            a.data = sound.data();
            // Channels lie one after another as 4-byte floats, so the step between them is in
            // bytes: 6404 for 1601 samples.
            a.channel_stride = 4 * samples;
            VYNlib_send_send_audio_v2(s, &a);
        }
        // Kept in a named string because m.data points into it during the send.
        const std::string text = vyn::test_pattern::metadata_text(i);
        VYNlib_metadata_frame_t m;
        m.data = const_cast<char*>(text.c_str());
        VYNlib_send_send_metadata(s, &m);
        report_back(s);
    }
    std::printf("sent %d\n", o.frames);
    std::fflush(stdout);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.linger_ms);
    while (std::chrono::steady_clock::now() < until) {
        report_back(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Picks up what came in during the last sleep, and gives one more poll when the linger time is
    // 0.
    report_back(s);
    VYNlib_send_destroy(s);
    return 0;
}
