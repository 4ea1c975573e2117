// Quick-start demo: what the library is and how it is set up on this machine.
#include <cstdio>

#include "vyn.h"

int main() {
    std::printf("version: %s\n", VYNlib_version());
    std::printf("processor supported: %s\n", VYNlib_is_supported_CPU() ? "yes" : "no");
    return 0;
}
