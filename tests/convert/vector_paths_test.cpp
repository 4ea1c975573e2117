// Every vector entry of every family against the portable one (see
// vector_paths_harness.h).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "convert/decoded_rgb_kernels.h"
#include "convert/delivery_repack_kernels.h"
#include "convert/high_depth_rgb_kernels.h"
#include "convert/plane_sample_kernels.h"
#include "convert/repack_kernels.h"
#include "convert/rgb_uyvy_kernels.h"
#include "convert/vector_paths_harness.h"
#include "convert/yuv_rgb_kernels.h"
#include "core/cpu/cpu_features.h"

using namespace vyn::convert;
using namespace vyn::convert::test;

namespace {

// Expands to the two arguments the kernels take for a plane, the start of picture row 0 and the
// signed stride. For an upward plane the first is the last row in memory. Being a macro, it can
// fill two places in an argument list.
#define P(v, i) v[i].top(), v[i].stride

// Builds the cases for one pair of tables, t[0] portable and t[1] the vector build under test,
// with k choosing between them. The lambdas hold a reference to the caller's array, so the cases
// may be used only while that array lives; check_family keeps it through its loop. Kernels without
// a result return 0, which leaves the planes as the only thing compared.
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
             // With no source plane to share, each run has to make its own input. Seeding from the
             // shape gives both runs the same bytes, and since h is at most 130, w * 131 + h
             // differs for every shape.
             std::mt19937 g(uint32_t(w * 131 + h));
             // The whole allocation is filled, padding and misaligned start included, so bytes the
             // kernel does not write are equal in both runs as well.
             for (auto& b : d[0].mem) b = uint8_t(g());
             // Ignores the plane's own stride and start and lays a packed picture at the front of
             // the allocation, which holds at least 2 * w * h bytes. Output row r starts at r * w
             // and its input at r * 2 * w, so writing never gets ahead of reading.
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
             // 9 is not a valid answer, so if only one of the tables leaves the flag unwritten,
             // the two results differ.
             uint8_t opaque = 9;
             t[k].ayuv_to_uyva(P(s, 0), P(d, 0), P(d, 1), w, h, &opaque);
             // The flag goes back as the case's result, which compare_paths checks before it looks
             // at the planes.
             return int32_t(opaque);
         }},
    };
}

