// audio_codec_bench --codec aac|aac-ffmpeg|opus|fowt --input FILE [--channels N] [--repeat N]
// Decodes a whole stream through the library's audio codec holder, as a
// receiver does, and prints one JSON line with the decode cost in
// microseconds per second of audio. Inputs: AAC as ADTS (aac: through the
// audio converter, aac-ffmpeg: through FFmpeg's decoder), Opus as Ogg, fowt as
// raw interleaved 32-bit float at 48 kHz, packed here into 480-sample frames.
#include "codecs/audio/audio_codec.h"
#include "codecs/audio/audio_codec_factory.h"
#include "codecs/framework/compressed_packet.h"
#include "tests/support/media_streams.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace C = Processing::VYN::Codecs;

namespace {

// Serves for bad options and for unusable input alike, and ends with status 2. Being noreturn, it
// lets callers carry on below it without a fallback.
[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr, "audio_codec_bench: %s\nusage: audio_codec_bench --codec aac|aac-ffmpeg|opus|fowt "
                 "--input FILE [--channels N] [--repeat N]\n", why.c_str());
    std::exit(2);
}

// formats and frames run in parallel: entry i of one describes entry i of the other, so they must
// be appended together.
struct stream {
    std::vector<C::audio_format> formats;
    std::vector<std::vector<uint8_t>> frames;
    int64_t samples = 0;  // per channel, all frames
    int rate = 48000;
};

// Lays out one packet as a 44-byte header, the coded frame, then the decoder configuration. The
// header stores both sizes, which is how the two parts can be told apart. The time t is counted in
// samples.
std::vector<uint8_t> aac_packet(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& config, int64_t t) {
    C::compressed_packet_header h;
    h.fourcc = C::fourcc::AAC;
    h.pts = h.dts = t;
    h.flags = 1;
    h.payload_size = uint32_t(frame.size());
    h.extra_size = uint32_t(config.size());
    std::vector<uint8_t> p(44 + frame.size() + config.size());
    C::write_compressed_packet_header(h, p.data());
    std::memcpy(p.data() + 44, frame.data(), frame.size());
    std::memcpy(p.data() + 44 + frame.size(), config.data(), config.size());
    return p;
}

// The compact float layout of one frame: per channel its peak, then the
// values of the channels that are not silent.
std::vector<uint8_t> fowt_frame(const float* pcm, int n, int channels) {
    // Starting from zero means that a channel with nothing but zeros keeps a peak of exactly 0,
    // which marks it as silent below.
    std::vector<float> peak(size_t(channels), 0.0f);
    for (int i = 0; i < n * channels; ++i) peak[size_t(i % channels)] = std::max(peak[size_t(i % channels)], std::fabs(pcm[i]));
    int sounding = 0;
    for (float p : peak) sounding += p != 0.0f;
    // A float peak for each channel plus 2 bytes per value of the sounding ones. Stereo with 480
    // samples takes 8 + 1920 = 1928 bytes, or 968 if one channel is silent.
    std::vector<uint8_t> out(size_t(4 * channels + 2 * n * sounding));
    std::memcpy(out.data(), peak.data(), size_t(4 * channels));
    auto* v = reinterpret_cast<int16_t*>(out.data() + 4 * channels);
    // Values are interleaved over the sounding channels only. Dividing by the peak brings them
    // into -1 to 1, so with a peak of 0.5 a sample of -0.5 is stored as -32767. Skipping silent
    // channels also avoids dividing by zero.
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
            if (peak[size_t(c)] != 0.0f) *v++ = int16_t(std::lrint(pcm[i * channels + c] / peak[size_t(c)] * 32767));
    return out;
}

