#include "core/system/app_nap.h"

#include <mutex>

namespace Processing::VYN::Config {

app_nap::app_nap() = default;
app_nap::~app_nap() = default;

std::shared_ptr<app_nap> app_nap::get() {
    // Never destroyed: a thread that runs on while the process exits may
    // still let go of the activity and ask for it again.
    static std::mutex& lock = *new std::mutex;
    static std::weak_ptr<app_nap>& current = *new std::weak_ptr<app_nap>;
    std::lock_guard hold(lock);
    std::shared_ptr<app_nap> living = current.lock();
    if (!living) {
        living = std::make_shared<app_nap>();
        current = living;
    }
    return living;
}

}  // namespace Processing::VYN::Config
