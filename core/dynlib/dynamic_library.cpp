/*
 * Wraps dlopen, dlsym and dlclose around one handle, whose being null or not decides what symbol()
 * and close() do.
 */
#include "core/dynlib/dynamic_library.h"

#include <dlfcn.h>

void dynamic_library::open(const char* const* candidates, size_t count) {
    if (!candidates) return;
    for (size_t i = 0; i < count; ++i) {
        if (!candidates[i]) continue;
        handle_ = dlopen(candidates[i], RTLD_LAZY | RTLD_LOCAL);
        if (handle_) {
            name_ = candidates[i];
            return;
        }
    }
}

void* dynamic_library::symbol(const char* name) const {
    if (!handle_ || !name) return nullptr;
    return dlsym(handle_, name);
}

bool dynamic_library::close() {
    if (!handle_) return false;
    dlclose(handle_);
    // The name is left in place, so after closing name() still tells which file was loaded last.
    handle_ = nullptr;
    return true;
}
