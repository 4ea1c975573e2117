/*
 * Pairs initialise and destroy calls by a count behind one mutex, and owns a context holder for as
 * long as that count is above zero.
 */
#include "core/context/library_lifetime.h"

#include <memory>
#include <mutex>

#include "core/context/vynlib_init.h"

namespace vyn {

namespace {

struct lifetime {
    std::mutex lock;
    uint32_t count = 0;
    std::unique_ptr<vynlib_init> holder;
};

lifetime& the_lifetime() {
    static lifetime l;
    return l;
}

}  // namespace

bool library_initialize(bool processor_supported) {
    if (!processor_supported) return false;
    lifetime& l = the_lifetime();
    std::lock_guard hold(l.lock);
    // Made before the count rises: if building throws, the count stays 0 and the next call tries
    // again.
    if (l.count == 0) l.holder = std::make_unique<vynlib_init>(true);
    ++l.count;
    return true;
}

void library_destroy() {
    lifetime& l = the_lifetime();
    // Declared before the guard and so destroyed after it: the holder is torn down with the mutex
    // already released.
    std::unique_ptr<vynlib_init> dropped;
    std::lock_guard hold(l.lock);
    if (l.count == 0) return;
    if (--l.count == 0) dropped = std::move(l.holder);
}

uint32_t library_initialize_count() {
    lifetime& l = the_lifetime();
    std::lock_guard hold(l.lock);
    return l.count;
}

}  // namespace vyn
