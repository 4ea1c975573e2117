// The decoder's kernels, each path: inverse transform, stores, AC reader and the
// RGB output rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "codecs/tavicor/common/tqc_bit_writer.h"
#include "codecs/tavicor/common/tqc_bitstream.h"
#include "codecs/tavicor/common/tqc_code_tables.h"
#include "codecs/tavicor/decoder/tqc_ac_reader.h"
#include "codecs/tavicor/decoder/tqc_decode_kernels.h"
#include "codecs/tavicor/decoder/tqc_decoder.h"
#include "codecs/tavicor/output/uyvy_rgb_rows.h"
#include "core/cpu/cpu_features.h"
#include "platform/image/ycbcr_to_argb.h"

using namespace vyn::tavicor;

namespace {

// Path 0 portable, 1 up to AVX2, 2 everything the processor has (AVX-512 where present).
uint32_t flags_of(int64_t path) {
    const uint32_t have = vyn::cpu::detect();
    return path == 2 ? have : path ? (have & (vyn::cpu::sse41 | vyn::cpu::vector_unit | vyn::cpu::avx2)) : 0;
}

struct alignas(32) blocks16 {
    int16_t v[16 * tqc_block_stride];
};

void BM_Idct(benchmark::State& state) {
    tqc_decode_kernels k;
    tqc_fill_decode_kernels(k, flags_of(state.range(0)));
    const bool deep = state.range(1);
    std::mt19937 rng(1);
    blocks16 src, work;
    uint32_t masks[16];
    int16_t* list[16];
    uint16_t weights[64];
    for (int i = 0; i < 64; ++i) weights[i] = static_cast<uint16_t>(10 * tqc_intra_matrix[i]);
    weights[0] = 16;
    for (int b = 0; b < 16; ++b) {
        int16_t* p = src.v + b * tqc_block_stride;
        std::memset(p, 0, 128);
        p[0] = 1024;
        masks[b] = 0;
        for (int i = 0; i < 6; ++i) {
            const int z = 1 + static_cast<int>(rng() % 20);
            p[tqc_zigzag[z]] = static_cast<int16_t>(static_cast<int>(rng() % 9) - 4);
            masks[b] |= 1u << (tqc_zigzag[z] / 8);
        }
        list[b] = work.v + b * tqc_block_stride;
    }
    for (auto _ : state) {
        std::memcpy(work.v, src.v, sizeof src.v);
        (deep ? k.idct_16bit : k.idct_8bit)(16, list, masks, weights);
        benchmark::DoNotOptimize(work.v[0]);
    }
    state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_Idct)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"vector", "deep"});

// A macroblock's eight blocks, shaped as coded pictures shape them: codes in rows 0
// and 1 only (0), dense (1), or three of the first kind and five of the second (2).
void BM_IdctByShape(benchmark::State& state) {
    tqc_decode_kernels k;
    tqc_fill_decode_kernels(k, flags_of(state.range(0)));
    const int shape = static_cast<int>(state.range(1));
    std::mt19937 rng(4);
    blocks16 src, work;
    uint32_t masks[8];
    int16_t* list[8];
    uint16_t weights[64];
    for (int i = 0; i < 64; ++i) weights[i] = static_cast<uint16_t>(3 * tqc_intra_matrix[i]);
    weights[0] = 16;
    for (int b = 0; b < 8; ++b) {
        int16_t* p = src.v + b * tqc_block_stride;
        std::memset(p, 0, 128);
        p[0] = 1024;
        const bool dense = shape == 1 || (shape == 2 && b % 3 != 0);
        masks[b] = 0;
        for (int i = 0; i < (dense ? 30 : 5); ++i) {
            const int pos = dense ? 1 + static_cast<int>(rng() % 63) : 1 + static_cast<int>(rng() % 15);
            p[pos] = static_cast<int16_t>(static_cast<int>(rng() % 41) - 20);
            masks[b] |= 1u << (pos / 8);
        }
        list[b] = work.v + b * tqc_block_stride;
    }
    for (auto _ : state) {
        std::memcpy(work.v, src.v, 8 * tqc_block_stride * sizeof(int16_t));
        k.idct_8bit(8, list, masks, weights);
        benchmark::DoNotOptimize(work.v[0]);
    }
    state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_IdctByShape)->ArgsProduct({{0, 1, 2}, {0, 1, 2}})->ArgNames({"vector", "shape"});

