#include "recv/receiver/source_finder.h"

#include <mutex>

namespace vyn::reference::recv {

namespace {

std::mutex& factory_lock() {
    static std::mutex m;
    return m;
}

finder_factory& installed() {
    static finder_factory f;
    return f;
}

}  // namespace

std::shared_ptr<source_finder> make_receiver_finder(const Processing::VYN::Config::settings& store) {
    finder_factory f;
    {
        std::lock_guard<std::mutex> hold(factory_lock());
        f = installed();
    }
    if (f) return f(store);
    return nullptr;
}

void set_receiver_finder_factory(finder_factory factory) {
    std::lock_guard<std::mutex> hold(factory_lock());
    installed() = std::move(factory);
}

}  // namespace vyn::reference::recv
