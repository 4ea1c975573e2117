/*
 * Runs a worker pool through its growth limits, task order and shutdown by queueing lambdas that
 * change locals of the test. Those lambdas run on other threads, so what they share is atomic or
 * under a mutex, and results are polled for with a time limit. The shutdown test parks the single
 * worker on a latch first, which keeps the tasks behind it in the queue.
 */
#include "core/threads/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Holds tasks until opened.
struct gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    // The predicate is checked under the mutex, so a release that came first still counts and a
    // spurious wake-up does not.
    void wait() {
        std::unique_lock l(m);
        cv.wait(l, [&] { return open; });
    }
    void release() {
        std::lock_guard l(m);
        open = true;
        cv.notify_all();
    }
};

// Sleeps 1 ms between as many as 2000 tries, so a failure takes two seconds or more. The condition
// can run once more after it was true and must give the same answer then.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000 && !condition(); ++i) std::this_thread::sleep_for(1ms);
    return condition();
}

}  // namespace

TEST(thread_pool, runs_tasks_with_their_arguments_in_order_on_one_worker) {
    std::vector<int> order;
    std::mutex m;
    {
        // Declared in an inner scope so that the pool is destroyed before the mutex and vector its
        // task refers to, also when the assertion leaves early.
        Utilities::Thread::thread_pool pool(1, 1);
        for (int i = 0; i < 100; ++i)
            pool.execute([&](int v) {
                std::lock_guard l(m);
                order.push_back(v);
            }, i);
        ASSERT_TRUE(eventually([&] {
            std::lock_guard l(m);
            return order.size() == 100;
        }));
    }
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(thread_pool, starts_with_no_worker_until_the_first_task) {
    Utilities::Thread::thread_pool pool(0, 4);
    EXPECT_EQ(pool.worker_count(), 0u);
    std::atomic<bool> ran{false};
    pool.execute([&] { ran = true; });
    EXPECT_EQ(pool.worker_count(), 1u);
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(thread_pool, never_grows_beyond_its_maximum) {
    Utilities::Thread::thread_pool pool(2, 10);
    std::atomic<int> done{0};
    for (int i = 0; i < 1000; ++i) {
        pool.execute([&] { ++done; });
        ASSERT_LE(pool.worker_count(), 10u);
    }
    EXPECT_TRUE(eventually([&] { return done.load() == 1000; }));
    EXPECT_GE(pool.worker_count(), 2u);
    EXPECT_LE(pool.worker_count(), 10u);
}

TEST(thread_pool, tasks_queued_at_stop_never_run_and_later_ones_are_dropped) {
    gate g;
    std::atomic<int> started{0}, queued_ran{0};
    Utilities::Thread::thread_pool pool(1, 1);
    pool.execute([&] {
        ++started;
        g.wait();
    });
    // The five tasks below are sure to stay queued only once the one worker is inside the first.
    ASSERT_TRUE(eventually([&] { return started.load() == 1; }));
    for (int i = 0; i < 5; ++i) pool.execute([&] { ++queued_ran; });
    // Called from a second thread so that this one can still open the gate while the worker is
    // blocked.
    std::thread stopper([&] { pool.stop(); });
    // stop hands its workers over only once it has marked the pool stopping.
    ASSERT_TRUE(eventually([&] { return pool.worker_count() == 0; }));
    g.release();
    stopper.join();
    pool.execute([&] { ++queued_ran; });
    pool.stop();  // a second stop does nothing
    EXPECT_EQ(queued_ran.load(), 0);
    EXPECT_EQ(pool.worker_count(), 0u);
}
