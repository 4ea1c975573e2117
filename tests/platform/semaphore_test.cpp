/*
 * Checks a counting semaphore, first from one thread for its count and time limits, then with a
 * second thread that is woken by a post or interrupted by a signal. Limits are in nanoseconds:
 * 16000000 is 16 ms.
 */
#include "platform/semaphore/semaphore.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

using vyn::platform::semaphore;
using namespace std::chrono_literals;

TEST(semaphore, counts_posts_and_try_takes_without_blocking) {
    semaphore s(2);
    EXPECT_EQ(s.value(), 2);
    EXPECT_TRUE(s.try_wait());
    EXPECT_TRUE(s.try_wait());
    EXPECT_FALSE(s.try_wait());
    s.post();
    EXPECT_EQ(s.timed_wait(0), semaphore::wait_result::acquired);  // a zero limit is a try
    EXPECT_EQ(s.timed_wait(0), semaphore::wait_result::timed_out);
    // A negative limit counts as already past and does not block.
    EXPECT_EQ(s.timed_wait(-5), semaphore::wait_result::timed_out);
}

TEST(semaphore, timed_wait_times_out_after_the_limit) {
    semaphore s(0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.timed_wait(16000000), semaphore::wait_result::timed_out);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 16ms);
    EXPECT_LT(took, 2s);
    // Limits of several seconds carry into the seconds field correctly.
    s.post();
    // 2 s and 999999999 ns, the largest remainder below a full second. The post above lets it
    // return without waiting.
    EXPECT_EQ(s.timed_wait(2999999999), semaphore::wait_result::acquired);
}

TEST(semaphore, a_post_wakes_a_blocked_waiter) {
    semaphore s(0);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        s.wait();
        got = true;
    });
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(got.load());
    s.post();
    waiter.join();
    EXPECT_TRUE(got.load());
}

namespace {
// Empty but needed: an ignored signal would not interrupt the wait, and the default action would
// end the process.
void on_signal(int) {}
}  // namespace

TEST(semaphore, a_signal_during_a_timed_wait_is_told_apart_from_a_timeout) {
    struct sigaction action{}, previous{};
    action.sa_handler = on_signal;  // no SA_RESTART
    sigaction(SIGUSR1, &action, &previous);
    semaphore s(0);
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = static_cast<int>(s.timed_wait(5000000000)); });
    // Lets the waiter block first. A signal handled before the wait began would leave it to run
    // its full 5 s and time out.
    std::this_thread::sleep_for(50ms);
    pthread_kill(waiter.native_handle(), SIGUSR1);
    waiter.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(result.load(), static_cast<int>(semaphore::wait_result::interrupted));
}
