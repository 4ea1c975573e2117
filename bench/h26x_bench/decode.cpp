// h26x_bench decode --input FILE --codec H264|HEVC|VP90 --path platform|ffmpeg
//                   --threads N --layout FOURCC|none [--seconds S]
// Decodes the stream (Annex B split at access unit delimiters; VP9 as IVF)
// over and over for at least S seconds and prints one JSON line with the
// frame rate. With --layout none the pictures are taken but not converted.
#include "codecs/ffmpeg/ffmpeg_video_decoder.h"
#include "codecs/framework/compressed_packet.h"
#include "codecs/framework/fourcc.h"
#include "codecs/framework/video_codec_factory.h"
#include "codecs/h26x/decode_h264.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace C = Processing::VYN::Codecs;
namespace pvd = vyn::platform::video_decode;
using bytes = std::vector<uint8_t>;

namespace {

// Settings of one run, with the values used for options left out. An empty input stands for a
// missing --input, which decode_main answers with the usage text.
struct options {
    std::string input, codec = "H264", path = "platform", layout = "none";
    int threads = 1;
    double seconds = 3.0;
};

// Gives 0 for a name that is not four characters long, so the indexing below stays inside the
// string.
uint32_t fourcc_of(const std::string& s) {
    if (s.size() != 4) return 0;
    return C::make_fourcc(s[0], s[1], s[2], s[3]);
}

// Cuts the stream at the start code of each access unit delimiter: NAL type 35 in bits 1 to 6 of
// the HEVC header byte (0x46 >> 1 is 35), type 9 in the low five bits for H.264. A zero before the
// start code belongs to the new unit, so in 00 00 00 01 09 the match is at 1 and the cut at 0.
// Bytes before the first delimiter are dropped, and a stream without delimiters gives no units.
std::vector<bytes> access_units(const bytes& s, bool hevc) {
    std::vector<size_t> cuts;
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 &&
            (hevc ? ((s[i + 3] >> 1) & 63) == 35 : (s[i + 3] & 0x1f) == 9))
            cuts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
    cuts.push_back(s.size());
    std::vector<bytes> out;
    for (size_t k = 0; k + 1 < cuts.size(); ++k) out.emplace_back(s.begin() + long(cuts[k]), s.begin() + long(cuts[k + 1]));
    return out;
}

// Skips the 32-byte IVF file header, then walks the frames by the size in each 12-byte frame
// header. A last frame cut short by the end of the file is left out.
std::vector<bytes> ivf_frames(const bytes& s) {
    std::vector<bytes> out;
    size_t at = 32;
    while (at + 12 <= s.size()) {
        // Little-endian size; the top byte is made unsigned first so that shifting it by 24 cannot
        // reach the sign bit of an int. The other eight header bytes are the timestamp, which is
        // not used.
        const uint32_t n = s[at] | s[at + 1] << 8 | s[at + 2] << 16 | uint32_t(s[at + 3]) << 24;
        at += 12;
        if (at + n > s.size()) break;
        out.emplace_back(s.begin() + long(at), s.begin() + long(at + n));
        at += n;
    }
    return out;
}

// Looks through the whole unit, because the delimiter and parameter sets come before the slices.
// Type 5 is an H.264 IDR slice; 19 and 20 are HEVC IDR pictures and 21 is CRA, where decoding can
// start too.
bool is_keyframe(const bytes& au, bool hevc) {
    for (size_t i = 0; i + 3 < au.size(); ++i)
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            const int t = hevc ? (au[i + 3] >> 1) & 63 : au[i + 3] & 0x1f;
            if (hevc ? (t == 19 || t == 20 || t == 21) : t == 5) return true;
        }
    return false;
}

// Reports success without writing to the destination, so the time measured is decoding rather than
// conversion.
struct no_conversion final : C::details::picture_converter {
    bool convert(C::details::picture_layout, const AVFrame&, const C::video_format&, uint8_t*, int64_t) override {
        return true;
    }
};

// Bytes in a row. The 4:2:2 layouts of the default case take four bytes for two pixels, with an
// odd width rounded up: 1919 gives 960 pairs and 3840 bytes.
int64_t stride_of(uint32_t fourcc, int width) {
    switch (fourcc) {
    case C::fourcc::NV12: return width;
    case C::fourcc::BGRA: case C::fourcc::BGRX: case C::fourcc::RGBA: case C::fourcc::RGBX: return int64_t(width) * 4;
    default: return (int64_t(width) + 1) / 2 * 4;  // UYVY, UYVA, P216
    }
}

