/* Built as strict C11: the public header must compile as C (its layout checks
 * run here too) and the library must link from C. */
#include "vyn.h"

#include <stdio.h>
#include <string.h>

int main(void) {
    const char* v = VYNlib_version();
    if (v == NULL || strncmp(v, "VYN SDK ", 8) != 0) {
        fprintf(stderr, "bad version text\n");
        return 1;
    }
    if (VYNlib_version() != v) {
        fprintf(stderr, "version pointer changed\n");
        return 1;
    }
    printf("%s\n", v);
    return 0;
}
