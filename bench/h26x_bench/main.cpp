// h26x_bench encode ...  our H.264 encoder over raw pictures (see encode.cpp)
// h26x_bench decode ...  either H.264/HEVC decoder over a stream (see decode.cpp)
#include <cstdio>
#include <cstring>

#include "encode.h"

int decode_main(int argc, char** argv);

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "encode") == 0) return run_encode(argc - 1, argv + 1);
    if (argc > 1 && std::strcmp(argv[1], "decode") == 0) return decode_main(argc, argv);
    std::fprintf(stderr, "usage: h26x_bench encode|decode --help\n");
    return 2;
}
