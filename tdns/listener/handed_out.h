#pragma once
// Objects whose storage the application reads through a public array, kept
// under that array's address until the application hands the array back.
#include <map>
#include <memory>
#include <mutex>

namespace vyn::common {

template <class T, class Mutex = std::mutex>
class handed_out {
public:
    // A null object or address is ignored; an entry for the same address is replaced.
    void keep(const void* address, std::unique_ptr<T> object) {
        if (!address || !object) return;
        std::lock_guard<Mutex> g(mutex_);
        kept_[address] = std::move(object);
    }
    // The object is destroyed after the lock is released; unknown addresses do nothing.
    void release(const void* address) {
        if (!address) return;
        std::unique_ptr<T> gone;
        {
            std::lock_guard<Mutex> g(mutex_);
            auto it = kept_.find(address);
            if (it == kept_.end()) return;
            gone = std::move(it->second);
            kept_.erase(it);
        }
    }

private:
    Mutex mutex_;
    std::map<const void*, std::unique_ptr<T>> kept_;
};

}  // namespace vyn::common
