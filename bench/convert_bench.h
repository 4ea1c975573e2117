#pragma once
// Shared frame of the conversion benchmarks: every kernel at 1920x1080 and
// 3840x2160 with packed rows and with rows padded by 64 bytes, registered as
// "ours/<kernel>/<size>/<rows>" beside "libyuv/<kernel>/<size>/<rows>" where
// libyuv has a counterpart. convert_vs_libyuv.py runs the programs with
// interleaved repetitions and prints libyuv's time / ours per kernel.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace vyn::convert::bench {

// A plane's row bytes from the width, rows from the height.
struct plane_spec {
    int32_t (*bytes)(int32_t w);
    int32_t (*rows)(int32_t h);
};
inline constexpr plane_spec luma{[](int32_t w) { return w; }, [](int32_t h) { return h; }};
inline constexpr plane_spec chroma_420{[](int32_t w) { return w / 2; }, [](int32_t h) { return h / 2; }};
inline constexpr plane_spec chroma_422{[](int32_t w) { return w / 2; }, [](int32_t h) { return h; }};
inline constexpr plane_spec uv_420{[](int32_t w) { return w; }, [](int32_t h) { return h / 2; }};
inline constexpr plane_spec two_bytes{[](int32_t w) { return 2 * w; }, [](int32_t h) { return h; }};
inline constexpr plane_spec three_bytes{[](int32_t w) { return 3 * w; }, [](int32_t h) { return h; }};
inline constexpr plane_spec four_bytes{[](int32_t w) { return 4 * w; }, [](int32_t h) { return h; }};

struct planes {
    std::vector<std::vector<uint8_t>> mem;
    std::vector<int32_t> stride;
    uint8_t* p(size_t i) { return mem[i].data(); }
    int32_t s(size_t i) const { return stride[i]; }
};

// Sources first, then destinations, in the order of the case's plane list.
using run_fn = std::function<void(planes&, int32_t w, int32_t h)>;

struct bench_case {
    std::string name;
    std::vector<plane_spec> planes;
    run_fn ours, libyuv;  // libyuv may be empty
    // Source plane indices whose alpha-like bytes (every fourth from 3) are set to 255.
    std::vector<size_t> opaque = {};
    // Source plane indices of 16-bit words kept within ten bits.
    std::vector<size_t> ten_bit = {};
};

inline planes make_planes(const bench_case& c, int32_t w, int32_t h, bool padded) {
    planes p;
    std::mt19937 g(7);
    for (const plane_spec& s : c.planes) {
        const int32_t stride = s.bytes(w) + (padded ? 64 : 0);
        p.stride.push_back(stride);
        p.mem.emplace_back(size_t(stride) * size_t(s.rows(h)) + 64);
        for (auto& b : p.mem.back()) b = uint8_t(g());
    }
    for (size_t i : c.opaque)
        for (size_t j = 3; j < p.mem[i].size(); j += 4) p.mem[i][j] = 255;
    for (size_t i : c.ten_bit)
        for (size_t j = 1; j < p.mem[i].size(); j += 2) p.mem[i][j] &= 3;
    return p;
}

inline void register_cases(const std::vector<bench_case>& cases) {
    struct size { int32_t w, h; const char* name; };
    for (const bench_case& c : cases)
        for (const size s : {size{1920, 1080, "1920x1080"}, size{3840, 2160, "3840x2160"}})
            for (bool padded : {false, true}) {
                const std::string tail = "/" + c.name + "/" + s.name + (padded ? "/padded" : "/packed");
                for (int who = 0; who < 2; ++who) {
                    const run_fn& run = who == 0 ? c.ours : c.libyuv;
                    if (!run) continue;
                    benchmark::RegisterBenchmark((std::string(who == 0 ? "ours" : "libyuv") + tail).c_str(),
                                                 [c, run, s, padded](benchmark::State& state) {
                                                     planes p = make_planes(c, s.w, s.h, padded);
                                                     for (auto _ : state) {
                                                         run(p, s.w, s.h);
                                                         benchmark::ClobberMemory();
                                                     }
                                                     state.SetItemsProcessed(state.iterations() * int64_t(s.w) * s.h);
                                                 })
                        ->Unit(benchmark::kMicrosecond);
                }
            }
}

}  // namespace vyn::convert::bench
