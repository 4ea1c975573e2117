/* A program as a new user writes it against the installed library: it prints
 * the version text, the file the library was loaded from, and what the last
 * slot of the function table holds. */
#define _GNU_SOURCE
#include <vyn.h>

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    Dl_info info;
    if (!dladdr((void*)&VYNlib_version, &info) || info.dli_fname == NULL) {
        fprintf(stderr, "cannot tell where the library came from\n");
        return 1;
    }
    printf("version: %s\n", VYNlib_version());
    printf("library: %s\n", info.dli_fname);

    const VYNlib_function_table_t* table = VYNlib_v6_3_load();
    void* symbol = dlsym(RTLD_DEFAULT, "VYNlib_send_listener_wait_for_senders");
    void* slot;
    memcpy(&slot, &table->send_listener_wait_for_senders, sizeof slot);
    if (slot != symbol || symbol == NULL) {
        fprintf(stderr, "slot 133 is not VYNlib_send_listener_wait_for_senders\n");
        return 1;
    }
    if (table->send_listener_wait_for_senders(NULL, 0)) {
        fprintf(stderr, "slot 133 waits on a null listener\n");
        return 1;
    }
    printf("slot 133: VYNlib_send_listener_wait_for_senders\n");
    return 0;
}
