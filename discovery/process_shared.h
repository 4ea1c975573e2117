#pragma once
// Process-wide objects shared by reference count: the living one, or a new
// one when none lives; it ends with its last holder.
#include <memory>
#include <mutex>

namespace vyn::reference::mdns {

template <typename T>
std::shared_ptr<T> process_shared() {
    static std::mutex lock;
    static std::weak_ptr<T> living;
    std::lock_guard<std::mutex> hold(lock);
    if (auto alive = living.lock()) return alive;
    auto made = std::make_shared<T>();
    living = made;
    return made;
}

}  // namespace vyn::reference::mdns
