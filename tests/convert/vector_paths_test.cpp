// Every vector entry of every family against the portable one, on random
// pictures of 1 to 130 pixels a side with packed, padded and upward strides
// and planes misaligned by 1 to 15 bytes. Destinations are compared whole, so
// a stray write between rows shows as well as a wrong value.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "convert/repack_kernels.h"
#include "convert/rgb_uyvy_kernels.h"
#include "convert/test_planes.h"
#include "convert/yuv_rgb_kernels.h"
#include "core/cpu/cpu_features.h"

using namespace vyn::convert;
using vyn::convert::test::plane;

namespace {

// A plane's row bytes from the width and rows from the height.
struct plane_spec {
    int32_t (*bytes)(int32_t w);
    int32_t (*rows)(int32_t h);
};
constexpr plane_spec luma{[](int32_t w) { return w; }, [](int32_t h) { return h; }};
constexpr plane_spec chroma_420{[](int32_t w) { return w / 2; }, [](int32_t h) { return h / 2; }};
constexpr plane_spec chroma_422{[](int32_t w) { return w / 2; }, [](int32_t h) { return h; }};
constexpr plane_spec uv_420{[](int32_t w) { return 2 * (w / 2); }, [](int32_t h) { return h / 2; }};
constexpr plane_spec two_bytes{[](int32_t w) { return 2 * w; }, [](int32_t h) { return h; }};
constexpr plane_spec three_bytes{[](int32_t w) { return 3 * w; }, [](int32_t h) { return h; }};
constexpr plane_spec four_bytes{[](int32_t w) { return 4 * w; }, [](int32_t h) { return h; }};

using invoke = std::function<int32_t(int which, std::vector<plane>& src, std::vector<plane>& dst, int32_t w,
                                     int32_t h)>;

struct kernel_case {
    std::string name;
    std::vector<plane_spec> sources, destinations;
    invoke run;  // which 0: portable, else the vector table under test; returns a result to compare
    bool rows_only = false;  // a row operation: one row of width pixels
};

std::vector<uint32_t> vector_masks() {
    std::vector<uint32_t> masks;
    const uint32_t have = vyn::cpu::detect();
    if (have & vyn::cpu::sse41) masks.push_back(vyn::cpu::sse41);
    if (have & vyn::cpu::avx2) masks.push_back(vyn::cpu::sse41 | vyn::cpu::avx2);
    if (have & vyn::cpu::avx512) masks.push_back(vyn::cpu::sse41 | vyn::cpu::avx2 | vyn::cpu::avx512);
    return masks;
}

void compare_paths(const kernel_case& k, uint32_t mask) {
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

#define P(v, i) v[i].top(), v[i].stride

std::vector<kernel_case> repack_cases(const repack_kernels (&t)[2]) {
    return {
        {"i420_to_nv12", {luma, chroma_420, chroma_420}, {luma, uv_420},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].i420_to_nv12(P(s, 0), P(s, 1), P(s, 2), P(d, 0), P(d, 1), w, h); return 0; }},
        {"nv12_to_p216", {luma, uv_420}, {two_bytes, two_bytes},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].nv12_to_p216(P(s, 0), P(s, 1), P(d, 0), P(d, 1), w, h); return 0; }},
        {"plane_u8_to_u16", {luma}, {two_bytes},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].plane_u8_to_u16(P(s, 0), P(d, 0), w, h); return 0; }},
        {"i420_to_uyvy", {luma, chroma_420, chroma_420}, {two_bytes},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].i420_to_uyvy(P(s, 0), P(s, 1), P(s, 2), P(d, 0), w, h); return 0; }},
        {"nv12_to_uyvy", {luma, uv_420}, {two_bytes},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].nv12_to_uyvy(P(s, 0), P(s, 1), P(d, 0), w, h); return 0; }},
        {"uyvy_to_nv12", {two_bytes}, {luma, uv_420},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].uyvy_to_nv12(P(s, 0), P(d, 0), P(d, 1), w, h); return 0; }},
        {"alpha_plane_from_uyvy", {two_bytes}, {luma},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].alpha_plane_from_uyvy(P(s, 0), P(d, 0), w, h); return 0; }},
        {"alpha_plane_from_uyvy in place", {}, {two_bytes},
         [&t](int k, auto&, auto& d, int32_t w, int32_t h) {
             std::mt19937 g(uint32_t(w * 131 + h));
             for (auto& b : d[0].mem) b = uint8_t(g());
             t[k].alpha_plane_from_uyvy(d[0].mem.data(), 2 * w, d[0].mem.data(), w, w, h);
             return 0;
         }},
        {"yuy2_to_uyvy", {two_bytes}, {two_bytes},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].yuy2_to_uyvy(P(s, 0), P(d, 0), w, h); return 0; }},
        {"ayuv_to_uyva", {four_bytes}, {two_bytes, luma},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) {
             // Mostly opaque, so that both answers occur.
             for (int32_t r = 0; r < h; ++r)
                 for (int32_t x = 0; x < w; ++x) s[0].at(r, 4 * x + 3) |= (r + x) % 97 ? 0xFF : 0;
             uint8_t opaque = 9;
             t[k].ayuv_to_uyva(P(s, 0), P(d, 0), P(d, 1), w, h, &opaque);
             return int32_t(opaque);
         }},
    };
}

