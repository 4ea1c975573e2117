// h26x_bench encode --input RAW --size WxH --layout UYVY|BGRA|BGR|NV12 --fps N
//                   [--frames N] [--output STREAM]
// (run_encode takes the arguments from "encode" on.)
// Encodes the RAW file's pictures (cycled up to --frames) through the
// library's H.264 encoder, frame by frame as a sender would, and prints one
// JSON line: frames a second, the mean and worst milliseconds a frame, the
// latency in frames (pictures submitted before a picture's packet came out)
// and, when the ffmpeg command line is there to decode the stream, the mean
// luma PSNR against the input.
#include "codecs/framework/compressed_packet.h"
#include "codecs/framework/video_codec.h"
#include "codecs/framework/video_codec_factory.h"
#include "platform/video_encode/h264_encoder.h"
#include "tests/support/media_streams.h"
#include "encode.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace C = Processing::VYN::Codecs;

namespace {

[[noreturn]] void encode_usage(const std::string& why) {
    std::fprintf(stderr, "h26x_bench: %s\nusage: h26x_bench encode --input RAW --size WxH "
                 "--layout UYVY|BGRA|BGR|NV12 --fps N [--frames N] [--output STREAM]\n", why.c_str());
    std::exit(2);
}

struct layout {
    uint32_t fourcc;
    const char* ffmpeg_name;  // for the decode that measures PSNR
};

const std::map<std::string, layout> layouts = {
    {"UYVY", {C::fourcc::UYVY, "uyvy422"}},
    {"BGRA", {C::fourcc::BGRA, "bgra"}},
    {"BGR", {C::fourcc::BGR_, "bgr24"}},
    {"NV12", {C::fourcc::NV12, "nv12"}},
};

int64_t picture_bytes(uint32_t fourcc, int64_t w, int64_t h) {
    if (fourcc == C::fourcc::UYVY) return 2 * w * h;
    if (fourcc == C::fourcc::BGRA) return 4 * w * h;
    if (fourcc == C::fourcc::BGR_) return 3 * w * h;
    return w * h + w * (h / 2);
}

// Luma of a picture of the input layout, for the PSNR.
// Empty for RGB input, whose luma the bench does not compute.
std::vector<uint8_t> source_luma(uint32_t fourcc, const uint8_t* p, int w, int h) {
    std::vector<uint8_t> y(size_t(w) * size_t(h));
    if (fourcc == C::fourcc::UYVY) {
        for (size_t i = 0; i < y.size(); ++i) y[i] = p[2 * i + 1];
    } else if (fourcc == C::fourcc::NV12) {
        std::memcpy(y.data(), p, y.size());
    } else {
        y.clear();
    }
    return y;
}

double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - b[i];
        se += d * d;
    }
    return 10 * std::log10(255.0 * 255.0 / std::max(se / double(n), 1e-9));
}

}  // namespace

int run_encode(int argc, char** argv) {
    std::map<std::string, std::string> opt;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strncmp(argv[i], "--", 2) != 0) encode_usage(std::string("unexpected ") + argv[i]);
        opt[argv[i] + 2] = argv[i + 1];
    }
    for (const char* need : {"input", "size", "layout", "fps"})
        if (!opt.count(need)) encode_usage(std::string("--") + need + " is required");
    int w = 0, h = 0;
    if (std::sscanf(opt["size"].c_str(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) encode_usage("bad --size");
    if (!layouts.count(opt["layout"])) encode_usage("unknown --layout");
    const layout lay = layouts.at(opt["layout"]);
    const int fps = std::atoi(opt["fps"].c_str());
    if (fps <= 0) encode_usage("bad --fps");
    const int frames = opt.count("frames") ? std::atoi(opt["frames"].c_str()) : 300;
    if (!vyn::platform::h264_encoding_available()) encode_usage(vyn::platform::h264_library_name() + " is not installed");

    const std::vector<uint8_t> raw = vyn::test::read_binary_file(opt["input"]);
    const int64_t bytes = picture_bytes(lay.fourcc, w, h);
    const int64_t pictures = int64_t(raw.size()) / bytes;
    if (pictures < 1) encode_usage("the input holds no whole picture of that size and layout");

    C::video_format in;
    in.fourcc = lay.fourcc;
    in.width = w;
    in.height = h;
    in.frame_rate_n = fps;
    in.frame_rate_d = 1;
    in.metadata = "<compress FourCC=\"H264\"/>";
    C::video_codec holder(C::codec_encoding_wanted);
    std::vector<uint8_t> packet;
    std::string stream;
    int64_t payload = 0;
    double total_ms = 0, worst_ms = 0;
    int latency = 0, delivered = 0;
    for (int i = 0; i < frames; ++i) {
        const uint8_t* pic = raw.data() + (i % pictures) * bytes;
        in.timecode = i;
        const auto t0 = std::chrono::steady_clock::now();
        C::video_format out;
        if (!holder.prepare(out, in, pic, bytes)) encode_usage("the encoder refused frame " + std::to_string(i));
        while (!out.is_empty()) {
            packet.resize(out.data_size);
            const C::video_format destination = out;
            if (!holder.process(out, destination, packet.data(), int64_t(packet.size()))) break;
            latency = std::max(latency, i - int(destination.timecode));
            ++delivered;
            C::compressed_packet_header hd;
            if (C::read_compressed_packet_header(packet.data(), int64_t(packet.size()), hd)) {
                payload += hd.payload_size;
                stream.append(reinterpret_cast<const char*>(packet.data() + 44), hd.payload_size);
            }
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        total_ms += ms;
        worst_ms = std::max(worst_ms, ms);
    }

    // PSNR through the ffmpeg command line's decoder, when it is there.
    double psnr_y = -1;
    const std::string path = opt.count("output") ? opt["output"]
                                                 : "/tmp/h26x_bench." + std::to_string(::getpid()) + ".h264";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(stream.data(), 1, stream.size(), f);
        std::fclose(f);
    }
    const std::string cmd = "ffmpeg -nostdin -v error -i " + path + " -f rawvideo -pix_fmt yuv420p - 2>/dev/null";
    if (FILE* dec = ::popen(cmd.c_str(), "r")) {
        // 4:2:0 pictures as decoded (a grey output would be rescaled to full range).
        std::vector<uint8_t> luma(size_t(w) * size_t(h) + 2 * (size_t(w + 1) / 2) * (size_t(h + 1) / 2));
        double sum = 0;
        int n = 0;
        while (std::fread(luma.data(), 1, luma.size(), dec) == luma.size()) {
            const auto src = source_luma(lay.fourcc, raw.data() + (n % pictures) * bytes, w, h);
            if (src.empty()) break;
            sum += psnr(luma.data(), src.data(), src.size());
            ++n;
        }
        ::pclose(dec);
        if (n > 0) psnr_y = sum / n;
    }
    if (!opt.count("output")) std::remove(path.c_str());

    std::printf("{\"codec\": \"h264\", \"layout\": \"%s\", \"width\": %d, \"height\": %d, \"frames\": %d, "
                "\"fps\": %.2f, \"mean_ms_per_frame\": %.3f, \"ms_per_frame\": %.3f, \"latency_frames\": %d, "
                "\"mbit_per_second\": %.3f, \"psnr_y\": %.3f}\n",
                opt["layout"].c_str(), w, h, frames, 1000.0 * frames / std::max(total_ms, 1e-9),
                total_ms / frames, worst_ms, latency, double(payload) * 8 * fps / frames / 1e6, psnr_y);
    return delivered == frames ? 0 : 1;
}
