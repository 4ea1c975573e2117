// Per-block kernels of the Tavicor encoder, portable and vector forms side by side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "codecs/tavicor/encoder/tqc_fetch.h"
#include "codecs/tavicor/encoder/tqc_macroblock.h"
#include "codecs/tavicor/encoder/tqc_transform.h"
#include "core/cpu/cpu_features.h"

namespace {

// 1088 is 68 rows of 16 lines, so the picture divides into whole macroblocks, which 1080 would
// not.
constexpr uint32_t width = 1920, height = 1088;

// A smooth picture with some grain, as camera content.
std::vector<uint8_t> natural_plane(size_t bytes, uint32_t seed) {
    // A fixed seed gives the same grain on every run, so the portable and vector forms work on
    // equal data.
    std::mt19937 rng(seed);
    std::vector<uint8_t> p(bytes);
    // The sum stays between 38 (128 - 60 - 30) and 223 (128 + 60 + 30 + 5), so the cast to a byte
    // cannot wrap.
    for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(128 + 60 * std::sin(i * 0.001) + 30 * std::sin(i * 0.037) + rng() % 6);
    return p;
}

uint32_t flags_of(int vector) { return vector ? vyn::cpu::features() : 0; }

void fetch(benchmark::State& state, uint32_t input, uint32_t mode) {
    // Both planes get two bytes per pixel over the full height, matching the default strides of
    // width * 2 set below.
    const auto y = natural_plane(size_t(width) * height * 2, 1), c = natural_plane(size_t(width) * height * 2, 2);
    tqc_picture p{width, height, {y.data(), c.data(), y.data()}, {width * 2, width * 2, width * 2}};
    // For UYVA the second plane is stepped at one byte per pixel, half the default stride.
    if (input == tqc_input_uyva) p.plane[1] = c.data(), p.stride[1] = width;
    const tqc_fetch_kernel k = tqc_select_fetch_full(input, mode, flags_of(state.range(0)));
    alignas(32) int16_t mb[1024];
    uint32_t x = 0, yy = 0;
    for (auto _ : state) {
        k(mb, &p, x, yy);
        benchmark::DoNotOptimize(mb);
        // Walks the picture in macroblock order: 120 steps of 16 reach 1920, then x returns to 0
        // and yy moves down 16. After 68 rows yy reaches 1088 and wraps to 0, so the position
        // stays inside the picture.
        if ((x += 16) == width) x = 0, yy = (yy + 16) % height;
    }
    state.SetItemsProcessed(state.iterations());
}

void chroma_reduce(benchmark::State& state) {
    const tqc_chroma_kernel k = tqc_select_chroma_reduce(0, 0, flags_of(state.range(0)));
    alignas(32) int16_t mb[1024] = {};
    for (auto _ : state) {
        k(mb);
        benchmark::DoNotOptimize(mb);
    }
}

std::vector<std::array<int16_t, 64>> natural_blocks() {
    const auto y = natural_plane(size_t(width) * 64, 3);
    std::vector<std::array<int16_t, 64>> blocks(1024);
    // Neighbouring blocks sit eight bytes apart along a line. At b = 240 the offset reaches 1920,
    // the start of the next line, so block 240 is block 0 moved down by one line. The last index
    // used is 1023 * 8 + 7 + 7 * 1920 = 21631, well inside the 64 lines made above. Samples times
    // 8 reach at most 1784, which fits int16_t.
    for (size_t b = 0; b < blocks.size(); ++b)
        for (int i = 0; i < 64; ++i) blocks[b][i] = static_cast<int16_t>(y[(b * 8 + i % 8) + (i / 8) * width] * 8);
    return blocks;
}

void transform(benchmark::State& state) {
    const auto blocks = natural_blocks();
    // Path 0 passes no features, path 1 everything except AVX2, and path 2 all that the processor
    // reports.
    const tqc_transform_kernels k = tqc_select_transform_kernels(state.range(0) == 0 ? 0 : state.range(0) == 1 ? (vyn::cpu::features() & ~vyn::cpu::avx2) : vyn::cpu::features());
    alignas(32) uint16_t recip[64];
    tqc_build_reciprocals(recip, 98, false);
    alignas(32) int16_t b[64];
    size_t i = 0;
    for (auto _ : state) {
        // The kernel works in place, so each iteration needs a fresh copy, or it would transform
        // its own output. The copy is part of the measured time on every path.
        std::copy(blocks[i].begin(), blocks[i].end(), b);
        k.fdct_quantize(b, recip);
        benchmark::DoNotOptimize(b);
        i = (i + 1) % blocks.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void zigzag(benchmark::State& state) {
    auto blocks = natural_blocks();
    const tqc_transform_kernels k = tqc_select_transform_kernels(flags_of(state.range(0)));
    alignas(32) uint16_t recip[64];
    tqc_build_reciprocals(recip, 98, false);
    // Quantized once with the portable form whichever path is measured, so both zigzag kernels
    // scan identical coefficients.
    for (auto& b : blocks) tqc_fdct_quantize_portable(b.data(), recip);
    alignas(32) int16_t b[64];
    size_t i = 0;
    for (auto _ : state) {
        std::copy(blocks[i].begin(), blocks[i].end(), b);
        benchmark::DoNotOptimize(k.zigzag(b));
        i = (i + 1) % blocks.size();
    }
    state.SetItemsProcessed(state.iterations());
}

// Writing whole blocks of natural content at quality 98 (one writer, one format).
void writer(benchmark::State& state) {
    auto blocks = natural_blocks();
    alignas(32) uint16_t recip[64];
    tqc_build_reciprocals(recip, static_cast<int32_t>(state.range(0)), false);
    std::vector<uint64_t> masks(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        tqc_fdct_quantize_portable(blocks[i].data(), recip);
        // Brings the first coefficient into a small range. The remainder keeps its sign, so the
        // result lies between -95 and 31: 100 becomes 36 - 32 = 4, and -70 becomes -6 - 32 = -38.
        blocks[i][0] = static_cast<int16_t>(blocks[i][0] % 64 - 32);
        // After the inversion, bit n of the scan result moves to bit n + 1. Bit 0, the place of
        // the first coefficient, is therefore always clear, and the old top bit drops out.
        masks[i] = ~tqc_zigzag_block_portable(blocks[i].data()) << 1;
    }
    const tqc_vlc_tables& t = tqc_shared_vlc_tables();
    // The bit writer is given only a start address, not a size, so this buffer has to be large
    // enough for everything one iteration emits.
    std::vector<uint8_t> out(blocks.size() * 1600);
    uint64_t bits = 0;
    for (auto _ : state) {
        tqc_bit_writer w;
        // Starting the writer again at the same address makes each iteration overwrite the last
        // one's output instead of growing it.
        tqc_bit_writer_init(&w, out.data());
        for (size_t i = 0; i < blocks.size(); ++i) tqc_emit_block_a(&t, blocks[i].data(), &w, masks[i], true);
        bits += tqc_bit_writer_bit_count(&w);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * blocks.size());
    // bits adds up over all iterations, so it is divided by iterations times blocks to give the
    // mean for one block.
    state.counters["bits_per_block"] = double(bits) / double(state.iterations() * blocks.size());
}

// Both blocks of a pair through the paired transform-and-scan kernel (per block).
void transform_pair(benchmark::State& state) {
    const auto blocks = natural_blocks();
    const tqc_transform_kernels k = tqc_select_transform_kernels(vyn::cpu::features());
    // The selector can leave this pointer null, so it must be tested before the loop calls it.
    if (!k.pair) {
        state.SkipWithError("no paired kernel on this processor");
        return;
    }
    alignas(32) uint16_t recip[64];
    tqc_build_reciprocals(recip, 98, false);
    alignas(32) int16_t a[64], b[64];
    uint64_t za, zb;
    size_t i = 0;
    for (auto _ : state) {
        std::copy(blocks[i].begin(), blocks[i].end(), a);
        // i stays even and the block count is 1024, so the last pair is 1022 and 1023 and i + 1
        // never runs past the end.
        std::copy(blocks[i + 1].begin(), blocks[i + 1].end(), b);
        k.pair(a, b, recip, &za, &zb);
        benchmark::DoNotOptimize(za);
        benchmark::DoNotOptimize(zb);
        i = (i + 2) % blocks.size();
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

// Fetch and transform of whole 4:2:2 UYVY macroblocks: the full fetch kernel and the macroblock
// transform (0 portable, 1 vector), or the fused kernel (2); with AVX-512 (1) or without (0).
void fetch_transform(benchmark::State& state) {
    const auto y = natural_plane(size_t(width) * height * 2, 1);
    const tqc_picture p{width, height, {y.data()}, {width * 2}};
    if (state.range(1) && !(vyn::cpu::features() & vyn::cpu::avx512)) {
        state.SkipWithError("no AVX-512 on this processor");
        return;
    }
    // Path 0 has no flags whatever the second argument is. For the other paths, a second argument
    // of 0 clears only the AVX-512 bit.
    const uint32_t flags = flags_of(state.range(0) != 0) & (state.range(1) ? ~0u : ~uint32_t(vyn::cpu::avx512));
    const tqc_fetch_kernel fetch = tqc_select_fetch_full(tqc_input_uyvy, tqc_mode_422, flags);
    // A null pointer also steers the loop to the separate fetch and transform, so a fused kernel
    // that was asked for but not found must be caught by the check below. Otherwise path 2 would
    // quietly time the two-step form.
    const tqc_fetch_transform_kernel fused = state.range(0) == 2 ? tqc_select_fetch_transform_full(tqc_input_uyvy, tqc_mode_422, flags) : nullptr;
    if (state.range(0) == 2 && !fused) {
        state.SkipWithError("no fused kernel on this processor");
        return;
    }
    alignas(32) uint16_t recip[64];
    tqc_build_reciprocals(recip, 98, false);
    auto s = std::make_unique<tqc_macroblock_state>();
    tqc_macroblock_state_init(s.get(), recip, true, false, flags);
    uint32_t x = 0, yy = 0;
    for (auto _ : state) {
        if (fused) {
            fused(s.get(), &p, x, yy);
        } else {
            // The kernel writes the macroblock as one run of samples from the first block onwards,
            // and the transform then works on those blocks inside the state.
            fetch(&s->blocks[0][0], &p, x, yy);
            s->transform(s.get(), tqc_mode_422);
        }
        benchmark::DoNotOptimize(s->kinds);
        if ((x += 16) == width) x = 0, yy = (yy + 16) % height;
    }
    state.SetItemsProcessed(state.iterations());
}

// Whole 4:2:2 macroblocks of natural content at quality 98 through the skip-block writer.
void macroblock_writer(benchmark::State& state) {
    auto blocks = natural_blocks();
    tqc_macroblock_state mb;
    alignas(32) uint16_t recip[64];
    tqc_build_reciprocals(recip, 98, false);
    tqc_macroblock_state_init(&mb, recip, true, false, state.range(0) ? vyn::cpu::features() : 0);
    // Copies of the initialised state, so each one carries the kernels chosen for the flags above.
    std::vector<tqc_macroblock_state> coded(64, mb);
    for (size_t m = 0; m < coded.size(); ++m) {
        // Each macroblock takes twelve consecutive blocks, so the last one ends at 63 * 12 + 11 =
        // 767, within the 1024 available.
        for (int b = 0; b < 12; ++b) std::copy(blocks[m * 12 + b].begin(), blocks[m * 12 + b].end(), coded[m].blocks[b]);
        coded[m].transform(&coded[m], 2);
    }
    const tqc_vlc_tables& t = tqc_shared_vlc_tables();
    std::vector<uint8_t> out(coded.size() * 3200);
    for (auto _ : state) {
        tqc_bit_writer w;
        tqc_bit_writer_init(&w, out.data());
        // The transforms were done before the loop, so only the writing is timed, over the same 64
        // macroblocks on each pass.
        for (auto& c : coded) c.write(&c, &t, 2, &w);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * coded.size());
}


// Macroblocks of the shared 1080p test picture (/tmp/tvf/hd.uyvy) at quality 98, every 32nd, through
// one writer: 0 portable, 1 AVX2, 2 AVX-512; framing 0 old, 1 new.
void picture_writer(benchmark::State& state) {
    const uint32_t f = vyn::cpu::features();
    const int path = static_cast<int>(state.range(0));
    if (path == 2 && !(f & vyn::cpu::avx512)) {
        state.SkipWithError("no AVX-512 on this processor");
        return;
    }
    const uint32_t flags = path == 0 ? 0 : path == 1 ? f & ~vyn::cpu::avx512 : f;
    std::vector<uint8_t> uyvy(size_t(1920) * 1080 * 2);
    FILE* file = std::fopen("/tmp/tvf/hd.uyvy", "rb");
    // A short read counts as a failure too, so a truncated picture is skipped rather than measured
    // with zeros at its end.
    const bool read = file && std::fread(uyvy.data(), 1, uyvy.size(), file) == uyvy.size();
    if (file) std::fclose(file);
    if (!read) {
        state.SkipWithError("no /tmp/tvf/hd.uyvy (tqc_bench generate makes it)");
        return;
    }
    const tqc_picture p{1920, 1080, {uyvy.data()}, {1920 * 2}};
    alignas(32) uint16_t recip[64];
    tqc_build_reciprocals(recip, 98, false);
    // Has to follow the build, which would overwrite it, and precede the state initialisation that
    // receives the table.
    recip[0] = 32767;
    auto mb = std::make_unique<tqc_macroblock_state>();
    tqc_macroblock_state_init(mb.get(), recip, state.range(1) != 0, false, flags);
    const tqc_fetch_kernel fetch = tqc_select_fetch_full(tqc_input_uyvy, tqc_mode_422, flags);
    std::vector<tqc_macroblock_state> coded;
    // 67 rows of 16 lines cover 1072 of the 1080, so no fetch reaches past the bottom of the
    // picture. A step of 32 takes 252 macroblocks: i = 128, for example, gives column 8 and row 1,
    // so x = 128 and y = 16.
    for (uint32_t i = 0; i < 120 * 67; i += 32) {
        fetch(&mb->blocks[0][0], &p, (i % 120) * 16, (i / 120) * 16);
        mb->transform(mb.get(), tqc_mode_422);
        // Stored by copy, because the next turn fetches into the same state.
        coded.push_back(*mb);
    }
    double codes = 0, ac_blocks = 0;
    for (const auto& c : coded)
        for (int b = 0; b < 8; ++b) {
            // Looks the masks up through the 4:2:2 order table, so just the eight blocks of that
            // format are counted. Each set bit counts as one code, and a block with an empty mask
            // adds nothing to either sum.
            codes += std::popcount(c.ac_masks[tqc_order_422.index[b]]);
            ac_blocks += c.ac_masks[tqc_order_422.index[b]] != 0;
        }
    const tqc_vlc_tables& t = tqc_shared_vlc_tables();
    std::vector<uint8_t> out(coded.size() * 3200);
    uint64_t bits = 0;
    for (auto _ : state) {
        tqc_bit_writer w;
        tqc_bit_writer_init(&w, out.data());
        for (auto& c : coded) c.write(&c, &t, tqc_mode_422, &w);
        bits += tqc_bit_writer_bit_count(&w);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * coded.size());
    state.counters["bits_per_mb"] = double(bits) / double(state.iterations() * coded.size());
    // Averaged over blocks with a non-empty mask only, so empty blocks do not pull the figure
    // down.
    state.counters["codes_per_ac_block"] = codes / ac_blocks;
    state.counters["ac_blocks_per_mb"] = ac_blocks / double(coded.size());
}

}  // namespace

BENCHMARK(transform_pair);
// The portable path is listed only without AVX-512, since its flags are 0 either way.
BENCHMARK(fetch_transform)->ArgNames({"path", "avx512"})->Args({0, 0})->Args({1, 0})->Args({2, 0})->Args({1, 1})->Args({2, 1});  // portable, vector, fused
BENCHMARK(macroblock_writer)->ArgName("vector")->Arg(0)->Arg(1);
// The minimum is taken across repetitions and gives the run least disturbed by other work on the
// machine.
BENCHMARK(picture_writer)->ArgNames({"path", "framing"})->ArgsProduct({{0, 1, 2}, {0, 1}})->ComputeStatistics("min", [](const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
});
// The two values after the name are passed to fetch as input and mode, while Arg picks portable
// (0) or vector (1) kernels.
BENCHMARK_CAPTURE(fetch, uyvy_422, tqc_input_uyvy, 2)->ArgName("vector")->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(fetch, uyva_alpha, tqc_input_uyva, 7)->ArgName("vector")->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(fetch, p216_422, tqc_input_p216, 2)->ArgName("vector")->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(fetch, nv12, tqc_input_nv12, 0)->ArgName("vector")->Arg(0)->Arg(1);
BENCHMARK(chroma_reduce)->ArgName("vector")->Arg(0)->Arg(1);
BENCHMARK(transform)->ArgName("path")->Arg(0)->Arg(1)->Arg(2);  // portable, SSE4.1, AVX2
BENCHMARK(zigzag)->ArgName("vector")->Arg(0)->Arg(1);
// Here the argument is the quality passed to the reciprocal table, not a kernel path, as this
// benchmark has only one writer.
BENCHMARK(writer)->ArgName("quality")->Arg(90)->Arg(98);