std::vector<kernel_case> yuv_rgb_cases(const yuv_rgb_kernels (&t)[2]) {
    // Turns a pointer to a table member into a runnable case, so each row entry needs only its
    // name. f is captured by value because it is a parameter of this helper, gone by the time the
    // case runs.
    auto row = [&t](yuva422p_rgb_row_fn yuv_rgb_kernels::*f) {
        // Row functions take neither stride nor height. Their cases set rows_only, so each plane
        // has one row and top() is its start whichever way the stride points.
        return [&t, f](int k, auto& s, auto& d, int32_t w, int32_t) {
            (t[k].*f)(s[0].top(), s[1].top(), s[2].top(), s[3].top(), d[0].top(), w);
            return 0;
        };
    };
    // The yuva422p cases list luma twice: the fourth source is the alpha plane, which like Y has
    // one byte for each pixel. Their chroma planes have a row for every luma row, whereas those of
    // i420 have h / 2.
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
    // Serves every entry that takes one packed source and one UYVY destination, whatever the bytes
    // per source pixel: the plane specs in the list below set those, three for bgr24 and four for
    // the others.
    auto picture = [&t](rgb_to_uyvy_fn rgb_uyvy_kernels::*f) {
        return [&t, f](int k, auto& s, auto& d, int32_t w, int32_t h) { (t[k].*f)(P(s, 0), P(d, 0), w, h); return 0; };
    };
    // For entries that write UYVY and a separate alpha plane and report opacity through a pointer.
    auto alpha_picture = [&t](rgb_to_uyva_fn rgb_uyvy_kernels::*f) {
        return [&t, f](int k, auto& s, auto& d, int32_t w, int32_t h) {
            // Sets alpha to 255 except where r + x is a multiple of 89, where the random byte
            // stays. The source is shared by both runs and changed in each, which does no harm
            // because or-ing the same bits twice gives the same bytes.
            for (int32_t r = 0; r < h; ++r)
                for (int32_t x = 0; x < w; ++x) s[0].at(r, 4 * x + 3) |= (r + x) % 89 ? 0xFF : 0;
            uint8_t opaque = 9;
            (t[k].*f)(P(s, 0), P(d, 0), P(d, 1), w, h, &opaque);
            return int32_t(opaque);
        };
    };
    // The row entries return their answer directly instead of through a pointer, so it is passed
    // on as the result to compare.
    auto alpha_row = [&t](rgb_uyva_row_fn rgb_uyvy_kernels::*f) {
        return [&t, f](int k, auto& s, auto& d, int32_t w, int32_t) {
            // In the widest row, 130 pixels, only pixels 0, 61 and 122 keep their random alpha.
            for (int32_t x = 0; x < w; ++x) s[0].at(0, 4 * x + 3) |= x % 61 ? 0xFF : 0;
            return (t[k].*f)(s[0].top(), d[0].top(), d[1].top(), w);
        };
    };
    // The entries ending in _opaque go through the same helper as the others, so their sources can
    // also hold alphas below 255, and both tables must agree on those too.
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

std::vector<kernel_case> delivery_repack_cases(const delivery_repack_kernels (&t)[2]) {
    // NV12 destinations: the chroma plane h rows below the luma, one stride.
    auto nv12 = [](plane& d, int32_t h) { return d.top() + int64_t(h) * d.stride; };
    // The chroma specs follow each layout at odd widths. At width 5 the planar 10-bit sources have
    // 2 words, or 4 bytes, in each chroma row, while the interleaved p010 source has 3 pairs, or
    // 12 bytes. The p216 destinations have as many chroma rows as luma rows, the 4:2:0 sources
    // half as many.
    return {
        {"p216_to_uyvy", {two_bytes, two_bytes}, {two_bytes},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].p216_to_uyvy(P(s, 0), P(s, 1), P(d, 0), w, h); return 0; }},
        {"plane_u16_to_u8", {two_bytes}, {luma},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].plane_u16_to_u8(P(s, 0), P(d, 0), w, h); return 0; }},
        {"plane_u16_to_u8 in place", {}, {two_bytes},
         [&t](int k, auto&, auto& d, int32_t w, int32_t h) {
             // As with the other in-place case, each run refills its own destination from a seed
             // made of the shape, so both start from equal bytes.
             std::mt19937 g(uint32_t(w * 137 + h));
             for (auto& b : d[0].mem) b = uint8_t(g());
             // Halves each sample within one buffer: packed rows of 2 * w bytes become packed rows
             // of w at the front. The bytes behind the result are compared as well, so both tables
             // must leave the same remains there.
             t[k].plane_u16_to_u8(d[0].mem.data(), 2 * w, d[0].mem.data(), w, w, h);
             return 0;
         }},
        {"yuv420p10_to_uyvy", {two_bytes, words_420, words_420}, {two_bytes},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].yuv420p10_to_uyvy(P(s, 0), P(s, 1), P(s, 2), P(d, 0), w, h); return 0; }},
        {"yuv420p10_to_nv12", {two_bytes, words_420, words_420}, {nv12_one_plane},
         [&t, nv12](int k, auto& s, auto& d, int32_t w, int32_t h) {
             // Both planes share one allocation and one stride, and nv12 steps h strides from the
             // top. For an upward plane this goes down in memory: with width 4, height 4 and 2
             // bytes of padding the stride is -6, luma row 0 starts 30 bytes past the lowest row,
             // and chroma row 0 at 30 - 24 = 6, the second lowest of the 6 rows.
             t[k].yuv420p10_to_nv12(P(s, 0), P(s, 1), P(s, 2), d[0].top(), nv12(d[0], h), d[0].stride, w, h);
             return 0;
         }},
        {"yuv420p10_to_p216", {two_bytes, words_420, words_420}, {two_bytes, uv_words_422},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].yuv420p10_to_p216(P(s, 0), P(s, 1), P(s, 2), P(d, 0), P(d, 1), w, h); return 0; }},
        {"p010_to_uyvy", {two_bytes, uv_words_420}, {two_bytes},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].p010_to_uyvy(P(s, 0), P(s, 1), P(d, 0), w, h); return 0; }},
        {"p010_to_nv12", {two_bytes, uv_words_420}, {nv12_one_plane},
         [&t, nv12](int k, auto& s, auto& d, int32_t w, int32_t h) {
             // The kernel takes a single stride for both destination planes, so this layout is the
             // one that nv12_one_plane allocates.
             t[k].p010_to_nv12(P(s, 0), P(s, 1), d[0].top(), nv12(d[0], h), d[0].stride, w, h);
             return 0;
         }},
        {"p010_to_p216", {two_bytes, uv_words_420}, {two_bytes, uv_words_422},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].p010_to_p216(P(s, 0), P(s, 1), P(d, 0), P(d, 1), w, h); return 0; }},
        {"yuv422p_to_uyvy", {luma, chroma_422, chroma_422}, {two_bytes},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].yuv422p_to_uyvy(P(s, 0), P(s, 1), P(s, 2), P(d, 0), w, h); return 0; }},
        {"i420_to_yuva444", {luma, chroma_420, chroma_420}, {four_bytes},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].i420_to_yuva444(P(s, 0), P(s, 1), P(s, 2), P(d, 0), w, h); return 0; }},
    };
}