// Macroblocks as 1080p 4:2:2 pictures give them: four dense luma blocks and up to
// four chroma blocks coded in rows 0 and 1, the count changing from one macroblock
// to the next as in a picture (64 macroblocks in turn, so no branch can learn them).
void BM_IdctMacroblocks(benchmark::State& state) {
    tqc_decode_kernels k;
    tqc_fill_decode_kernels(k, flags_of(state.range(0)));
    constexpr int macroblocks = 64;
    std::mt19937 rng(5);
    std::vector<blocks16> src(macroblocks), work(macroblocks);
    std::vector<std::array<uint32_t, 8>> masks(macroblocks);
    std::vector<std::array<int16_t*, 8>> lists(macroblocks);
    std::vector<int> counts(macroblocks);
    uint16_t weights[64];
    for (int i = 0; i < 64; ++i) weights[i] = static_cast<uint16_t>(3 * tqc_intra_matrix[i]);
    weights[0] = 16;
    for (int mb = 0; mb < macroblocks; ++mb) {
        counts[mb] = 4 + static_cast<int>(rng() % 5);
        for (int b = 0; b < counts[mb]; ++b) {
            int16_t* p = src[mb].v + b * tqc_block_stride;
            std::memset(p, 0, 128);
            p[0] = 1024;
            const bool dense = b < 4;
            masks[mb][b] = 0;
            for (int i = 0; i < (dense ? 20 : 3); ++i) {
                const int pos = 1 + static_cast<int>(rng() % (dense ? 63 : 15));
                p[pos] = static_cast<int16_t>(static_cast<int>(rng() % 41) - 20);
                masks[mb][b] |= 1u << (pos / 8);
            }
            lists[mb][b] = work[mb].v + b * tqc_block_stride;
        }
    }
    for (auto _ : state) {
        std::memcpy(work.data(), src.data(), macroblocks * sizeof(blocks16));
        for (int mb = 0; mb < macroblocks; ++mb) k.idct_8bit(counts[mb], lists[mb].data(), masks[mb].data(), weights);
        benchmark::DoNotOptimize(work[0].v[0]);
    }
    state.SetItemsProcessed(state.iterations() * macroblocks);
}
BENCHMARK(BM_IdctMacroblocks)->Arg(1)->Arg(2)->ArgName("vector");

// Macroblocks drawn from the row masks of the 1080p q97 test pictures: 4-8 coded
// blocks, four dense luma blocks (rows 4-7 empty in under 1%), each chroma block
// coded about half the time, then 83% in rows 0-1 only (masks 01, 02, 03 about
// 3:2:5), 5% in rows 0-3, the rest dense. 128 macroblocks in turn, so no branch
// can learn them, their blocks packed as tightly as a picture's. The blocks are
// transformed again and again in place: the time does not depend on the values.
void BM_IdctPictureMix(benchmark::State& state) {
    tqc_decode_kernels k;
    tqc_fill_decode_kernels(k, flags_of(state.range(0)));
    constexpr int macroblocks = 128;
    std::mt19937 rng(9);
    std::vector<int16_t> storage(macroblocks * 8 * tqc_block_stride + 32);
    int16_t* const base = storage.data() + (32 - reinterpret_cast<uintptr_t>(storage.data()) / 2 % 32) % 32;
    std::vector<std::array<uint32_t, 8>> masks(macroblocks);
    std::vector<std::array<int16_t*, 8>> lists(macroblocks);
    std::vector<int> counts(macroblocks);
    uint16_t weights[64];
    for (int i = 0; i < 64; ++i) weights[i] = static_cast<uint16_t>(tqc_intra_matrix[i]);
    weights[0] = 16;
    auto shaped = [&](int16_t* p, uint32_t rows) {
        p[0] = static_cast<int16_t>(rng() % 2048);
        uint32_t mask = 0;
        for (int r = 0; r < 8; ++r) {
            if (!(rows >> r & 1)) continue;
            const int codes = r < 2 ? 1 + static_cast<int>(rng() % 3) : 1 + static_cast<int>(rng() % 2);
            for (int i = 0; i < codes; ++i) {
                const int c = r == 0 ? 1 + static_cast<int>(rng() % 7) : static_cast<int>(rng() % 8);
                p[8 * r + c] = static_cast<int16_t>(static_cast<int>(rng() % 41) - 20);
            }
            mask |= 1u << r;
        }
        return mask;
    };
    int16_t* next = base;
    for (int mb = 0; mb < macroblocks; ++mb) {
        int n = 0;
        for (int b = 0; b < 8; ++b) {
            uint32_t rows;
            if (b < 4) {
                rows = 0x0F | (rng() & 0xF0) | 0x80;
                if (rng() % 8 == 0) rows &= ~(1u << (rng() % 8));
            } else {
                if (rng() % 2) continue;
                const uint32_t kind = rng() % 100;
                rows = kind < 25 ? 0x01 : kind < 41 ? 0x02 : kind < 83 ? 0x03 : kind < 88 ? 0x07 | (rng() & 0x08) : 0xFF;
            }
            masks[mb][n] = shaped(next, rows);
            lists[mb][n++] = next;
            next += tqc_block_stride;
        }
        counts[mb] = n;
    }
    const bool chained = state.range(1);
    for (auto _ : state) {
        if (!chained) {
            for (int mb = 0; mb < macroblocks; ++mb) k.idct_8bit(counts[mb], lists[mb].data(), masks[mb].data(), weights);
        } else {
            // Each macroblock's addresses wait for the last one's samples, as the
            // decode's next steps wait for them: the transform's latency.
            // A zero the compiler cannot see: the dependency stays in the code.
            static volatile uint64_t zero_source = 0;
            const uint64_t zero = zero_source;
            uint64_t after = 0;
            for (int mb = 0; mb < macroblocks; ++mb) {
                after &= zero;
                int16_t* list[8];
                for (int b = 0; b < counts[mb]; ++b) list[b] = lists[mb][b] + after;
                k.idct_8bit(counts[mb], list, masks[mb].data(), weights);
                after = static_cast<uint64_t>(reinterpret_cast<const uint8_t*>(list[counts[mb] - 1])[63]);
            }
        }
        benchmark::DoNotOptimize(base[0]);
    }
    state.SetItemsProcessed(state.iterations() * macroblocks);
}
BENCHMARK(BM_IdctPictureMix)->ArgsProduct({{1, 2}, {0, 1}})->ArgNames({"vector", "chained"});

