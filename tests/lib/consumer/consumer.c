/* A program as a new user writes it against the installed library: it prints
 * the version text and the file the library was loaded from. */
#define _GNU_SOURCE
#include <vyn.h>

#include <dlfcn.h>
#include <stdio.h>

int main(void) {
    Dl_info info;
    if (!dladdr((void*)&VYNlib_version, &info) || info.dli_fname == NULL) {
        fprintf(stderr, "cannot tell where the library came from\n");
        return 1;
    }
    printf("version: %s\n", VYNlib_version());
    printf("library: %s\n", info.dli_fname);
    return 0;
}
