// tqc_bench: Tavicor encode/decode benchmark. Usage: tqc_bench <subcommand> [--option value ...]
#include <cstdio>
#include <cstring>

#include "command_line.h"
#include "subcommands.h"

namespace {

struct subcommand {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* usage;
};

// One line per subcommand. encode --quality auto starts at 98 under the sender's rate control
// (size budget of a 30000/1001 stream, new framing with automatic short DC). Both time after an
// untimed warm-up ("warmup": 1 in their output): encode codes the first picture once, decode
// decodes every picture once.
constexpr subcommand subcommands[] = {
    {"encode", run_encode,
     "encode --size WxH --layout UYVY|UYVA|P216|PA16|NV12|YUY2 --codec TQC0|TQC2|TQC7 --input RAW "
     "[--quality 52..99|auto] [--framing old|new] [--workers 0|4] [--repeat N] [--output FILE]"
     " (timed after one untimed coding of the first picture)"},
    {"decode", run_decode,
     "decode --size WxH --codec TQC0|TQC2|TQC7 --input CODED --layout UYVY|UYVA|P216|PA16|BGRA|BGRX|RGBA|RGBX "
     "[--workers 0|4] [--repeat N] [--output RAW] [--reference RAW] (timed after one untimed pass)"},
    {"generate", run_generate,
     "generate --size WxH --layout UYVY|UYVA|P216|PA16|NV12|YUY2 --output RAW [--frames N] [--seed N] [--ppm FILE]"},
};

void print_usage() {
    std::fprintf(stderr, "usage:\n");
    for (const auto& s : subcommands) std::fprintf(stderr, "  tqc_bench %s\n", s.usage);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        print_usage();
        return 2;
    }
    for (const auto& s : subcommands)
        if (std::strcmp(argv[1], s.name) == 0) {
            try {
                return s.run(argc - 2, argv + 2);
            } catch (const usage_error& e) {
                std::fprintf(stderr, "tqc_bench %s: %s\n", s.name, e.what());
                return 2;
            }
        }
    std::fprintf(stderr, "tqc_bench: unknown subcommand '%s'\n", argv[1]);
    print_usage();
    return 2;
}
