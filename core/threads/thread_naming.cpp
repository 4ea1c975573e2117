/*
 * Names the calling thread and sets its priority through pthreads, first mapping the -100..100
 * scale onto the policy's own range.
 */
#include "core/threads/thread_naming.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstring>

#include "core/diag/log_printf.h"

bool set_thread_name(const char* name) {
    if (!name) name = "";
    log_printf("THREAD", "Name=%s", name);
    // The last byte stays zero; pthread_setname_np refuses a name over 15 characters instead of
    // cutting it.
    char cut[16] = {};
    std::strncpy(cut, name, sizeof cut - 1);
    pthread_setname_np(pthread_self(), cut);
    return true;
}

std::optional<int> thread_priority_level(int policy_minimum, int policy_maximum, int p) {
    if (policy_maximum < 1 || policy_maximum == policy_minimum || policy_minimum > policy_maximum) return std::nullopt;
    const long long range = static_cast<long long>(policy_maximum) - policy_minimum;
    // Rounds to the nearest level: for a range of 1..99 and p = 0, (98 * 100 + 100) / 200 = 49
    // gives level 50. A p outside the scale ends at the nearer limit.
    const long long step = std::max(0LL, (range * (static_cast<long long>(p) + 100) + 100) / 200);
    return static_cast<int>(std::min<long long>(policy_minimum + step, policy_maximum));
}

void set_thread_priority(int p) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        log_printf("THREAD", "Can't create thread attributes");
        return;
    }
    int policy = SCHED_OTHER;
    // Fresh attributes hold the default policy, on Linux SCHED_OTHER with the range 0..0, which
    // gives no level.
    pthread_attr_getschedpolicy(&attributes, &policy);
    const auto level = thread_priority_level(sched_get_priority_min(policy), sched_get_priority_max(policy), p);
    if (!level) {
        log_printf("THREAD", "Can't change thread priority because there is no priority range.");
    } else {
        sched_param parameters{};
        parameters.sched_priority = *level;
        if (pthread_setschedparam(pthread_self(), policy, &parameters) != 0)
            log_printf("THREAD", "Failure to set the thread priority level");
    }
    pthread_attr_destroy(&attributes);
}