// 10-bit words mostly within ten bits, so that the vector rows run, with a
// few above 1023 for the path that takes the words as they are.
void mostly_ten_bit(std::vector<plane>& s) {
    // b walks the odd bytes, the high halves of little-endian words, and keeping two bits of each
    // limits a word to 1023. Words where r * 131 + b is a multiple of 397 keep all their bits. The
    // first such word is in row 2 at b = 135, so a plane needs at least 136 bytes a row and 3 rows
    // to have one. Padding is not touched.
    for (plane& p : s)
        for (int32_t r = 0; r < p.rows; ++r)
            for (int32_t b = 1; b < p.row_bytes; b += 2)
                if ((r * 131 + b) % 397 != 0) p.at(r, b) &= 3;
}

std::vector<kernel_case> decoded_rgb_cases(const decoded_rgb_kernels (&t)[2]) {
    // Covers both the 8-bit and the 10-bit planar entries; ten_bit tells whether the random
    // sources are words that have to be brought into range first.
    auto planar = [&t](planar_to_rgb_fn decoded_rgb_kernels::*f, bool ten_bit) {
        return [&t, f, ten_bit](int k, auto& s, auto& d, int32_t w, int32_t h) {
            // compare_paths runs k = 0 first and hands the same sources to k = 1, so masking once
            // is enough and both tables read the same words. Were the vector run ever to come
            // first, it would see unmasked words.
            if (ten_bit && k == 0) mostly_ten_bit(s);
            (t[k].*f)(P(s, 0), P(s, 1), P(s, 2), P(d, 0), w, h);
            return 0;
        };
    };
    // These sources stay fully random, so every bit of the 16-bit words can be set, the low ones
    // included.
    auto p010 = [&t](semi_planar_to_rgb_fn decoded_rgb_kernels::*f) {
        return [&t, f](int k, auto& s, auto& d, int32_t w, int32_t h) { (t[k].*f)(P(s, 0), P(s, 1), P(d, 0), w, h); return 0; };
    };
    // Like the row helper of the yuv_rgb family, but with three source planes, since these entries
    // have no alpha input.
    auto row = [&t](yuv422p_rgb_row_fn decoded_rgb_kernels::*f) {
        return [&t, f](int k, auto& s, auto& d, int32_t w, int32_t) { (t[k].*f)(s[0].top(), s[1].top(), s[2].top(), d[0].top(), w); return 0; };
    };
    // The fourth source is a full-width alpha plane, passed after V.
    auto alpha = [&t](yuva422p_to_rgb_fn decoded_rgb_kernels::*f) {
        return [&t, f](int k, auto& s, auto& d, int32_t w, int32_t h) { (t[k].*f)(P(s, 0), P(s, 1), P(s, 2), P(s, 3), P(d, 0), w, h); return 0; };
    };
    using K = decoded_rgb_kernels;
    // Named once because several entries share these layouts: 8-bit planar 4:2:2, and planar 4:2:0
    // in 16-bit words, whose chroma rows hold w / 2 words.
    const std::vector<plane_spec> p422{luma, chroma_422, chroma_422}, p10{two_bytes, words_420, words_420};
    return {
        {"yuv422p_to_bgra_709", p422, {four_bytes}, planar(&K::yuv422p_to_bgra_709, false)},
        {"yuv422p_to_rgba_709", p422, {four_bytes}, planar(&K::yuv422p_to_rgba_709, false)},
        {"yuv422p_to_bgra_709_row", p422, {four_bytes}, row(&K::yuv422p_to_bgra_709_row), true},
        {"yuv422p_to_rgba_709_row", p422, {four_bytes}, row(&K::yuv422p_to_rgba_709_row), true},
        {"yuv422p_to_bgra_601_row", p422, {four_bytes}, row(&K::yuv422p_to_bgra_601_row), true},
        {"yuva422p_to_bgra_601", {luma, chroma_422, chroma_422, luma}, {four_bytes}, alpha(&K::yuva422p_to_bgra_601)},
        {"yuva422p_to_rgba_601", {luma, chroma_422, chroma_422, luma}, {four_bytes}, alpha(&K::yuva422p_to_rgba_601)},
        {"yuv420p10_to_bgra_2020", p10, {four_bytes}, planar(&K::yuv420p10_to_bgra_2020, true)},
        {"yuv420p10_to_rgba_2020", p10, {four_bytes}, planar(&K::yuv420p10_to_rgba_2020, true)},
        {"p010_to_bgra_2020", {two_bytes, uv_words_420}, {four_bytes}, p010(&K::p010_to_bgra_2020)},
        {"p010_to_rgba_2020", {two_bytes, uv_words_420}, {four_bytes}, p010(&K::p010_to_rgba_2020)},
    };
}

