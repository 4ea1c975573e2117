#include "core/system/app_nap.h"

#include <mutex>

namespace Processing::VYN::Config {

app_nap::app_nap() = default;
app_nap::~app_nap() = default;

std::shared_ptr<app_nap> app_nap::get() {
    static std::mutex lock;
    static std::weak_ptr<app_nap> current;
    std::lock_guard hold(lock);
    std::shared_ptr<app_nap> living = current.lock();
    if (!living) {
        living = std::make_shared<app_nap>();
        current = living;
    }
    return living;
}

}  // namespace Processing::VYN::Config
