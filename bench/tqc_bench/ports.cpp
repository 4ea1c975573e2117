// tqc_bench encode|decode --via-ports: the same work as the bare subcommands, through the
// sender's video compressor and through the receiver's codec holder with the Tavicor decompress
// port, so that the framework's cost over the bare engines shows.
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "codecs/framework/bitrate_estimate.h"
#include "codecs/framework/fourcc.h"
#include "codecs/framework/video_codec.h"
#include "command_line.h"
#include "file_io.h"
#include "json_line.h"
#include "picture_layouts.h"
#include "send/video_compressor/tqc_settings.h"
#include "send/video_compressor/video_compressor.h"
#include "subcommands.h"
#include "via_ports.h"

namespace C = Processing::VYN::Codecs;

namespace {

// The match is exact and case-sensitive, and an unknown name throws, so callers hold a valid code
// once this returns.
uint32_t codec_fourcc(const std::string& name) {
    if (name == "TQC0") return C::fourcc::TQC0;
    if (name == "TQC2") return C::fourcc::TQC2;
    if (name == "TQC7") return C::fourcc::TQC7;
    throw usage_error("unknown codec '" + name + "'");
}

}  // namespace

// Edits argv in place, so the option lists below need not name the flag. With {a, --via-ports, b,
// c}, argc goes from 4 to 3 and the slots then read a, b, c. Only the first occurrence is taken
// out.
bool take_via_ports(int& argc, char** argv) {
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], "--via-ports") == 0) {
            // The bound k + 1 < argc keeps the read inside the array. The old last slot keeps its
            // pointer, which the smaller argc hides.
            for (int k = i; k + 1 < argc; ++k) argv[k] = argv[k + 1];
            --argc;
            return true;
        }
    return false;
}

// Codes each picture `repeat` times through one compressor and times the locked
// configure-and-encode step as a whole. The options are checked before the input is read, and a
// picture that yields no bytes ends the run.
int run_encode_via_ports(int argc, char** argv) {
    const options o(argc, argv, {"size", "layout", "codec", "input", "quality", "framing", "workers", "repeat", "output"});
    const auto [w, h] = o.size("size");
    const auto layout = parse_raw_layout(o.text("layout"));
    // NV12 and YUY2 are valid names for the parser, but neither fits the two input kinds that
    // configure is given below.
    if (!layout || *layout == raw_layout::nv12 || *layout == raw_layout::yuy2)
        throw usage_error("the compressor takes UYVY, UYVA, P216 or PA16");
    const uint32_t fourcc = codec_fourcc(o.text("codec"));
    if (o.text_or("quality", "auto") != "auto") throw usage_error("the compressor runs its own rate control: --quality auto");
    const std::string framing = o.text_or("framing", "new");
    // Later code only compares with "new", so without this check a misspelt value would quietly
    // run as the old framing.
    if (framing != "new" && framing != "old") throw usage_error("bad --framing '" + framing + "'");
    const uint32_t repeat = o.number_or("repeat", 1, 1, 100000);
    const bool alpha = raw_layout_has_alpha(*layout);
    const bool deep = *layout == raw_layout::p216 || *layout == raw_layout::pa16;

    const std::vector<uint8_t> raw = read_file(o.text("input"));
    const uint64_t picture_bytes = raw_picture_bytes(*layout, w, h);
    // A partial last picture would be read past the end of the buffer. Refusing an empty file also
    // keeps `coded` above zero for the averages at the end.
    if (raw.empty() || raw.size() % picture_bytes) throw usage_error("input size is not a whole number of pictures");
    const size_t pictures = raw.size() / picture_bytes;

    C::video_compressor compressor;
    compressor.set_format_flags(framing == "new", framing == "new");
    const int64_t capacity = C::max_compressed_size(w, h, alpha);
    // One worst-case buffer serves every pass, so a coded picture has to be appended to the
    // records before the next encode overwrites it.
    std::vector<uint8_t> out(static_cast<size_t>(capacity));
    std::vector<uint8_t> records;
    // Bytes in a row of UYVY, and equally in a row of 16-bit CbCr pairs: four for every two
    // pixels, with odd widths rounded up. Width 1920 gives 3840 and width 1921 gives 3844.
    const uint32_t packed = (w + 1) / 2 * 4;
    uint64_t total_bytes = 0, coded = 0, new_format = 0;
    double seconds = 0;
    for (size_t i = 0; i < pictures; ++i) {
        const uint8_t* base = raw.data() + i * picture_bytes;
        for (uint32_t r = 0; r < repeat; ++r) {
            // The clock starts before the lock is taken, so locking and configuring count as part
            // of the framework's cost.
            const auto t0 = std::chrono::steady_clock::now();
            int32_t n;
            {
                // Held from configure through encode, so the settings just made are the ones this
                // picture is coded with.
                std::lock_guard hold(compressor.mutex());
                compressor.configure(deep ? C::video_compressor::input_planar16 : C::video_compressor::input_uyvy, alpha,
                                     int32_t(w), int32_t(h), 30000, 1001, 0, fourcc, 2, nullptr);
                if (deep) {
                    // The planes lie back to back: luma, CbCr, then alpha. At 1920x1080 CbCr
                    // starts at byte 4147200 and alpha, when there is one, at 8294400.
                    const uint8_t* cbcr = base + size_t(2) * w * h;
                    n = compressor.encode_planes(base, int32_t(2 * w), cbcr, int32_t(packed),
                                                 alpha ? cbcr + size_t(packed) * h : nullptr, int32_t(2 * w), 0,
                                                 out.data(), out.size());
                } else {
                    // The 8-bit alpha plane follows the packed rows with one byte a pixel, hence
                    // the stride of w. Layouts without alpha pass null.
                    n = compressor.encode(base, int32_t(packed), alpha ? base + size_t(packed) * h : nullptr, int32_t(w),
                                          0, out.data(), out.size());
                }
                if (n > 0 && C::tqc_header_is_new_format(out.data(), n)) ++new_format;
            }
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (n <= 0) throw usage_error("picture " + std::to_string(i) + " was not coded");
            // Every repeat counts towards bytes and time, but only the first is stored, so the
            // output holds each picture once.
            total_bytes += uint64_t(n);
            ++coded;
            if (r == 0) append_record(records, out.data(), uint32_t(n));
        }
    }
    if (o.has("output")) write_file(o.text("output"), records.data(), records.size());
    json_line()
        .add("op", std::string("encode"))
        .add("path", std::string("ports"))
        .add("codec", o.text("codec"))
        .add("layout", std::string(raw_layout_name(*layout)))
        .add("framing", framing)
        .add("width", static_cast<long long>(w))
        .add("height", static_cast<long long>(h))
        .add("bytes", static_cast<long long>(total_bytes / coded))
        .add("new_format", static_cast<long long>(new_format))
        .add("pictures", static_cast<long long>(coded))
        .add("mpix_per_s", double(w) * h * double(coded) / 1e6 / seconds)
        .add("ms_per_frame", seconds * 1000 / double(coded))
        .print();
    return 0;
}