// Stores of one macroblock to UYVY, from 4:2:0 (chroma: 0) or 4:2:2 (chroma: 1) blocks.
void BM_StoreUyvy(benchmark::State& state) {
    tqc_decode_kernels k;
    tqc_fill_decode_kernels(k, flags_of(state.range(0)));
    const tqc_store_fn store = state.range(1) ? k.uyvy_422 : k.uyvy_420;
    blocks16 b{};
    std::vector<uint8_t> out(16 * 64);
    const tqc_store_target t{out.data(), nullptr, nullptr, 64, 0, 0, 16, 16};
    for (auto _ : state) {
        store(b.v, t);
        benchmark::DoNotOptimize(out[0]);
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_StoreUyvy)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"vector", "chroma"});

void BM_AcReader(benchmark::State& state) {
    // Blocks of natural-looking levels, as many as fit in a 1 MiB stream.
    std::mt19937 rng(2);
    std::vector<uint8_t> bytes(1 << 20);
    tqc_bit_writer w;
    tqc_bit_writer_init(&w, bytes.data());
    const tqc_vlc_tables& tables = (tqc_tables_once(), tqc_shared_vlc_tables());
    int blocks = 0;
    while (tqc_bit_writer_bit_count(&w) < 8 * (bytes.size() - 4096)) {
        int next = 1;
        for (int i = 0; i < 10 && next < 40; ++i) {
            const int run = static_cast<int>(rng() % 4);
            const int level = static_cast<int>(rng() % 7) - 3;
            if (!level) continue;
            const uint32_t e = tables.ac_code[tqc_ac_index(static_cast<uint32_t>(run), level)];
            tqc_bit_writer_put(&w, e >> 8, e & 0xFF);
            next += run + 1;
        }
        tqc_bit_writer_put(&w, tqc_reverse_bits(tqc_end_of_block_code.bits, 4), 4);
        ++blocks;
    }
    const uint32_t used = tqc_bit_writer_byte_count(&w);
    const tqc_ac_tables& t = tqc_ac_reader_tables();
    alignas(32) int16_t block[tqc_block_stride];
    for (auto _ : state) {
        tqc_cache_reader r;
        tqc_reader_start(r, bytes.data(), used, 0);
        uint32_t acc = 0;
        for (int b = 0; b < blocks; ++b) {
            std::memset(block, 0, 128);
            acc += tqc_decode_coefficients(t, block, r);
        }
        benchmark::DoNotOptimize(acc);
    }
    state.SetBytesProcessed(state.iterations() * used);
    state.SetItemsProcessed(state.iterations() * blocks);
}
BENCHMARK(BM_AcReader);

