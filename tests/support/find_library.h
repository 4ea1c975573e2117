// The find exports of libvyn.so as an application reaches them: loaded with
// dlopen in a process of the test's own (a child), never linked in.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <type_traits>
#include <unistd.h>

#include "vyn.h"

namespace vyn::test {

// Checks only that the file can be read; load() can still fail on a missing export.
inline bool library_built() { return ::access(VYN_BINARY_DIR "/libvyn.so", R_OK) == 0; }

// The field types come from the declarations in vyn.h through decltype, which needs no linking.
// The pointers have no value until load() has returned true, so nothing else may be called before
// that.
struct find_calls {
    void* library = nullptr;
    decltype(&VYNlib_find_create_v3) create_v3;
    decltype(&VYNlib_find_create_v2) create_v2;
    decltype(&VYNlib_find_create2) create2;
    decltype(&VYNlib_find_create) create;
    decltype(&VYNlib_find_destroy) destroy;
    decltype(&VYNlib_find_get_current_sources) current;
    decltype(&VYNlib_find_get_current_sources_v2) current_v2;
    decltype(&VYNlib_find_wait_for_sources) wait;
    decltype(&VYNlib_find_get_sources) get;

    bool load() {
        // RTLD_NOW makes unresolved functions fail here and not at a later call; RTLD_LOCAL keeps
        // the library's symbols from serving libraries loaded afterwards.
        library = ::dlopen(VYN_BINARY_DIR "/libvyn.so", RTLD_NOW | RTLD_LOCAL);
        if (!library) return false;
        auto sym = [&](auto& f, const char* name) {
            // The cast takes its target type from the field passed in, so each pointer keeps its
            // declared signature.
            f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(::dlsym(library, name));
            return f != nullptr;
        };
        // Stops at the first name not found; the fields after it stay unset.
        return sym(create_v3, "VYNlib_find_create_v3") && sym(create_v2, "VYNlib_find_create_v2") &&
               sym(create2, "VYNlib_find_create2") && sym(create, "VYNlib_find_create") &&
               sym(destroy, "VYNlib_find_destroy") && sym(current, "VYNlib_find_get_current_sources") &&
               sym(current_v2, "VYNlib_find_get_current_sources_v2") && sym(wait, "VYNlib_find_wait_for_sources") &&
               sym(get, "VYNlib_find_get_sources");
    }

    // Lists until a source of that name shows (or the time runs out).
    const VYNlib_source_t* wait_for_name(VYNlib_find_instance_t finder, const char* name, uint32_t& n,
                                         std::chrono::milliseconds limit = std::chrono::seconds(6)) {
        // The limit is checked between calls only, so the last call may run past it. On success n
        // is the length of the whole list, not the position of the match.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const VYNlib_source_t* list = get(finder, &n, 500);
            // A null list counts as empty and the search goes on.
            for (uint32_t i = 0; list && i < n; ++i)
                if (std::strcmp(list[i].name, name) == 0) return list;
        }
        return nullptr;
    }
    // Lists until no source of that name shows.
    bool wait_for_no_name(VYNlib_find_instance_t finder, const char* name, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // Set to zero each round, so a count from the round before can't be used again.
            uint32_t n = 0;
            const VYNlib_source_t* list = current(finder, &n);
            bool seen = false;
            for (uint32_t i = 0; i < n; ++i) seen = seen || std::strcmp(list[i].name, name) == 0;
            // An empty list succeeds at once, even if the source was never there; a test that
            // wants to see it vanish must first see it appear.
            if (!seen) return true;
            wait(finder, 250);
        }
        // Also the answer for a limit of zero, where the list is never read.
        return false;
    }
};

// In a child: a failed check reports its line and ends the child with 1.
#define CHILD_CHECK(cond)                                                            \
    do {                                                                             \
        if (!(cond)) {                                                               \
            std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond); \
            return 1;                                                                \
        }                                                                            \
    } while (0)

}  // namespace vyn::test
