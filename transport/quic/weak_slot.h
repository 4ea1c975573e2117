#pragma once
// A process-wide object that lives while anyone holds it: the first to ask
// makes it (under the slot's lock, so two callers get the same one), the
// last holder's release destroys it, and the next ask makes a new one.
// A process-wide slot is made once and never destroyed: event threads and a
// deleter thread may still let go of the object and ask again as the process
// exits, after the exit handlers ran.
#include <memory>
#include <shared_mutex>

namespace VYN_quic::details {

template <class T>
class weak_slot {
public:
    template <class Make>
    std::shared_ptr<T> get(Make&& make) {
        std::unique_lock lock(lock_);
        if (auto p = object_.lock()) return p;
        std::shared_ptr<T> p = make();
        object_ = p;
        return p;
    }
    std::shared_ptr<T> peek() {
        std::shared_lock lock(lock_);
        return object_.lock();
    }

private:
    std::shared_mutex lock_;
    std::weak_ptr<T> object_;
};

}  // namespace VYN_quic::details
