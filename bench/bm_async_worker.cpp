// Round trip of the codec's slice workers: post one job to each of four
// workers, then wait for all four, as an engine does per picture; the second
// argument is the workers' spin in microseconds (0: they sleep after each job).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "core/threads/async_worker.h"

namespace {

void touch(async_worker*, void* counter, void*) { static_cast<std::atomic<long>*>(counter)->fetch_add(1); }

void bm_post_and_wait(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    std::vector<async_worker_ptr> pool;
    for (int i = 0; i < workers; ++i) {
        pool.emplace_back(async_worker::create(true, "tqcc"));
        async_worker::set_spin(pool.back().get(), std::chrono::microseconds(state.range(1)));
    }
    std::atomic<long> counter{0};
    for (auto _ : state) {
        for (auto& w : pool) async_worker::post(w.get(), touch, &counter, nullptr);
        for (auto& w : pool) async_worker::wait(w.get());
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(bm_post_and_wait)->Args({1, 0})->Args({4, 0})->Args({1, 200})->Args({4, 200})->UseRealTime();