std::vector<kernel_case> high_depth_rgb_cases(const high_depth_rgb_kernels (&t)[2]) {
    // Every planar entry of this family reads 10-bit words, so unlike the decoded_rgb helper this
    // one needs no switch.
    auto planar = [&t](planar_to_rgb_fn high_depth_rgb_kernels::*f) {
        return [&t, f](int k, auto& s, auto& d, int32_t w, int32_t h) {
            // Masked in the portable run only; the vector run comes second and finds the same
            // planes already masked.
            if (k == 0) mostly_ten_bit(s);
            (t[k].*f)(P(s, 0), P(s, 1), P(s, 2), P(d, 0), w, h);
            return 0;
        };
    };
    // Serves the 4:2:0 p016 entries and the 4:2:2 p216 entry alike, since the call has the same
    // form. Only the number of chroma rows differs, and the plane specs set that.
    auto semi = [&t](semi_planar_to_rgb_fn high_depth_rgb_kernels::*f) {
        return [&t, f](int k, auto& s, auto& d, int32_t w, int32_t h) { (t[k].*f)(P(s, 0), P(s, 1), P(d, 0), w, h); return 0; };
    };
    using K = high_depth_rgb_kernels;
    const std::vector<plane_spec> p10{two_bytes, words_420, words_420};
    return {
        {"i010_to_bgra_709", p10, {four_bytes}, planar(&K::i010_to_bgra_709)},
        {"i010_to_rgba_709", p10, {four_bytes}, planar(&K::i010_to_rgba_709)},
        {"p016_to_bgra_709", {two_bytes, uv_words_420}, {four_bytes}, semi(&K::p016_to_bgra_709)},
        {"p016_to_rgba_709", {two_bytes, uv_words_420}, {four_bytes}, semi(&K::p016_to_rgba_709)},
        {"p216_to_rgba_2020", {two_bytes, uv_words_422}, {four_bytes}, semi(&K::p216_to_rgba_2020)},
    };
}

