/*
 * Builds the process-wide context on demand and shares it among its holders through a weak
 * reference, so it ends with the last of them. Building takes the network object, touches the
 * global settings and raises the open-file limit, in that order. The registry's lock covers the
 * whole build, so a second caller waits and then finds the finished context.
 */
#include "core/context/vynlib_init.h"

#include <sys/resource.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "core/settings/settings.h"

namespace {

struct context_registry {
    std::shared_mutex lock;
    std::weak_ptr<vynlib_init::context> current;
};

context_registry& the_registry() {
    static context_registry r;
    return r;
}

std::atomic<unsigned long long> built{0};

}  // namespace

void raise_open_file_limit() {
    rlimit limits{};
    if (getrlimit(RLIMIT_NOFILE, &limits) != 0) return;
    // Writes the limits back unchanged first; a process refused even this stops here, and the
    // values are read afresh before the real change.
    if (setrlimit(RLIMIT_NOFILE, &limits) != 0) return;
    if (getrlimit(RLIMIT_NOFILE, &limits) != 0) return;
    if (limits.rlim_cur == limits.rlim_max) return;
    limits.rlim_cur = limits.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limits);
}

vynlib_init::context::context()
    : network_(Processing::VYN::Plugins::Lib::network::details::init_network::acquire()) {
    Processing::VYN::Config::settings::global();
    raise_open_file_limit();
    // Counted last, so a construction that throws is not counted.
    ++built;
}

vynlib_init::context::~context() = default;

vynlib_init::vynlib_init(bool) : context_(acquire_context()) {}

vynlib_init::~vynlib_init() = default;

std::shared_ptr<vynlib_init::context> vynlib_init::acquire_context() {
    context_registry& r = the_registry();
    // The write lock also for lookups: two first holders never build two contexts.
    std::unique_lock hold(r.lock);
    std::shared_ptr<context> living = r.current.lock();
    if (!living) {
        living = std::make_shared<context>();
        // Reached only when building succeeded; after a throw the registry still holds nothing and
        // the next caller builds again.
        r.current = living;
    }
    return living;
}

unsigned long long vynlib_init::contexts_built() { return built.load(); }

bool vynlib_init::context_alive() {
    context_registry& r = the_registry();
    std::shared_lock hold(r.lock);
    return !r.current.expired();
}