int run_decode(const options& o) {
    std::ifstream f(o.input, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "cannot read %s\n", o.input.c_str());
        return 1;
    }
    const bytes file((std::istreambuf_iterator<char>(f)), {});
    const uint32_t fourcc = fourcc_of(o.codec);
    const bool hevc = fourcc == C::fourcc::HEVC;
    const bool vp9 = fourcc == C::fourcc::VP90;
    const std::vector<bytes> units = vp9 ? ivf_frames(file) : access_units(file, hevc);
    if (units.empty()) {
        std::fprintf(stderr, "no frames in %s\n", o.input.c_str());
        return 1;
    }
    int width = 0, height = 0;
    if (vp9 && file.size() >= 32) {
        // The IVF header has the size as 16-bit little-endian numbers: 80 07 at byte 12 is 1920.
        // For H.264 and HEVC both stay 0 and the input format below falls back to 1920x1080.
        width = file[12] | file[13] << 8;
        height = file[14] | file[15] << 8;
    }
    // Packets are built before the clock starts, so that splitting and copying stay out of the
    // frame rate. The first one also goes to the decoder's constructor.
    std::vector<bytes> packets;
    for (size_t i = 0; i < units.size(); ++i) {
        C::compressed_packet_header h;
        h.fourcc = fourcc;
        // Bit 0 marks a keyframe. For VP9 the frames are not examined and just the first is
        // marked.
        h.flags = (vp9 ? i == 0 : is_keyframe(units[i], hevc)) ? 1 : 0;
        h.payload_size = uint32_t(units[i].size());
        bytes p(44);
        C::write_compressed_packet_header(h, p.data());
        p.insert(p.end(), units[i].begin(), units[i].end());
        packets.push_back(std::move(p));
    }
    C::video_format in;
    in.fourcc = fourcc;
    in.width = width ? width : 1920;
    in.height = height ? height : 1080;
    in.frame_rate_n = 60;
    in.frame_rate_d = 1;
    const bool none = o.layout == "none";
    const uint32_t layout = none ? 0 : fourcc_of(o.layout);
    std::shared_ptr<C::details::picture_converter> converter =
        none ? std::shared_ptr<C::details::picture_converter>(std::make_shared<no_conversion>())
             : C::details::make_picture_converter();

    // One of the two is created, and from then on a null platform means the adapter is in use.
    // --threads reaches the platform decoder alone.
    std::unique_ptr<C::details::video_codec_impl::decode_h264> platform;
    std::unique_ptr<C::details::video_codec_impl::ffmpeg> adapter;
    if (o.path == "platform") {
        platform = std::make_unique<C::details::video_codec_impl::decode_h264>(
            in, packets[0].data(), int64_t(packets[0].size()), pvd::libavcodec_decode_platform(o.threads),
            converter);
        if (platform->unusable) {
            std::fprintf(stderr, "the platform decoder cannot decode this input\n");
            return 1;
        }
    } else {
        adapter = std::make_unique<C::details::video_codec_impl::ffmpeg>(
            in, packets[0].data(), int64_t(packets[0].size()), C::decoder_licensed, converter);
        if (adapter->unusable) {
            std::fprintf(stderr, "the FFmpeg adapter cannot decode this input\n");
            return 1;
        }
    }
    std::vector<uint8_t> buffer;
    int64_t frames = 0, failures = 0;
    int out_width = 0, out_height = 0;
    // Drains the pictures that a prepare left ready, until out has size 0. After a failure the
    // adapter's loop ends at once, while the platform's goes on with what out then holds.
    auto take = [&](C::video_format& out) {
        while (out.size != 0) {
            out_width = out.width;
            out_height = out.height;
            C::video_format dest = out;
            dest.fourcc = none ? out.fourcc : layout;
            const int64_t stride = stride_of(dest.fourcc, out.width);
            // Twice the row bytes times the height leaves room for the chroma plane: 1920x1080
            // NV12 gets 4147264 bytes and fills 3110400. The buffer grows but does not shrink, so
            // later pictures of the same size cost no allocation.
            const size_t need = size_t(stride) * out.height * 2 + 64;
            if (buffer.size() < need) buffer.resize(need);
            bool ok;
            if (platform && none) ok = platform->take_picture(out) != nullptr;
            else if (platform) ok = platform->process(out, dest, buffer.data(), stride);
            else ok = adapter->process(out, dest, buffer.data(), stride);
            ++frames;
            if (!ok) {
                ++failures;
                if (!platform) break;
            }
        }
    };
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    int passes = 0;
    // The time is checked after a whole pass, so the full stream is submitted at least once and a
    // run can exceed --seconds by up to a pass. The same decoder carries on from pass to pass.
    do {
        for (const bytes& p : packets) {
            C::video_format out;
            const bool ok = platform ? platform->prepare(out, in, p.data(), int64_t(p.size()))
                                     : adapter->prepare(out, in, p.data(), int64_t(p.size()));
            if (!ok) ++failures;
            take(out);
        }
        ++passes;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < o.seconds);
    std::printf("{\"codec\":\"%s\",\"path\":\"%s\",\"threads\":%d,\"layout\":\"%s\",\"width\":%d,\"height\":%d,"
                "\"frames\":%lld,\"passes\":%d,\"failures\":%lld,\"seconds\":%.4f,\"fps\":%.2f}\n",
                o.codec.c_str(), o.path.c_str(), platform ? o.threads : 1, o.layout.c_str(), out_width, out_height,
                (long long)frames, passes, (long long)failures, elapsed, double(frames) / elapsed);
    // Failures are counted in the JSON; they turn the exit status to 1 just when no picture came
    // out.
    return failures && frames == 0 ? 1 : 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: h26x_bench decode --input FILE --codec H264|HEVC|VP90 --path platform|ffmpeg "
                 "--threads N --layout FOURCC|none [--seconds S]\n");
    return 2;
}

}  // namespace

// Gets the arguments with the program name still in front, so options start at index 2, in pairs
// of name and value. Wrong usage returns 2, a run that cannot start returns 1.
int decode_main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "decode") != 0) return usage();
    options o;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--input") o.input = v;
        else if (k == "--codec") o.codec = v;
        else if (k == "--path") o.path = v;
        else if (k == "--threads") o.threads = std::stoi(v);
        else if (k == "--layout") o.layout = v;
        else if (k == "--seconds") o.seconds = std::stod(v);
        else return usage();
    }
    if (o.input.empty() || (o.path != "platform" && o.path != "ffmpeg")) return usage();
    if (o.path == "platform" && o.codec == "VP90") {
        std::fprintf(stderr, "VP9 goes through the FFmpeg path only\n");
        return 2;
    }
    return run_decode(o);
}
