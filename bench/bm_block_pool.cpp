// Acquire/release pairs on one shared pool from 1, 4 and 8 threads.
#include <benchmark/benchmark.h>

#include "core/memory/block_pool.h"

using Processing::VYN::Plugins::Lib::memory::block_pool;

namespace {

block_pool& shared_pool() {
    static block_pool pool;
    return pool;
}

void BM_BlockPoolAcquireRelease(benchmark::State& state) {
    block_pool& pool = shared_pool();
    const std::size_t need = 1051;
    for (auto _ : state) {
        void* p = pool.acquire(need, 8);
        benchmark::DoNotOptimize(p);
        pool.release(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlockPoolAcquireRelease)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// Four blocks out at a time, as a frame's worth of packets would be.
void BM_BlockPoolBurstOfFour(benchmark::State& state) {
    block_pool& pool = shared_pool();
    for (auto _ : state) {
        void* p[4];
        for (auto& q : p) q = pool.acquire(1539, 16);
        benchmark::DoNotOptimize(p);
        for (auto* q : p) pool.release(q);
    }
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_BlockPoolBurstOfFour)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
