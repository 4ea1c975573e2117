#pragma once
// The process activity that keeps the system from throttling a process that
// sends or receives live media. Senders, receivers and finders hold it; it
// lives while anyone does. Linux throttles nothing, so beginning and ending
// it do nothing beyond the counting.
#include <memory>

namespace Processing::VYN::Config {

class app_nap {
public:
    app_nap();
    ~app_nap();
    app_nap(const app_nap&) = delete;
    app_nap& operator=(const app_nap&) = delete;

    // The living activity, made when none lives.
    static std::shared_ptr<app_nap> get();
};

}  // namespace Processing::VYN::Config
