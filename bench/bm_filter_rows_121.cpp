// The receiver's vertical [1 2 1] filter over a 1920 x 1080 frame, per kernel path.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/cpu/cpu_features.h"
#include "recv/video_stage/row_filter.h"

namespace {

using vyn::reference::recv::filter_rows_121;
using vyn::reference::recv::select_row_filter_kernels;

void run(benchmark::State& state, uint32_t mask, size_t bytes_per_pixel) {
    // Mask 0 means the portable path, which needs no processor feature and is never skipped.
    if (mask != 0 && (vyn::cpu::features() & mask) == 0) {
        state.SkipWithError("path not available on this processor");
        return;
    }
    // A vector path also carries the sse41 bit, so the AVX2 run passes both bits while portable
    // passes 0.
    const auto kernels = select_row_filter_kernels(mask == 0 ? 0 : mask | vyn::cpu::sse41);
    const size_t row = 1920 * bytes_per_pixel;
    std::vector<uint8_t> frame(row * 1080);
    // The cast wraps modulo 256, and as 7 is odd the pattern runs through all 256 byte values
    // before repeating.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 7);
    for (auto _ : state) {
        // The frame is not refilled between iterations, so each pass starts from what the previous
        // one left.
        filter_rows_121(frame.data(), int64_t(row), row, 1080, kernels);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}

void bm_portable(benchmark::State& s) { run(s, 0, size_t(s.range(0))); }
void bm_sse41(benchmark::State& s) { run(s, vyn::cpu::sse41, size_t(s.range(0))); }
void bm_avx2(benchmark::State& s) { run(s, vyn::cpu::avx2, size_t(s.range(0))); }
void bm_neon(benchmark::State& s) { run(s, vyn::cpu::neon, size_t(s.range(0))); }

}  // namespace

// The argument is bytes per pixel: 2 gives rows of 3840 bytes, 4 gives 7680.
BENCHMARK(bm_portable)->Arg(2)->Arg(4);
BENCHMARK(bm_sse41)->Arg(2)->Arg(4);
BENCHMARK(bm_avx2)->Arg(2)->Arg(4);
BENCHMARK(bm_neon)->Arg(2)->Arg(4);
