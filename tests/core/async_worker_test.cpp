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
