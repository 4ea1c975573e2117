/*
 * Checks thread priorities and names, the pool of I/O threads and the counting wait. Log output is
 * part of the tested behaviour, so captured_log collects it through the process-wide log callback
 * while a test runs. Work on other threads is awaited by joining them or by polling an atomic with
 * an upper limit, so a broken pool fails the test instead of hanging the polling loop.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/diag/log_printf.h"
#include "core/threads/counting_wait.h"
#include "core/threads/io_context_pool.h"
#include "core/threads/thread_naming.h"

using namespace std::chrono_literals;

namespace {

std::string current_thread_name() {
    // Linux limits a thread name to 16 bytes including the terminator, so 32 are enough.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// The callback holds this, so the object must stay in place and outlive any use of the callback;
// the destructor body removes it before the members go. Declare it before a pool or thread that
// logs, so that it is destroyed after them.
struct captured_log {
    std::mutex m;
    std::vector<std::string> lines;
    captured_log() {
        set_log_callback([this](const char* text) {
            std::lock_guard l(m);
            lines.emplace_back(text);
        });
    }
    ~captured_log() { set_log_callback(nullptr); }
    // Compares whole lines including the final newline, under the lock because other threads may
    // still be logging.
    size_t count(const std::string& line) {
        std::lock_guard l(m);
        size_t n = 0;
        for (auto& s : lines) n += s == line;
        return n;
    }
};

}  // namespace

TEST(thread_priority_level, maps_minus_100_to_100_onto_the_policy_range) {
    struct row {
        int min, max, p, level;
    };
    const row rows[] = {{1, 99, -100, 1},  {1, 99, -150, 1}, {1, 99, 100, 99}, {1, 99, 150, 99},
                        {1, 99, 0, 50},    {1, 99, -50, 26}, {0, 31, 0, 16},   {15, 47, 0, 31}};
    for (const row& r : rows) {
        const auto level = thread_priority_level(r.min, r.max, r.p);
        ASSERT_TRUE(level.has_value());
        EXPECT_EQ(*level, r.level) << r.min << ".." << r.max << " p=" << r.p;
    }
    EXPECT_FALSE(thread_priority_level(0, 0, 0));   // SCHED_OTHER on Linux
    EXPECT_FALSE(thread_priority_level(5, 5, 0));
    EXPECT_FALSE(thread_priority_level(-3, 0, 0));  // maximum below 1
}

TEST(set_thread_priority, reports_a_policy_without_range_and_changes_nothing) {
    captured_log log;
    // A fresh thread keeps the test runner's own thread out of it. The expected message relies on
    // the default Linux policy, whose priority range is 0 to 0.
    std::thread([] {
        sched_param before{};
        int policy = 0;
        pthread_getschedparam(pthread_self(), &policy, &before);
        set_thread_priority(-50);
        sched_param after{};
        pthread_getschedparam(pthread_self(), &policy, &after);
        EXPECT_EQ(before.sched_priority, after.sched_priority);
    }).join();
    EXPECT_EQ(log.count("[THREAD] Can't change thread priority because there is no priority range.\n"), 1u);
}

TEST(set_thread_name, reports_and_names_the_calling_thread) {
    captured_log log;
    std::string name;
    std::thread([&] {
        EXPECT_TRUE(set_thread_name("logger"));
        // Written by the other thread and read after join, which makes the access ordered without
        // a lock.
        name = current_thread_name();
    }).join();
    EXPECT_EQ(name, "logger");
    EXPECT_EQ(log.count("[THREAD] Name=logger\n"), 1u);
}

TEST(io_context_pool, runs_handlers_on_named_threads_until_stopped) {
    captured_log log;
    io_context_pool pool(2, 0);
    std::mutex m;
    std::set<std::string> names;
    std::atomic<int> ran{0};
    for (int i = 0; i < 50; ++i)
        asio::post(pool.context(), [&] {
            // The name is inserted before ran is raised, so once the test reads 50 all the
            // insertions are complete and names can be read without the lock.
            std::lock_guard l(m);
            names.insert(current_thread_name());
            ++ran;
        });
    for (int i = 0; i < 2000 && ran.load() < 50; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ran.load(), 50);
    // Both threads carry the same name, so the set holds one entry; the log count of 2 below shows
    // that there were two threads.
    EXPECT_EQ(names, std::set<std::string>{"vyn:io"});
    pool.stop();
    pool.stop();  // nothing left to do
    EXPECT_TRUE(pool.context().stopped());
    EXPECT_EQ(log.count("[THREAD] Name=vyn:io\n"), 2u);
}

TEST(io_context_pool, stop_abandons_queued_handlers_and_interrupts_timers) {
    std::atomic<bool> fired{false};
    auto start = std::chrono::steady_clock::now();
    {
        io_context_pool pool(1, 0);
        // Declared after the pool so that it is destroyed first, as a timer must not outlive its
        // context.
        asio::steady_timer timer(pool.context(), 10s);
        timer.async_wait([&](const asio::error_code& e) {
            // A cancelled wait reports an error, so only a real expiry sets fired.
            if (!e) fired = true;
        });
        std::this_thread::sleep_for(10ms);
        pool.stop();
    }
    EXPECT_FALSE(fired.load());
    // Far below the timer's 10 seconds, so stop cannot have waited for it to expire.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(io_context_pool, a_handler_may_stop_its_own_pool) {
    io_context_pool pool(2, 0);
    std::atomic<bool> stopped{false};
    asio::post(pool.context(), [&] {
        // stop runs on one of the pool's own threads here. A thread cannot join itself, so stop
        // must leave the calling thread out of any joining and still return.
        pool.stop();
        stopped = true;
    });
    for (int i = 0; i < 2000 && !stopped.load(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(stopped.load());
}

TEST(counting_wait, zero_count_returns_at_once) {
    counting_wait w(0);
    EXPECT_TRUE(w.wait(0));
    EXPECT_TRUE(w.wait(100));
}

TEST(counting_wait, times_out_while_the_count_stays_above_zero) {
    counting_wait w(1);
    const auto start = std::chrono::steady_clock::now();
    // The argument is in milliseconds. The lower bound below is strict, while the upper one leaves
    // room for a busy machine.
    EXPECT_FALSE(w.wait(100));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 2s);
}

TEST(counting_wait, wakes_waiters_when_the_last_holder_releases) {
    counting_wait w(0);
    // The count is raised to 3 before any thread starts; otherwise a waiter could see 0 and return
    // before the holders had done anything.
    for (int i = 0; i < 3; ++i) w.add();
    std::atomic<int> woke{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            // Here 0 means no time limit: the waiters stay blocked while the holders sleep and
            // still get true.
            if (w.wait(0)) ++woke;
        });
    std::vector<std::thread> holders;
    for (int i = 0; i < 3; ++i)
        holders.emplace_back([&] {
            // Gives up its share when the scope ends, that is after the sleep, so the last of the
            // three holders brings the count to 0.
            counting_wait::scoped_release release(&w);
            std::this_thread::sleep_for(10ms);
        });
    for (auto& t : holders) t.join();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woke.load(), 3);
    EXPECT_EQ(w.count(), 0u);
}
