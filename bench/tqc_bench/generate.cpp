// tqc_bench generate: writes synthetic natural-looking pictures in a raw layout (and a PPM).
#include "command_line.h"
#include "file_io.h"
#include "picture_layouts.h"
#include "subcommands.h"

int run_generate(int argc, char** argv) {
    const options o(argc, argv, {"size", "layout", "output", "frames", "seed", "ppm"});
    const auto [w, h] = o.size("size");
    const auto layout = parse_raw_layout(o.text("layout"));
    if (!layout) throw usage_error("unknown layout '" + o.text("layout") + "'");
    const uint32_t frames = o.number_or("frames", 1, 1, 1000);
    // The upper limit leaves room for the frame number added below, so seed + f never wraps.
    const uint32_t seed = o.number_or("seed", 1, 0, 1u << 30);
    std::vector<uint8_t> all;
    for (uint32_t f = 0; f < frames; ++f) {
        // Each frame gets its own seed: seed 5 with 3 frames uses 5, 6 and 7.
        const rgb_picture pic = make_synthetic_picture(w, h, seed + f);
        const std::vector<uint8_t> raw = to_raw_layout(pic, *layout);
        // Frames are joined without header or padding, which is how encode finds its pictures: by
        // dividing the file size by the picture size.
        all.insert(all.end(), raw.begin(), raw.end());
        if (f == 0 && o.has("ppm")) {
            const std::string ppm = to_ppm(pic);
            write_file(o.text("ppm"), ppm.data(), ppm.size());
        }
    }
    write_file(o.text("output"), all.data(), all.size());
    return 0;
}
