#pragma once
// Process-wide objects shared by reference count: the living one, or a new
// one when none lives; it ends with its last holder. The slot is never
// destroyed: threads that run on while the process exits may still let go of
// the object and ask for it again after the exit handlers ran.
#include <memory>
#include <mutex>

namespace vyn::reference::mdns {

template <typename T>
std::shared_ptr<T> process_shared() {
    static std::mutex& lock = *new std::mutex;
    static std::weak_ptr<T>& living = *new std::weak_ptr<T>;
    std::lock_guard<std::mutex> hold(lock);
    if (auto alive = living.lock()) return alive;
    auto made = std::make_shared<T>();
    living = made;
    return made;
}

}  // namespace vyn::reference::mdns
