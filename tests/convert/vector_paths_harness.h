#pragma once
// The comparison of a family's vector entries with its portable ones: every
// case runs on random pictures of 1 to 130 pixels a side with packed, padded
// and upward strides and planes misaligned by 1 to 15 bytes, through the
// portable table and the table of each vector build this processor has.
// Destinations are compared whole, so a stray write between rows shows as well
// as a wrong value.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "convert/test_planes.h"
#include "core/cpu/cpu_features.h"

namespace vyn::convert::test {

// A plane's row bytes from the width and rows from the height.
struct plane_spec {
    int32_t (*bytes)(int32_t w);
    int32_t (*rows)(int32_t h);
};
inline constexpr plane_spec luma{[](int32_t w) { return w; }, [](int32_t h) { return h; }};
inline constexpr plane_spec chroma_420{[](int32_t w) { return w / 2; }, [](int32_t h) { return h / 2; }};
inline constexpr plane_spec chroma_422{[](int32_t w) { return w / 2; }, [](int32_t h) { return h; }};
// Interleaved chroma rows hold a pair for an odd width's last column too.
inline constexpr plane_spec uv_420{[](int32_t w) { return 2 * ((w + 1) / 2); }, [](int32_t h) { return h / 2; }};
inline constexpr plane_spec two_bytes{[](int32_t w) { return 2 * w; }, [](int32_t h) { return h; }};
inline constexpr plane_spec three_bytes{[](int32_t w) { return 3 * w; }, [](int32_t h) { return h; }};
inline constexpr plane_spec four_bytes{[](int32_t w) { return 4 * w; }, [](int32_t h) { return h; }};
inline constexpr plane_spec words_420{[](int32_t w) { return 2 * (w / 2); }, [](int32_t h) { return h / 2; }};
inline constexpr plane_spec uv_words_420{[](int32_t w) { return 4 * ((w + 1) / 2); }, [](int32_t h) { return h / 2; }};
inline constexpr plane_spec uv_words_422{[](int32_t w) { return 4 * ((w + 1) / 2); }, [](int32_t h) { return h; }};
// NV12 in one plane: height luma rows, then height / 2 chroma rows.
inline constexpr plane_spec nv12_one_plane{[](int32_t w) { return w; }, [](int32_t h) { return h + h / 2; }};

using invoke = std::function<int32_t(int which, std::vector<plane>& src, std::vector<plane>& dst, int32_t w,
                                     int32_t h)>;

struct kernel_case {
    std::string name;
    std::vector<plane_spec> sources, destinations;
    invoke run;  // which 0: portable, else the vector table under test; returns a result to compare
    bool rows_only = false;  // a row operation: one row of width pixels
};

inline std::vector<uint32_t> vector_masks() {
    std::vector<uint32_t> masks;
    const uint32_t have = vyn::cpu::detect();
    if (have & vyn::cpu::sse41) masks.push_back(vyn::cpu::sse41);
    if (have & vyn::cpu::avx2) masks.push_back(vyn::cpu::sse41 | vyn::cpu::avx2);
    if (have & vyn::cpu::avx512) masks.push_back(vyn::cpu::sse41 | vyn::cpu::avx2 | vyn::cpu::avx512);
    return masks;
}

inline void compare_paths(const kernel_case& k, uint32_t mask) {
    std::mt19937 g(std::hash<std::string>{}(k.name) ^ mask);
    for (int t = 0; t < 260; ++t) {
        // Every width 1-130 once with a small height, then random shapes.
        const int32_t w = t < 130 ? t + 1 : int32_t(g() % 130) + 1;
        const int32_t h = k.rows_only ? 1 : (t < 130 ? int32_t(t % 5) + 1 : int32_t(g() % 130) + 1);
        const bool packed = g() % 3 == 0;
        const bool upward = !packed && g() % 2;
        std::vector<plane> src, dst[2];
        for (const plane_spec& p : k.sources) {
            src.emplace_back(p.bytes(w), p.rows(h), packed ? 0 : int32_t(g() % 21), upward,
                             packed ? 0 : int32_t(g() % 15) + 1);
            src.back().fill_random(g);
        }
        for (const plane_spec& p : k.destinations) {
            const int32_t pad = packed ? 0 : int32_t(g() % 21), misalign = packed ? 0 : int32_t(g() % 15) + 1;
            for (auto& d : dst) d.emplace_back(p.bytes(w), p.rows(h), pad, upward, misalign);
        }
        const int32_t want = k.run(0, src, dst[0], w, h);
        const int32_t got = k.run(1, src, dst[1], w, h);
        ASSERT_EQ(got, want) << k.name << " " << w << "x" << h;
        for (size_t i = 0; i < dst[0].size(); ++i)
            ASSERT_EQ(dst[1][i].mem, dst[0][i].mem) << k.name << " plane " << i << " " << w << "x" << h
                                                    << (packed ? " packed" : "") << (upward ? " upward" : "");
    }
}

template <class Table, class Cases>
void check_family(Table (*make)(uint32_t), Cases cases) {
    const auto masks = vector_masks();
    if (masks.empty()) GTEST_SKIP() << "this processor has no vector paths to compare";
    for (uint32_t mask : masks) {
        const Table t[2] = {make(0), make(mask)};
        for (const kernel_case& k : cases(t)) {
            SCOPED_TRACE("mask " + std::to_string(mask));
            compare_paths(k, mask);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

}  // namespace vyn::convert::test
