/*
 * Remembers drop reasons by pointer under a lock and reports first occurrences.
 */
#include "send/context/first_rejections.h"

namespace vyn::reference::send {

bool first_rejections::first(const char* reason) {
    std::lock_guard<std::mutex> hold(lock_);
    return said_.insert(reason).second;
}

}  // namespace vyn::reference::send
