/*
 * Wraps a POSIX semaphore private to the process: post adds a unit, and the waits take one,
 * differing in how long they block and in what a signal does to them.
 */
#include "platform/semaphore/semaphore.h"

#include <cerrno>
#include <ctime>

namespace vyn::platform {

semaphore::semaphore(unsigned initial) { sem_init(&sem_, 0, initial); }

semaphore::~semaphore() { sem_destroy(&sem_); }

void semaphore::post() { sem_post(&sem_); }

void semaphore::wait() {
    while (sem_wait(&sem_) != 0 && errno == EINTR) {
    }
}

bool semaphore::try_wait() {
    while (sem_trywait(&sem_) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

semaphore::wait_result semaphore::timed_wait(int64_t nanoseconds) {
    if (nanoseconds <= 0) return try_wait() ? wait_result::acquired : wait_result::timed_out;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // tv_nsec must stay below one second, so the surplus is carried: 1.5 s added to a clock at 0.7
    // s gives 1200000000, which is one second more and 200000000 left.
    const int64_t total = deadline.tv_nsec + nanoseconds % 1000000000;
    deadline.tv_sec += static_cast<time_t>(nanoseconds / 1000000000 + total / 1000000000);
    deadline.tv_nsec = static_cast<long>(total % 1000000000);
    if (sem_clockwait(&sem_, CLOCK_MONOTONIC, &deadline) == 0) return wait_result::acquired;
    // Not retried, unlike in wait; the caller decides whether to go on.
    return errno == EINTR ? wait_result::interrupted : wait_result::timed_out;
}

int semaphore::value() const {
    int v = 0;
    sem_getvalue(&sem_, &v);
    return v < 0 ? 0 : v;
}

}  // namespace vyn::platform
