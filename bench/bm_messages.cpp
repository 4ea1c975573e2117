// Stream message make and release, pooled and growable, and gathering.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/messages/stream_buffer.h"

using namespace vyn::reference;

namespace {

void BM_PooledMessageMakeRelease(benchmark::State& state) {
    // Built outside the timed loop, so setting up the pool is not measured.
    block_pool payloads;
    const auto size = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        stream_buffer* m = stream_buffer::make_pooled(message_video, 0, 0, size, payloads);
        benchmark::DoNotOptimize(m->extend(size));
        m->release();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PooledMessageMakeRelease)->Arg(4096)->Arg(1 << 20);

void BM_PooledMessageSharedByThreads(benchmark::State& state) {
    // Static, so all benchmark threads draw on one pool and the multi-threaded runs include their
    // contention for it.
    static block_pool payloads;
    for (auto _ : state) {
        stream_buffer* m = stream_buffer::make_pooled(message_audio, 0, 0, 8192, payloads);
        // This second reference needs its own release, hence two below: one for this call and one
        // for the reference from make_pooled.
        m->add_ref();
        m->release();
        m->release();
    }
    state.SetItemsProcessed(state.iterations());
}
// With several threads, wall-clock time gives the combined rate.
BENCHMARK(BM_PooledMessageSharedByThreads)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_GrowableMetadataMessage(benchmark::State& state) {
    static const char text[] = "<vyn_tally on_program=\"true\" on_preview=\"false\"/>";
    for (auto _ : state) {
        // sizeof counts the terminating zero, so the capacity and the append below both include
        // it.
        stream_buffer* m = stream_buffer::make(message_metadata, 0, 0, sizeof text, 0);
        m->append(text, sizeof text);
        m->release();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GrowableMetadataMessage);

void BM_GatherScatterMessage(benchmark::State& state) {
    static std::uint8_t data[3][1000];
    payload_piece pieces[3] = {{data[0], 1000}, {data[1], 1000}, {data[2], 1000}};
    stream_buffer* m = stream_buffer::make_scatter(message_video, 0, 0, pieces, 3);
    std::vector<gather_piece> out;
    // Reserved ahead of the loop, so up to eight pieces fit without a timed allocation.
    out.reserve(8);
    for (auto _ : state) {
        m->gather({}, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Released only after the loop, because every iteration gathers from the same message.
    m->release();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GatherScatterMessage);

}  // namespace
