#include "core/threads/async_worker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

void add_one(async_worker*, void* counter, void*) { ++*static_cast<std::atomic<int>*>(counter); }

void slow_add(async_worker*, void* counter, void* delay_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(*static_cast<int*>(delay_ms)));
    ++*static_cast<std::atomic<int>*>(counter);
}

void record_name(async_worker*, void* out, void*) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    *static_cast<std::string*>(out) = name;
}

}  // namespace

TEST(async_worker, null_worker_is_ignored) {
    std::atomic<int> n{0};
    EXPECT_FALSE(async_worker::start(nullptr));
    async_worker::post(nullptr, add_one, &n, nullptr);
    async_worker::wait(nullptr);
    async_worker::stop(nullptr);
    async_worker::destroy(nullptr);
    EXPECT_EQ(n, 0);
}

TEST(async_worker, wait_without_a_job_returns_at_once_and_the_thread_starts_lazily) {
    async_worker_ptr worker(async_worker::create(false, "tqcd"));
    ASSERT_TRUE(worker);
    EXPECT_FALSE(worker->running);
    async_worker::wait(worker.get());
    std::atomic<int> n{0};
    async_worker::post(worker.get(), add_one, &n, nullptr);
    EXPECT_TRUE(worker->running);
    async_worker::wait(worker.get());
    EXPECT_EQ(n, 1);
}

TEST(async_worker, post_while_a_job_runs_returns_only_after_it_finished) {
    async_worker_ptr worker(async_worker::create(true, nullptr));
    std::atomic<int> n{0};
    int delay = 50;
    async_worker::post(worker.get(), slow_add, &n, &delay);
    async_worker::post(worker.get(), add_one, &n, nullptr);
    EXPECT_GE(n.load(), 1);  // the first job returned before the second was taken
    async_worker::wait(worker.get());
    EXPECT_EQ(n, 2);
}

TEST(async_worker, names_its_thread_cut_to_fifteen_bytes) {
    std::string name;
    async_worker_ptr worker(async_worker::create(true, "tqcc"));
    async_worker::post(worker.get(), record_name, &name, nullptr);
    async_worker::wait(worker.get());
    EXPECT_EQ(name, "tqcc");
    async_worker_ptr long_named(async_worker::create(true, "vyns:a-very-long-thread-name"));
    async_worker::post(long_named.get(), record_name, &name, nullptr);
    async_worker::wait(long_named.get());
    EXPECT_EQ(name, "vyns:a-very-lon");
}

TEST(async_worker, stop_then_post_starts_a_new_thread) {
    async_worker_ptr worker(async_worker::create(true, "tqcc"));
    std::atomic<int> n{0};
    async_worker::post(worker.get(), add_one, &n, nullptr);
    async_worker::stop(worker.get());
    EXPECT_FALSE(worker->running);
    EXPECT_EQ(n, 1);  // stop waited for the job
    async_worker::post(worker.get(), add_one, &n, nullptr);
    async_worker::wait(worker.get());
    EXPECT_TRUE(worker->running);
    EXPECT_EQ(n, 2);
}

TEST(async_worker, owner_fans_slices_out_and_waits_for_all) {
    constexpr int workers = 4, frames = 500;
    std::vector<async_worker_ptr> pool;
    for (int i = 0; i < workers; ++i) pool.emplace_back(async_worker::create(true, "tqcc"));
    std::atomic<int> n{0};
    for (int f = 0; f < frames; ++f) {
        for (auto& w : pool) async_worker::post(w.get(), add_one, &n, nullptr);
        for (auto& w : pool) async_worker::wait(w.get());
        ASSERT_EQ(n.load(), (f + 1) * workers);
    }
}

TEST(async_worker, several_posting_threads_never_lose_a_job) {
    async_worker_ptr worker(async_worker::create(true, nullptr));
    std::atomic<int> n{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < 500; ++i) async_worker::post(worker.get(), add_one, &n, nullptr);
        });
    for (auto& t : posters) t.join();
    async_worker::wait(worker.get());
    EXPECT_EQ(n, 2000);
}

TEST(async_worker, a_job_pending_at_destroy_still_runs) {
    std::atomic<int> n{0};
    int delay = 20;
    auto* worker = async_worker::create(true, nullptr);
    async_worker::post(worker, slow_add, &n, &delay);
    async_worker::destroy(worker);
    EXPECT_EQ(n, 1);
}

namespace {

// Waits (up to 10 s: a loaded machine may keep the worker off the processor) until the
// worker's mailbox is in the given state.
bool reaches(async_worker* worker, int state) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (worker->handover.load() != state)
        if (std::chrono::steady_clock::now() > give_up) return false;
    return true;
}

}  // namespace