std::vector<kernel_case> plane_sample_cases(const plane_sample_kernels (&t)[2]) {
    // Serves the entries that map one plane to another of the same width and height; the specs
    // give the bytes per sample on either side.
    auto plane_case = [&t](sample_plane_fn plane_sample_kernels::*f) {
        return [&t, f](int k, auto& s, auto& d, int32_t w, int32_t h) { (t[k].*f)(P(s, 0), P(d, 0), w, h); return 0; };
    };
    using K = plane_sample_kernels;
    // plane_u8_to_uyvy is listed twice, with 0 and with 1 as its last argument, because one table
    // entry serves both modes. The value for fill_plane_u16 grows with the width, so successive
    // cases do not all write the same word.
    return {
        {"plane_u10_to_u8", {two_bytes}, {luma}, plane_case(&K::plane_u10_to_u8)},
        {"plane_u10_to_u16", {two_bytes}, {two_bytes}, plane_case(&K::plane_u10_to_u16)},
        {"plane_u12_to_u16", {two_bytes}, {two_bytes}, plane_case(&K::plane_u12_to_u16)},
        {"plane_u8_to_u16_replicate", {luma}, {two_bytes}, plane_case(&K::plane_u8_to_u16_replicate)},
        {"plane_u16_expand_range", {two_bytes}, {two_bytes}, plane_case(&K::plane_u16_expand_range)},
        {"plane_u16_expand_range in place", {}, {two_bytes},
         [&t](int k, auto&, auto& d, int32_t w, int32_t h) {
             std::mt19937 g(uint32_t(w * 139 + h));
             for (auto& b : d[0].mem) b = uint8_t(g());
             // Input and output samples have the same size, so this in-place case can use the
             // plane's own start and stride. It therefore also runs with padding, misaligned
             // starts and upward rows, which the packed in-place cases of the narrowing kernels do
             // not.
             t[k].plane_u16_expand_range(P(d, 0), P(d, 0), w, h);
             return 0;
         }},
        {"plane_u8_to_uyvy", {luma}, {two_bytes},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].plane_u8_to_uyvy(P(s, 0), P(d, 0), w, h, 0); return 0; }},
        {"plane_u8_to_uyvy scaled", {luma}, {two_bytes},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].plane_u8_to_uyvy(P(s, 0), P(d, 0), w, h, 1); return 0; }},
        {"fill_plane_u16", {}, {two_bytes},
         [&t](int k, auto&, auto& d, int32_t w, int32_t h) { t[k].fill_plane_u16(P(d, 0), w, h, 0x1234u + uint32_t(w)); return 0; }},
        {"copy_plane_u32_check_opaque", {four_bytes}, {four_bytes},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) {
             // Leaves the random alpha only where r + x is a multiple of 83 and sets it to 255
             // elsewhere; doing so again in the second run changes nothing.
             for (int32_t r = 0; r < h; ++r)
                 for (int32_t x = 0; x < w; ++x) s[0].at(r, 4 * x + 3) |= (r + x) % 83 ? 0xFF : 0;
             uint8_t opaque = 9;
             t[k].copy_plane_u32_check_opaque(P(s, 0), P(d, 0), w, h, &opaque);
             // The copied pixels are compared as a plane and the flag as the result, so a correct
             // copy with a wrong answer still fails.
             return int32_t(opaque);
         }},
        {"sad_plane_u8", {luma, luma}, {},
         [&t](int k, auto& s, auto&, int32_t w, int32_t h) {
             // There is no destination, so this number is all that is compared. The largest
             // picture, 130 by 130, sums to at most 130 * 130 * 255 = 4309500, which fits an
             // int32_t.
             return int32_t(t[k].sad_plane_u8(P(s, 0), P(s, 1), w, h));
         }},
    };
}

