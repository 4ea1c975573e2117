/*
 * Keeps at most one shared object alive per process: acquire() returns the one somebody still
 * holds, or builds another once the last holder has let go. Its destructor has nothing to undo.
 */
#include "core/context/init_network.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace Processing::VYN::Plugins::Lib::network::details {

namespace {

struct registry {
    std::shared_mutex lock;
    // Weak, so the registry never keeps the object alive by itself; lock() gives null after the
    // last holder is gone.
    std::weak_ptr<init_network> current;
};

registry& the_registry() {
    static registry r;
    return r;
}

std::atomic<unsigned long long> built{0};

}  // namespace

init_network::init_network() { ++built; }
init_network::~init_network() = default;

std::shared_ptr<init_network> init_network::acquire() {
    registry& r = the_registry();
    // Lookups take the write lock too, so creation is never raced.
    std::unique_lock hold(r.lock);
    std::shared_ptr<init_network> living = r.current.lock();
    if (!living) {
        living = std::make_shared<init_network>();
        r.current = living;
    }
    return living;
}

unsigned long long init_network::built_count() { return built.load(); }

}  // namespace Processing::VYN::Plugins::Lib::network::details