// An input that yields no frames comes back as an empty stream, which main rejects; an unknown
// codec ends the program here.
stream load(const std::string& codec, const std::string& path, int channels) {
    const auto file = vyn::test::read_binary_file(path);
    stream s;
    if (codec == "aac" || codec == "aac-ffmpeg") {
        const auto adts = vyn::test::adts_frames(file);
        s.rate = adts.sample_rate;
        for (size_t i = 0; i < adts.frames.size(); ++i) {
            C::audio_format f;
            f.fourcc = C::fourcc::AAC;
            f.channels = adts.channels;
            f.sample_rate = adts.sample_rate;
            f.samples = 1024;
            s.formats.push_back(f);
            // Each AAC frame counts as 1024 samples, so frame 3 is stamped 3072.
            s.frames.push_back(aac_packet(adts.frames[i], adts.config, int64_t(i) * 1024));
            s.samples += 1024;
        }
    } else if (codec == "opus") {
        const auto packets = vyn::test::ogg_packets(file);
        // An Ogg Opus stream opens with two header packets, so fewer than three packets means no
        // audio. The length test also covers the read of byte 9, the channel count.
        if (packets.size() < 3 || packets[0].size() < 19) return s;
        const int ch = packets[0][9];
        // Starts behind the two header packets. The sample count is not set, as the packets are
        // not parsed here; main measures the length from what is decoded.
        for (size_t i = 2; i < packets.size(); ++i) {
            C::audio_format f;
            f.fourcc = C::fourcc::Opus;
            f.channels = ch;
            f.sample_rate = 48000;
            s.formats.push_back(f);
            s.frames.push_back(packets[i]);
        }
    } else if (codec == "fowt") {
        // Counts whole samples per channel; stray bytes at the end are dropped. A stereo file of
        // 1,000,000 bytes has 125,000.
        const size_t total = file.size() / 4 / size_t(channels);
        std::vector<float> pcm(total * size_t(channels));
        std::memcpy(pcm.data(), file.data(), pcm.size() * 4);
        // Only full frames are used: 125,000 samples make 260 frames, and the last 200 samples are
        // left out.
        for (size_t at = 0; at + 480 <= total; at += 480) {
            C::audio_format f;
            f.fourcc = C::fourcc::fowt;
            f.channels = channels;
            f.samples = 480;
            s.formats.push_back(f);
            s.frames.push_back(fowt_frame(pcm.data() + at * size_t(channels), 480, channels));
            s.samples += 480;
        }
    } else {
        usage("unknown --codec");
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> opt;
    // Arguments are read as name and value pairs, stored without the dashes; when a name is
    // repeated, the last value wins.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strncmp(argv[i], "--", 2) != 0) usage(std::string("unexpected ") + argv[i]);
        opt[argv[i] + 2] = argv[i + 1];
    }
    if (!opt.count("codec") || !opt.count("input")) usage("--codec and --input are required");
    const std::string codec = opt["codec"];
    // Only fowt input uses this, since raw samples do not state their layout; AAC and Opus take
    // the count from the stream.
    const int channels = opt.count("channels") ? std::atoi(opt["channels"].c_str()) : 2;
    // At least one pass is run, because atoi turns text that is not a number into 0.
    const int repeat = opt.count("repeat") ? std::max(1, std::atoi(opt["repeat"].c_str())) : 3;
    stream s = load(codec, opt["input"], channels);
    if (s.frames.empty()) usage("no frames in the input");
    // Both AAC choices load the same packets and differ only in this flag, so their results can be
    // compared.
    const uint64_t flags = codec == "aac-ffmpeg" ? uint64_t(C::audio_no_platform_aac) : uint64_t(0);

    std::vector<float> planar;
    double best_us = 1e300;
    int64_t decoded = 0;
    for (int r = 0; r < repeat; ++r) {  // the best of the repeats, each a fresh stream
        // A new holder keeps decoder state from leaking between passes. It is built before the
        // clock starts, so its constructor is not timed.
        C::audio_codec holder(flags);
        decoded = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < s.frames.size(); ++i) {
            C::audio_format out = C::default_planar_float_format();
            if (!holder.prepare(out, s.formats[i], s.frames[i].data(), int64_t(s.frames[i].size()))) continue;
            // One packet may give several blocks of output. The loop relies on process to update
            // out, and ends when no samples are left or a call fails.
            while (out.samples > 0 && out.channels > 0) {
                // The buffer lives across packets and passes, so later passes seldom allocate;
                // taking the best pass keeps that cost out of the result.
                planar.resize(size_t(out.samples) * size_t(out.channels));
                // Keeps the size of this block, since out may already describe the next one when
                // decoded is increased.
                const C::audio_format dst = out;
                // The last argument is the distance in bytes between channels: 480 float samples
                // give 1920.
                if (!holder.process(out, dst, reinterpret_cast<uint8_t*>(planar.data()), int64_t(dst.samples) * 4)) break;
                decoded += dst.samples;
            }
        }
        // Read while the holder still exists, so tearing it down is not timed.
        best_us = std::min(best_us, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    // Uses the count of the last pass, as each pass starts again from 0. With 96,000 samples at 48
    // kHz this is 2 seconds, so a best time of 500 microseconds prints as 250.
    const double seconds = double(decoded) / s.rate;
    // Has to come before the output, which divides by seconds.
    if (decoded == 0) usage("nothing decoded");
    std::printf("{\"codec\": \"%s\", \"frames\": %zu, \"audio_seconds\": %.3f, \"us_per_audio_second\": %.2f}\n",
                codec.c_str(), s.frames.size(), seconds, best_us / seconds);
    return 0;
}