#undef P

}  // namespace

// check_family builds the portable table with mask 0 and one table for each vector mask the
// processor has, then passes the pair to the case builder. Without any vector mask the test is
// skipped, not passed.
TEST(VectorPaths, RepackEntriesEqualPortable) { check_family(make_repack_kernels, repack_cases); }
TEST(VectorPaths, YuvRgbEntriesEqualPortable) { check_family(make_yuv_rgb_kernels, yuv_rgb_cases); }
TEST(VectorPaths, DeliveryRepackEntriesEqualPortable) {
    // A new entry in a family is compared only once its case builder lists it; nothing here walks
    // the table itself.
    check_family(make_delivery_repack_kernels, delivery_repack_cases);
}
TEST(VectorPaths, DecodedRgbEntriesEqualPortable) { check_family(make_decoded_rgb_kernels, decoded_rgb_cases); }
TEST(VectorPaths, RgbUyvyEntriesEqualPortable) { check_family(make_rgb_uyvy_kernels, rgb_uyvy_cases); }
TEST(VectorPaths, HighDepthRgbEntriesEqualPortable) { check_family(make_high_depth_rgb_kernels, high_depth_rgb_cases); }
TEST(VectorPaths, PlaneSampleEntriesEqualPortable) { check_family(make_plane_sample_kernels, plane_sample_cases); }

// The tables differ from the portable one where the processor has vectors, so
// the comparisons above compare something.
TEST(VectorPaths, VectorTablesAreTheirOwnBuilds) {
    // Asks for all the vector builds at once. The entries are only compared as pointers and never
    // called here, so the request may go beyond what the processor can run.
    const uint32_t all = vyn::cpu::sse41 | vyn::cpu::avx2 | vyn::cpu::avx512;
    if (!(vyn::cpu::detect() & vyn::cpu::sse41)) GTEST_SKIP() << "no vector unit";
    // One entry stands for each family. If a family's factory handed out its portable function for
    // this entry, the comparison above would be of a function with itself and would pass without
    // testing anything.
    EXPECT_NE(make_repack_kernels(all).i420_to_uyvy, make_repack_kernels(0).i420_to_uyvy);
    EXPECT_NE(make_yuv_rgb_kernels(all).i420_to_bgra_709, make_yuv_rgb_kernels(0).i420_to_bgra_709);
    EXPECT_NE(make_rgb_uyvy_kernels(all).bgra_to_uyva, make_rgb_uyvy_kernels(0).bgra_to_uyva);
    EXPECT_NE(make_delivery_repack_kernels(all).p216_to_uyvy, make_delivery_repack_kernels(0).p216_to_uyvy);
    EXPECT_NE(make_decoded_rgb_kernels(all).p010_to_bgra_2020, make_decoded_rgb_kernels(0).p010_to_bgra_2020);
    EXPECT_NE(make_high_depth_rgb_kernels(all).p216_to_rgba_2020, make_high_depth_rgb_kernels(0).p216_to_rgba_2020);
    EXPECT_NE(make_plane_sample_kernels(all).sad_plane_u8, make_plane_sample_kernels(0).sad_plane_u8);
    // Also ties mask 0 to the portable table, which is what makes t[0] the reference in every
    // comparison.
    EXPECT_EQ(make_rgb_uyvy_kernels(0).bgra_to_uyva, rgb_uyvy_kernels_portable().bgra_to_uyva);
}