// Runs all records once untimed, which checks that they decode and collects the output, then times
// `repeat` further passes. First-use set-up and output copying thus stay out of the figures.
int run_decode_via_ports(int argc, char** argv) {
    const options o(argc, argv, {"size", "codec", "input", "layout", "workers", "repeat", "output", "reference"});
    const auto [w, h] = o.size("size");
    const uint32_t fourcc = codec_fourcc(o.text("codec"));
    const std::string layout = o.text("layout");
    // The name is indexed as four characters to build the code. Any four pass here; an unsupported
    // layout is refused later by process.
    if (layout.size() != 4) throw usage_error("unknown layout '" + layout + "'");
    const uint32_t destination = C::make_fourcc(layout[0], layout[1], layout[2], layout[3]);
    if (o.has("reference")) throw usage_error("--reference is the bare decode's");
    const uint32_t repeat = o.number_or("repeat", 1, 1, 100000);
    const std::vector<uint8_t> file = read_file(o.text("input"));
    const std::vector<coded_record> records = split_records(file);

    const bool four = layout == "BGRA" || layout == "BGRX" || layout == "RGBA" || layout == "RGBX";
    const int64_t pitch = int64_t(w) * (four ? 4 : 2);
    // The destination as a receiver allocates it: planes after the first for UYVA, P216, PA16.
    const size_t plane = size_t(pitch) * h;
    // UYVA adds one alpha byte a pixel, half of the two-byte first plane. At 1920x1080 the plane
    // is 4147200 bytes, so UYVA needs 6220800, P216 8294400 and PA16 12441600.
    const size_t bytes = layout == "UYVA" ? plane + plane / 2 : layout == "P216" ? 2 * plane : layout == "PA16" ? 3 * plane : plane;
    std::vector<uint8_t> picture(bytes);
    std::vector<uint8_t> output;

    C::video_codec holder;  // as the receiver's decoder holds its codec
    C::video_format in;
    in.fourcc = fourcc;
    in.width = int32_t(w);
    in.height = int32_t(h);
    // Prepare must come before process: it takes the coded bytes and fills in the picture format,
    // which is then asked for again with only the pixel layout replaced.
    auto decode_one = [&](const coded_record& r) {
        in.data_size = r.size;
        C::video_format prepared, next;
        if (!holder.prepare(prepared, in, r.bytes, r.size)) throw usage_error("no codec takes these pictures");
        C::video_format dest = prepared;
        dest.fourcc = destination;
        if (!holder.process(next, dest, picture.data(), pitch)) throw usage_error("the port refuses layout " + layout);
    };
    for (const coded_record& r : records) {
        decode_one(r);
        if (o.has("output")) output.insert(output.end(), picture.begin(), picture.begin() + pitch * h);
    }
    if (o.has("output")) write_file(o.text("output"), output.data(), output.size());

    const auto start = std::chrono::steady_clock::now();
    for (uint32_t k = 0; k < repeat; ++k)
        for (const coded_record& r : records) decode_one(r);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The rates use every timed decode, while the "pictures" field gives the distinct records: 10
    // records with repeat 3 are timed as 30 frames and reported as 10.
    const double frames = double(repeat) * double(records.size());
    json_line()
        .add("op", std::string("decode"))
        .add("path", std::string("ports"))
        .add("codec", o.text("codec"))
        .add("layout", layout)
        .add("width", static_cast<long long>(w))
        .add("height", static_cast<long long>(h))
        .add("pictures", static_cast<long long>(records.size()))
        .add("mpix_per_s", frames * w * h / seconds / 1e6)
        .add("ms_per_frame", seconds * 1e3 / frames)
        .print();
    return 0;
}
