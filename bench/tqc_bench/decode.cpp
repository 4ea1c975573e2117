// tqc_bench decode: decodes the records of a coded file into a raw or RGB layout, times it, and
// with --reference reports the PSNR of each plane against the original pictures.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "codecs/tavicor/decoder/tqc_decoder.h"
#include "codecs/tavicor/output/rgb_band_output.h"
#include "command_line.h"
#include "file_io.h"
#include "json_line.h"
#include "picture_layouts.h"
#include "subcommands.h"
#include "via_ports.h"

namespace {

using namespace vyn::tavicor;

// The order matters: is_rgb tests for bgra or later, so the RGB layouts have to stay at the end.
enum class out_layout { uyvy, uyva, p216, pa16, bgra, bgrx, rgba, rgbx };

struct layout_name {
    const char* name;
    out_layout layout;
};
constexpr layout_name layout_names[] = {
    {"UYVY", out_layout::uyvy}, {"UYVA", out_layout::uyva}, {"P216", out_layout::p216}, {"PA16", out_layout::pa16},
    {"BGRA", out_layout::bgra}, {"BGRX", out_layout::bgrx}, {"RGBA", out_layout::rgba}, {"RGBX", out_layout::rgbx},
};

bool is_rgb(out_layout l) { return l >= out_layout::bgra; }
bool is_deep(out_layout l) { return l == out_layout::p216 || l == out_layout::pa16; }

// The decoded picture in the decoder's own layout (UYVY + alpha, or P216 + alpha), as the raw
// files store it.
struct yuv_picture {
    // Owns the memory that the plane pointers point into; a resize or a copy of the struct would
    // leave them pointing at the old buffer.
    std::vector<uint8_t> bytes;
    uint8_t *plane0, *plane1, *plane2;
    int32_t stride0, stride1, stride2;
};

// Allocates one zeroed buffer and lays the planes in it back to back, so that compare and the
// output file can treat it as one raw picture. Planes the layout lacks stay null; 8-bit pictures
// leave plane1 null because their luma and chroma share plane0.
yuv_picture make_yuv(uint32_t w, uint32_t h, bool deep, bool alpha) {
    yuv_picture p{};
    // Each pair of pixels shares one Cb and one Cr, and an odd width is rounded up: width 5 gives
    // 3 pairs, 12 bytes a row.
    const int32_t pairs_row = int32_t((w + 1) / 2 * 4);
    if (!deep) {
        p.bytes.assign(size_t(pairs_row) * h + (alpha ? size_t(w) * h : 0), 0);
        p.plane0 = p.bytes.data(), p.stride0 = pairs_row;
        p.plane2 = alpha ? p.plane0 + size_t(pairs_row) * h : nullptr, p.stride2 = int32_t(w);
    } else {
        // Luma, then interleaved chroma, then alpha, at two bytes a sample: 4x2 with alpha takes
        // 16 + 16 + 16 = 48 bytes.
        p.bytes.assign(size_t(2) * w * h + size_t(pairs_row) * h + (alpha ? size_t(2) * w * h : 0), 0);
        p.plane0 = p.bytes.data(), p.stride0 = int32_t(2 * w);
        p.plane1 = p.plane0 + size_t(2) * w * h, p.stride1 = pairs_row;
        p.plane2 = alpha ? p.plane1 + size_t(pairs_row) * h : nullptr, p.stride2 = int32_t(2 * w);
    }
    return p;
}

// Squared error and sample count per plane, indexed 0 for Y, 1 for Cb, 2 for Cr and 3 for alpha;
// sums build up over all the pictures compared.
struct psnr_sums {
    double se[4] = {};
    double n[4] = {};
    void add(int plane, double a, double b) {
        se[plane] += (a - b) * (a - b);
        n[plane] += 1;
    }
    // A plane without samples gives 0, and identical planes give 99, as the formula would divide
    // by zero there. With peak 255 and a mean squared error of 1 the result is about 48.13 dB.
    double psnr(int plane, double peak) const {
        if (n[plane] == 0) return 0;
        const double mse = se[plane] / n[plane];
        return mse == 0 ? 99.0 : 10 * std::log10(peak * peak / mse);
    }
};

// Walks both buffers with the same offsets, so the reference must have exactly the layout make_yuv
// builds for the same size, depth and alpha.
void compare(psnr_sums& s, const uint8_t* dec, const uint8_t* ref, uint32_t w, uint32_t h, bool deep, bool alpha) {
    const size_t pairs_row = (w + 1) / 2 * 4;
    if (!deep) {
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t i = 0; i < 2 * w; ++i) {
                const size_t k = y * pairs_row + i;
                // Bytes run Cb, Y, Cr, Y: odd offsets are luma, and bit 1 separates the even ones.
                // Offset 4 goes to Cb and offset 6 to Cr.
                s.add(i & 1 ? 0 : (i & 2 ? 2 : 1), dec[k], ref[k]);
            }
        if (alpha)
            for (size_t k = 0; k < size_t(w) * h; ++k) s.add(3, dec[pairs_row * h + k], ref[pairs_row * h + k]);
        return;
    }
    // Reads little-endian samples; k counts samples, not bytes.
    auto u16 = [](const uint8_t* p, size_t k) { return double(p[2 * k] | p[2 * k + 1] << 8); };
    for (size_t k = 0; k < size_t(w) * h; ++k) s.add(0, u16(dec, k), u16(ref, k));
    const uint8_t* dc = dec + size_t(2) * w * h;
    const uint8_t* rc = ref + size_t(2) * w * h;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t i = 0; i < w; ++i) {
            // Halving the row's byte count gives its length in 16-bit samples, the unit u16
            // expects. The division is exact since pairs_row is a multiple of 4.
            const size_t k = y * pairs_row / 2 + i;
            s.add(i & 1 ? 2 : 1, u16(dc, k), u16(rc, k));
        }
    if (alpha) {
        const uint8_t* da = dc + pairs_row * h;
        const uint8_t* ra = rc + pairs_row * h;
        for (size_t k = 0; k < size_t(w) * h; ++k) s.add(3, u16(da, k), u16(ra, k));
    }
}

}  // namespace