// Whole pictures through each row decoder, the transform and stores the AVX2
// ones either way (row: 0 portable, 1 AVX-512): the coded records of
// VYN_BENCH_TQC (default /tmp/tvf/hd.tqc, 1920x1080 4:2:2 as tqc_bench encodes them).
void BM_DecodeRows(benchmark::State& state) {
    const char* path = std::getenv("VYN_BENCH_TQC");
    std::FILE* f = std::fopen(path ? path : "/tmp/tvf/hd.tqc", "rb");
    if (!f) {
        state.SkipWithError("no coded pictures (set VYN_BENCH_TQC)");
        return;
    }
    std::vector<uint8_t> file;
    for (int c; (c = std::fgetc(f)) != EOF;) file.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    std::vector<std::pair<size_t, uint32_t>> records;
    for (size_t at = 0; at + 4 <= file.size();) {
        const uint32_t n = file[at] | file[at + 1] << 8 | file[at + 2] << 16 | uint32_t{file[at + 3]} << 24;
        if (n > file.size() - at - 4) break;
        records.push_back({at + 4, n});
        at += 4 + n;
    }
    const uint32_t have = vyn::cpu::detect();
    if (state.range(0) && !(have & vyn::cpu::avx512)) {
        state.SkipWithError("no AVX-512");
        return;
    }
    tqc_decode_kernels k, wide;
    tqc_fill_decode_kernels(k, have & ~vyn::cpu::avx512);
    tqc_fill_decode_kernels(wide, have);
    if (state.range(0)) k.decode_row = wide.decode_row;
    const int width = 1920, height = 1080;
    tqc_decoder d;
    tqc_decoder_create(&d, 2, width, height, true, &k, false);
    std::vector<uint8_t> out(size_t(width) * 2 * height);
    for (auto _ : state)
        for (const auto& [at, n] : records)
            tqc_decode_picture(&d, file.data() + at, n, out.data(), 2 * width, nullptr, 0, nullptr, 0, 0);
    tqc_decoder_destroy(&d);
    state.SetItemsProcessed(state.iterations() * int64_t(records.size()));
}
BENCHMARK(BM_DecodeRows)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("row")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

void BM_OutputRows(benchmark::State& state) {
    uyvy_rgb_row_kernels k;
    fill_uyvy_rgb_row_kernels(k, flags_of(state.range(0)));
    const int n = static_cast<int>(state.range(2));
    std::vector<uint8_t> src(2 * n), alpha(n, 255), dst(4 * n);
    std::mt19937 rng(3);
    for (auto& b : src) b = static_cast<uint8_t>(16 + rng() % 220);
    vyn::image::ycbcr_to_argb_conversion c;
    vyn::image::generate_ycbcr_to_argb_conversion(vyn::image::ycbcr_matrix::bt709, {16, 128, 235, 240, 255, 0, 255, 0}, &c,
                                                  flags_of(state.range(0)));  // the same bits as vyn::cpu
    const uint8_t permute[4] = {3, 2, 1, 0};
    // Kind 3: four-byte rows landing row after row in a 1080-line picture, as a decode
    // writes them (the picture does not stay in the caches).
    std::vector<uint8_t> picture(state.range(1) == 3 ? size_t(4) * n * 1080 : 0);
    size_t row = 0;
    for (auto _ : state) {
        switch (state.range(1)) {
        case 0: k.bgra_709(src.data(), alpha.data(), dst.data(), n); break;
        case 1: k.rgb24_709(src.data(), dst.data(), n); break;
        case 2: c.row(src.data(), dst.data(), n, c, permute, 255); break;
        default:
            c.row(src.data(), picture.data() + size_t(4) * n * row, n, c, permute, 255);
            row = row + 1 == 1080 ? 0 : row + 1;
            break;
        }
        benchmark::DoNotOptimize(dst[0]);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
// kind 0 alpha to BGRA, 1 24-bit, 2 four-byte BGRA, 3 four-byte BGRA into a picture.
BENCHMARK(BM_OutputRows)->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3}, {1920, 3840}})->ArgNames({"vector", "kind", "width"});

}  // namespace
