/* The function table as a C program that loads the library at run time sees
 * it: eight threads call every loader at once and all get one table, every
 * slot is the export of its name, calls through the lifetime slots behave as
 * the exports, and each export reached by name only is found by name. Strict
 * C11; it links nothing of the library. */
#define _POSIX_C_SOURCE 200809L /* dlopen, threads, barriers */
#include "vyn.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>

typedef void (*any_function)(void);

struct row {
    const char* name;
    int slot; /* -1: by name only */
};

static const struct row rows[] = {
#define VYN_SLOT(slot, member, ...) {"VYNlib_" #member, slot},
#define VYN_BY_NAME(name, ...) {#name, -1},
#include "lib/export_audit_table.h"
#undef VYN_SLOT
#undef VYN_BY_NAME
};
enum { row_count = sizeof rows / sizeof rows[0] };

static const char* const loader_names[] = {"VYNlib_v6_3_load", "VYNlib_v2_load",   "VYNlib_v3_load", "VYNlib_v4_load",
                                           "VYNlib_v4_5_load", "VYNlib_v5_load", "VYNlib_v6_load"};
enum { loader_count = 7, thread_count = 8 };
typedef const VYNlib_function_table_t* (*loader_function)(void);

static void* library;
static int failures;

#define CHECK(cond, ...)                  \
    do {                                  \
        if (!(cond)) {                    \
            fprintf(stderr, __VA_ARGS__); \
            fputc('\n', stderr);          \
            ++failures;                   \
        }                                 \
    } while (0)

/* dlsym's object pointer as a function pointer (POSIX: the same bits). */
static any_function find(const char* name) {
    void* symbol = dlsym(library, name);
    any_function f;
    memcpy(&f, &symbol, sizeof f);
    return f;
}

static any_function slot_entry(const VYNlib_function_table_t* table, int slot) {
    any_function f;
    memcpy(&f, (const char*)table + (size_t)slot * sizeof(any_function), sizeof f);
    return f;
}

static loader_function loaders[loader_count];
static const VYNlib_function_table_t* seen[thread_count][loader_count];
static pthread_barrier_t start_together;

static void* load_all(void* arg) {
    const VYNlib_function_table_t** mine = arg;
    pthread_barrier_wait(&start_together);
    for (int i = 0; i < loader_count; ++i) mine[i] = loaders[i]();
    return NULL;
}

/* The open-file limit moves up to the hard one each time the library makes its
 * context: lowering it first shows whether a call made one. */
static int lower_file_limit(void) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < 128) return 0;
    limit.rlim_cur = 64;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

static int file_limit_raised(void) {
    struct rlimit limit;
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur == limit.rlim_max;
}

int main(void) {
    library = dlopen(VYN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "cannot load the library: %s\n", dlerror());
        return 1;
    }
    CHECK(row_count == 208, "the audit lists %d exports", (int)row_count);
    int limit_known = lower_file_limit();

    for (int i = 0; i < loader_count; ++i) {
        any_function f = find(loader_names[i]);
        CHECK(f != NULL, "no loader %s", loader_names[i]);
        if (f == NULL) return 1;
        memcpy(&loaders[i], &f, sizeof f);
    }
    pthread_t threads[thread_count];
    pthread_barrier_init(&start_together, NULL, thread_count);
    for (int t = 0; t < thread_count; ++t) pthread_create(&threads[t], NULL, load_all, seen[t]);
    for (int t = 0; t < thread_count; ++t) pthread_join(threads[t], NULL);
    pthread_barrier_destroy(&start_together);
    const VYNlib_function_table_t* table = seen[0][0];
    CHECK(table != NULL, "VYNlib_v6_3_load gave no table");
    if (table == NULL) return 1;
    for (int t = 0; t < thread_count; ++t)
        for (int i = 0; i < loader_count; ++i)
            CHECK(seen[t][i] == table, "thread %d: %s gave another table", t, loader_names[i]);
    CHECK(loaders[3]() == table, "a later call gave another table");
    if (limit_known) CHECK(!file_limit_raised(), "the loaders made the library's context");

    int by_name = 0;
    for (int r = 0; r < row_count; ++r) {
        any_function by_symbol = find(rows[r].name);
        CHECK(by_symbol != NULL, "dlsym finds no %s", rows[r].name);
        if (rows[r].slot >= 0)
            CHECK(slot_entry(table, rows[r].slot) == by_symbol, "slot %d is not %s", rows[r].slot, rows[r].name);
        else
            ++by_name;
    }

    /* The ends of the table by member name. */
    any_function first, last;
    memcpy(&first, &table->initialize, sizeof first);
    memcpy(&last, &table->send_listener_wait_for_senders, sizeof last);
    CHECK(first == find("VYNlib_initialize"), "slot 0 is not VYNlib_initialize");
    CHECK(last == find("VYNlib_send_listener_wait_for_senders"), "slot 133 is not VYNlib_send_listener_wait_for_senders");
    CHECK(!table->send_listener_wait_for_senders(NULL, 0), "slot 133 waits on a null listener");

    /* Calls through slots 0 to 3 behave as the exports. */
    const char* version = table->version();
    CHECK(version != NULL && strncmp(version, "VYN SDK ", 8) == 0 && strstr(version, " 6.3.0.2") != NULL,
          "version text through slot 2: %s", version ? version : "(null)");
    CHECK(table->version() == version, "the version text moved");
    bool supported = table->is_supported_CPU();
    CHECK(table->initialize() == supported, "slot 0 answers otherwise than the processor check");
    if (supported && limit_known) {
        CHECK(file_limit_raised(), "the first VYNlib_initialize made no context");
        CHECK(table->initialize(), "a second VYNlib_initialize failed");
        lower_file_limit();
        table->destroy();
        CHECK(table->initialize(), "VYNlib_initialize failed");
        CHECK(!file_limit_raised(), "a context was made while the count held one");
        table->destroy();
        table->destroy(); /* the count is 0: the context goes */
        table->destroy(); /* one too many: nothing */
        CHECK(table->initialize(), "VYNlib_initialize failed");
        CHECK(file_limit_raised(), "no new context after the count came back to 0");
        table->destroy();
    } else if (supported) {
        table->destroy();
    }

    if (failures) {
        fprintf(stderr, "%d failures\n", failures);
        return 1;
    }
    printf("one table for all loaders and threads; %d exports found by name alone\n", by_name);
    return 0;
}