std::vector<kernel_case> yuv_rgb_cases(const yuv_rgb_kernels (&t)[2]) {
    auto row = [&t](yuva422p_rgb_row_fn yuv_rgb_kernels::*f) {
        return [&t, f](int k, auto& s, auto& d, int32_t w, int32_t) {
            (t[k].*f)(s[0].top(), s[1].top(), s[2].top(), s[3].top(), d[0].top(), w);
            return 0;
        };
    };
    return {
        {"i420_to_bgra_709", {luma, chroma_420, chroma_420}, {four_bytes},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].i420_to_bgra_709(P(s, 0), P(s, 1), P(s, 2), P(d, 0), w, h); return 0; }},
        {"i420_to_rgba_709", {luma, chroma_420, chroma_420}, {four_bytes},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].i420_to_rgba_709(P(s, 0), P(s, 1), P(s, 2), P(d, 0), w, h); return 0; }},
        {"yuva422p_to_bgra_709", {luma, chroma_422, chroma_422, luma}, {four_bytes},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].yuva422p_to_bgra_709(P(s, 0), P(s, 1), P(s, 2), P(s, 3), P(d, 0), w, h); return 0; }},
        {"yuva422p_to_rgba_709", {luma, chroma_422, chroma_422, luma}, {four_bytes},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].yuva422p_to_rgba_709(P(s, 0), P(s, 1), P(s, 2), P(s, 3), P(d, 0), w, h); return 0; }},
        {"yuva422p_to_bgra_709_row", {luma, chroma_422, chroma_422, luma}, {four_bytes}, row(&yuv_rgb_kernels::yuva422p_to_bgra_709_row), true},
        {"yuva422p_to_rgba_709_row", {luma, chroma_422, chroma_422, luma}, {four_bytes}, row(&yuv_rgb_kernels::yuva422p_to_rgba_709_row), true},
        {"yuva422p_to_bgra_601_row", {luma, chroma_422, chroma_422, luma}, {four_bytes}, row(&yuv_rgb_kernels::yuva422p_to_bgra_601_row), true},
    };
}