int run_decode(int argc, char** argv) {
    // Has to come before the options are parsed, because the constructor throws on any name
    // outside the list below.
    if (take_via_ports(argc, argv)) return run_decode_via_ports(argc, argv);
    const options o(argc, argv, {"size", "codec", "input", "layout", "workers", "repeat", "output", "reference"});
    const auto [w, h] = o.size("size");
    const std::string codec = o.text("codec");
    if (codec != "TQC0" && codec != "TQC2" && codec != "TQC7") throw usage_error("unknown codec '" + codec + "'");
    // The check above guarantees a fourth character that is a digit: "TQC7" gives 7.
    const uint32_t digit = uint32_t(codec[3] - '0');
    std::optional<out_layout> layout;
    for (const auto& n : layout_names)
        if (o.text("layout") == n.name) layout = n.layout;
    if (!layout) throw usage_error("unknown layout '" + o.text("layout") + "'");
    const uint32_t workers = o.number_or("workers", 0, 0, 4);
    // The range check in number_or still lets 1 to 3 through.
    if (workers != 0 && workers != 4) throw usage_error("--workers takes 0 or 4");
    const uint32_t repeat = o.number_or("repeat", 1, 1, 100000);
    const std::vector<uint8_t> file = read_file(o.text("input"));
    // The records point into file, which therefore has to stay alive and unchanged until the last
    // decode.
    const std::vector<coded_record> records = split_records(file);

    const bool deep = is_deep(*layout);
    // RGB layouts with an alpha channel count as having alpha only for TQC7. This flag also picks
    // the reference layout and whether alpha PSNR is reported.
    const bool alpha = *layout == out_layout::uyva || *layout == out_layout::pa16 ||
                       ((*layout == out_layout::bgra || *layout == out_layout::rgba) && digit == 7);
    tqc_decoder decoder;
    if (!tqc_decoder_create(&decoder, digit, int32_t(w), int32_t(h), true, nullptr, workers == 4))
        throw usage_error("the decoder refuses this size or codec");
    // Allocated for RGB layouts too, since the reference comparison decodes into it.
    yuv_picture yuv = make_yuv(w, h, deep, alpha || *layout == out_layout::uyva);
    std::vector<uint8_t> rgb_picture(is_rgb(*layout) ? size_t(4) * w * h : 0);
    std::vector<uint8_t> output;
    int damaged = 0;

    // RGB layouts decode as the port does: band by band into the RGB picture.
    const rgb_layout rgb = *layout == out_layout::bgrx ? rgb_layout::bgrx
                           : *layout == out_layout::rgba ? rgb_layout::rgba
                           : *layout == out_layout::rgbx ? rgb_layout::rgbx : rgb_layout::bgra;
    // Holds the raw pointer of rgb_picture, so that vector must not be resized from here on. Every
    // decode writes to the same picture.
    const tqc_band_output band_output = rgb_band_output(rgb, digit == 7, 709, rgb_picture.data(), int32_t(4 * w));
    auto decode_yuv = [&](const coded_record& r) {
        return tqc_decode_picture(&decoder, r.bytes, r.size, yuv.plane0, yuv.stride0, yuv.plane1, yuv.stride1, yuv.plane2,
                                  yuv.stride2, deep ? 16 : 0);
    };
    // Shared by the first pass and the timed ones, so both do the same work. A negative result
    // ends the run, while a damaged picture only raises the tally.
    auto decode_one = [&](const coded_record& r) {
        const int result = is_rgb(*layout) ? tqc_decode_picture_to(&decoder, r.bytes, r.size, band_output) : decode_yuv(r);
        if (result < 0) throw usage_error("the decoder refused a picture");
        damaged += result == tqc_decode_damaged;
    };

    // First pass, untimed, also the warm-up: the pictures themselves (output and PSNR); the timed
    // passes follow.
    std::vector<uint8_t> reference;
    const bool with_reference = o.has("reference");
    // Depends on depth and alpha, not directly on the requested layout: RGBA from TQC7 needs a
    // UYVA reference, BGRX a UYVY one.
    const raw_layout ref_layout = deep ? (alpha ? raw_layout::pa16 : raw_layout::p216) : (alpha ? raw_layout::uyva : raw_layout::uyvy);
    const uint64_t ref_bytes = raw_picture_bytes(ref_layout, w, h);
    if (with_reference) {
        reference = read_file(o.text("reference"));
        // A longer reference is accepted and its tail ignored.
        if (reference.size() < ref_bytes * records.size())
            throw usage_error(std::string("the reference holds fewer ") + raw_layout_name(ref_layout) + " pictures than the coded file");
    }
    psnr_sums sums;
    for (size_t i = 0; i < records.size(); ++i) {
        decode_one(records[i]);
        if (with_reference) {
            // The planes are compared in the decoder's own layout.
            if (is_rgb(*layout) && decode_yuv(records[i]) < 0) throw usage_error("the decoder refused a picture");
            // Reference pictures lie back to back: for 1920x1080 UYVY each takes 4147200 bytes, so
            // picture 2 starts at byte 8294400.
            compare(sums, yuv.bytes.data(), reference.data() + i * ref_bytes, w, h, deep, alpha);
        }
        if (o.has("output")) {
            const auto& src = is_rgb(*layout) ? rgb_picture : yuv.bytes;
            output.insert(output.end(), src.begin(), src.end());
        }
    }
    if (o.has("output")) write_file(o.text("output"), output.data(), output.size());

    // The mean over all passes, and the fastest picture (a shared machine disturbs single runs).
    double best = 1e30;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t k = 0; k < repeat; ++k)
        for (const coded_record& r : records) {
            const auto t0 = std::chrono::steady_clock::now();
            decode_one(r);
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Never zero, as split_records throws when there is no record and repeat is at least 1; the
    // divisions below rely on that.
    const double frames = double(repeat) * double(records.size());
    tqc_decoder_destroy(&decoder);

    json_line line;
    line.add("op", std::string("decode")).add("codec", codec).add("layout", std::string(o.text("layout")));
    line.add("workers", (long long)workers).add("warmup", 1LL).add("width", (long long)w).add("height", (long long)h);
    line.add("pictures", (long long)records.size()).add("damaged", (long long)damaged);
    // 100 frames of 1920x1080 in 2 seconds give 103.68 megapixels a second and 20 ms a frame.
    line.add("mpix_per_s", frames * w * h / seconds / 1e6).add("ms_per_frame", seconds * 1e3 / frames);
    line.add("best_mpix_per_s", double(w) * h / best / 1e6).add("best_ms_per_frame", best * 1e3);
    if (with_reference) {
        const double peak = deep ? 65535 : 255;
        line.add("psnr_y", sums.psnr(0, peak)).add("psnr_cb", sums.psnr(1, peak)).add("psnr_cr", sums.psnr(2, peak));
        if (alpha) line.add("psnr_a", sums.psnr(3, peak));
    }
    line.print();
    return 0;
}