// A job posted while the worker spins runs at once, not when the spin runs out.
TEST(async_worker, a_spinning_worker_takes_the_next_job_at_once) {
    async_worker_ptr worker(async_worker::create(true, "tqcc"));
    async_worker::set_spin(worker.get(), 10s);
    std::atomic<int> n{0};
    for (int round = 1; round <= 20; ++round) {
        async_worker::post(worker.get(), add_one, &n, nullptr);
        async_worker::wait(worker.get());
        ASSERT_EQ(n, 2 * round - 1);
        ASSERT_TRUE(reaches(worker.get(), async_worker::handover_spinning));
        const auto t0 = std::chrono::steady_clock::now();
        async_worker::post(worker.get(), add_one, &n, nullptr);
        async_worker::wait(worker.get());
        ASSERT_LT(std::chrono::steady_clock::now() - t0, 1s);
        ASSERT_EQ(n, 2 * round);
    }
}

// Once its spin has run out the worker sleeps, and a post wakes it as without a spin.
TEST(async_worker, a_worker_whose_spin_ran_out_sleeps_and_is_woken) {
    async_worker_ptr worker(async_worker::create(true, "tqcc"));
    async_worker::set_spin(worker.get(), 1ms);
    std::atomic<int> n{0};
    for (int round = 1; round <= 20; ++round) {
        async_worker::post(worker.get(), add_one, &n, nullptr);
        async_worker::wait(worker.get());
        ASSERT_TRUE(reaches(worker.get(), async_worker::handover_none));
        std::this_thread::sleep_for(2ms);
        ASSERT_EQ(n, round);
    }
}

// stop and destroy call a spinning thread back at once, and a stopped worker starts again.
TEST(async_worker, stop_and_destroy_while_spinning_return_at_once) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "stop");
        auto* worker = async_worker::create(true, "tqcc");
        async_worker::set_spin(worker, 10s);
        std::atomic<int> n{0};
        async_worker::post(worker, add_one, &n, nullptr);
        async_worker::wait(worker);
        ASSERT_TRUE(reaches(worker, async_worker::handover_spinning));
        const auto t0 = std::chrono::steady_clock::now();
        if (destroy) {
            async_worker::destroy(worker);
            EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
            continue;
        }
        async_worker::stop(worker);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
        EXPECT_FALSE(worker->running);
        async_worker::post(worker, add_one, &n, nullptr);
        async_worker::wait(worker);
        EXPECT_EQ(n, 2);
        async_worker::destroy(worker);
    }
}

// Posts landing just before, at and after the end of the spin (the thread giving up races the
// poster handing over), from one and from two posting threads: none is lost or run twice.
TEST(async_worker, posts_around_the_end_of_the_spin_are_never_lost) {
    for (int posters : {1, 2}) {
        SCOPED_TRACE(testing::Message() << posters << " posting threads");
        async_worker_ptr worker(async_worker::create(true, nullptr));
        async_worker::set_spin(worker.get(), 40us);
        std::atomic<int> n{0};
        constexpr int rounds = 1500;
        std::vector<std::thread> threads;
        for (int t = 0; t < posters; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < rounds; ++i) {
                    async_worker::post(worker.get(), add_one, &n, nullptr);
                    async_worker::wait(worker.get());
                    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds((i * 7 + t * 13) % 80);
                    while (std::chrono::steady_clock::now() < until) {
                    }
                }
            });
        for (auto& t : threads) t.join();
        async_worker::wait(worker.get());
        EXPECT_EQ(n, posters * rounds);
    }
}

// A worker whose posts come far apart sleeps at once instead of spinning for nothing, and spins
// again once they come back to back.
TEST(async_worker, posts_far_apart_stop_the_spin_until_they_come_close_again) {
    async_worker_ptr worker(async_worker::create(true, "tqcc"));
    async_worker::set_spin(worker.get(), 30ms);
    std::atomic<int> n{0};
    async_worker::post(worker.get(), add_one, &n, nullptr);
    async_worker::wait(worker.get());
    ASSERT_TRUE(reaches(worker.get(), async_worker::handover_spinning));
    std::this_thread::sleep_for(400ms);
    async_worker::post(worker.get(), add_one, &n, nullptr);  // 400 ms after the last
    async_worker::wait(worker.get());
    bool spun = false;
    for (auto until = std::chrono::steady_clock::now() + 20ms; std::chrono::steady_clock::now() < until;)
        spun |= worker->handover.load() == async_worker::handover_spinning;
    EXPECT_FALSE(spun);
    // 20 ms after the last, and again back to back should this thread have been held up
    // past the eight spins on a loaded machine.
    bool spins_again = false;
    int posted = 2;
    for (int attempt = 0; attempt < 20 && !spins_again; ++attempt) {
        async_worker::post(worker.get(), add_one, &n, nullptr);
        ++posted;
        async_worker::wait(worker.get());
        const auto give_up = std::chrono::steady_clock::now() + 20ms;
        while (!spins_again && std::chrono::steady_clock::now() < give_up)
            spins_again = worker->handover.load() == async_worker::handover_spinning;
    }
    EXPECT_TRUE(spins_again);
    EXPECT_EQ(n, posted);
}