std::vector<kernel_case> rgb_uyvy_cases(const rgb_uyvy_kernels (&t)[2]) {
    auto picture = [&t](rgb_to_uyvy_fn rgb_uyvy_kernels::*f) {
        return [&t, f](int k, auto& s, auto& d, int32_t w, int32_t h) { (t[k].*f)(P(s, 0), P(d, 0), w, h); return 0; };
    };
    auto alpha_picture = [&t](rgb_to_uyva_fn rgb_uyvy_kernels::*f) {
        return [&t, f](int k, auto& s, auto& d, int32_t w, int32_t h) {
            for (int32_t r = 0; r < h; ++r)
                for (int32_t x = 0; x < w; ++x) s[0].at(r, 4 * x + 3) |= (r + x) % 89 ? 0xFF : 0;
            uint8_t opaque = 9;
            (t[k].*f)(P(s, 0), P(d, 0), P(d, 1), w, h, &opaque);
            return int32_t(opaque);
        };
    };
    auto alpha_row = [&t](rgb_uyva_row_fn rgb_uyvy_kernels::*f) {
        return [&t, f](int k, auto& s, auto& d, int32_t w, int32_t) {
            for (int32_t x = 0; x < w; ++x) s[0].at(0, 4 * x + 3) |= x % 61 ? 0xFF : 0;
            return (t[k].*f)(s[0].top(), d[0].top(), d[1].top(), w);
        };
    };
    return {
        {"bgrx_to_uyvy", {four_bytes}, {two_bytes}, picture(&rgb_uyvy_kernels::bgrx_to_uyvy)},
        {"rgbx_to_uyvy", {four_bytes}, {two_bytes}, picture(&rgb_uyvy_kernels::rgbx_to_uyvy)},
        {"bgra_to_uyvy_over_black", {four_bytes}, {two_bytes}, picture(&rgb_uyvy_kernels::bgra_to_uyvy_over_black)},
        {"bgr24_to_uyvy_709", {three_bytes}, {two_bytes}, picture(&rgb_uyvy_kernels::bgr24_to_uyvy_709)},
        {"bgra_to_uyva", {four_bytes}, {two_bytes, luma}, alpha_picture(&rgb_uyvy_kernels::bgra_to_uyva)},
        {"rgba_to_uyva", {four_bytes}, {two_bytes, luma}, alpha_picture(&rgb_uyvy_kernels::rgba_to_uyva)},
        {"bgra_to_uyva_row", {four_bytes}, {two_bytes, luma}, alpha_row(&rgb_uyvy_kernels::bgra_to_uyva_row), true},
        {"bgra_to_uyva_row_opaque", {four_bytes}, {two_bytes, luma}, alpha_row(&rgb_uyvy_kernels::bgra_to_uyva_row_opaque), true},
        {"rgba_to_uyva_row", {four_bytes}, {two_bytes, luma}, alpha_row(&rgb_uyvy_kernels::rgba_to_uyva_row), true},
        {"rgba_to_uyva_row_opaque", {four_bytes}, {two_bytes, luma}, alpha_row(&rgb_uyvy_kernels::rgba_to_uyva_row_opaque), true},
        {"bgra_to_uyvy_over_black_row", {four_bytes}, {two_bytes},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t) { t[k].bgra_to_uyvy_over_black_row(s[0].top(), d[0].top(), w); return 0; }, true},
    };
}

#undef P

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

}  // namespace

TEST(VectorPaths, RepackEntriesEqualPortable) { check_family(make_repack_kernels, repack_cases); }
TEST(VectorPaths, YuvRgbEntriesEqualPortable) { check_family(make_yuv_rgb_kernels, yuv_rgb_cases); }
TEST(VectorPaths, RgbUyvyEntriesEqualPortable) { check_family(make_rgb_uyvy_kernels, rgb_uyvy_cases); }

// The tables differ from the portable one where the processor has vectors, so
// the comparisons above compare something.
TEST(VectorPaths, VectorTablesAreTheirOwnBuilds) {
    const uint32_t all = vyn::cpu::sse41 | vyn::cpu::avx2 | vyn::cpu::avx512;
    if (!(vyn::cpu::detect() & vyn::cpu::sse41)) GTEST_SKIP() << "no vector unit";
    EXPECT_NE(make_repack_kernels(all).i420_to_uyvy, make_repack_kernels(0).i420_to_uyvy);
    EXPECT_NE(make_yuv_rgb_kernels(all).i420_to_bgra_709, make_yuv_rgb_kernels(0).i420_to_bgra_709);
    EXPECT_NE(make_rgb_uyvy_kernels(all).bgra_to_uyva, make_rgb_uyvy_kernels(0).bgra_to_uyva);
    EXPECT_EQ(make_rgb_uyvy_kernels(0).bgra_to_uyva, rgb_uyvy_kernels_portable().bgra_to_uyva);
}
