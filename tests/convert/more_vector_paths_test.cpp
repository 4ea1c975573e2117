// Every vector entry of the BT.601, 4:4:4, UYVA, UYVY unpacking, grey and
// semi-planar 4:2:2 families against the portable one (see
// vector_paths_harness.h).
#include <gtest/gtest.h>

#include <random>

#include "convert/gray_alpha_kernels.h"
#include "convert/rgb_uyva_601_kernels.h"
#include "convert/rgb_yuv444_kernels.h"
#include "convert/semi_planar_422_kernels.h"
#include "convert/uyva_repack_kernels.h"
#include "convert/uyvy_unpack_kernels.h"
#include "convert/vector_paths_harness.h"
#include "convert/yuv_rgb_601_kernels.h"

using namespace vyn::convert;
using namespace vyn::convert::test;

namespace {

// Planar R, G, B sharing one stride: one plane of 3 x height rows.
constexpr plane_spec rgbp_one_plane{[](int32_t w) { return w; }, [](int32_t h) { return 3 * h; }};
// I420 chroma written from the even rows of an odd height too.
constexpr plane_spec chroma_420_up{[](int32_t w) { return w / 2; }, [](int32_t h) { return (h + 1) / 2; }};
// Interleaved U and V bytes, one pair for each two whole columns: a width of 7 gives 3 pairs, 6
// bytes, so an odd last column has no pair of its own.
constexpr plane_spec uv_422{[](int32_t w) { return 2 * (w / 2); }, [](int32_t h) { return h; }};
// Unlike uv_422 this keeps the full width in bytes, so a width of 7 leaves 7 bytes a row; an odd
// last row adds no chroma row, and a height of 5 gives 2.
constexpr plane_spec nv12_uv{[](int32_t w) { return w; }, [](int32_t h) { return h / 2; }};
// The height is rounded down to even because each 4:2:0 chroma row becomes two: a height of 5 has
// 2 source rows, hence 4 rows here and not 5.
constexpr plane_spec nv16_uv_even{[](int32_t w) { return w; }, [](int32_t h) { return 2 * (h / 2); }};
// Pairs of 16-bit chroma words, 4 bytes a pair, with rows doubled from 4:2:0: a 7 x 5 picture
// gives 12 bytes in each of 4 rows.
constexpr plane_spec p216_uv_doubled{[](int32_t w) { return 4 * (w / 2); }, [](int32_t h) { return 2 * (h / 2); }};
// One chroma component as 16-bit words, width / 2 of them a row. The byte count equals that of
// uv_422, but there the two bytes are a U and a V, here they are one sample.
constexpr plane_spec words_422{[](int32_t w) { return 2 * (w / 2); }, [](int32_t h) { return h; }};

// Row r of a plane that holds several pictures' rows.
uint8_t* row_of(plane& p, int32_t r) { return p.top() + int64_t(r) * p.stride; }

// Alpha bytes mostly 255, so that both answers of an opaque report occur.
void mostly_opaque(plane& p, int32_t step, int32_t first) {
    // OR with 255 makes a byte opaque and OR with 0 keeps what it held. With step 4 and first 3,
    // row 0 keeps its own alpha at byte 83, which is pixel 20, and then every 83 pixels; a row 0
    // of 20 pixels or fewer is opaque throughout. Applying this twice to a plane changes nothing
    // more, so a repeated call leaves the same input.
    for (int32_t r = 0; r < p.rows; ++r)
        for (int32_t x = first; x < p.row_bytes; x += step) p.at(r, x) |= (r + x) % 83 ? 0xFF : 0;
}

// Expands to two arguments, the first row and the stride, so the pair cannot be taken from
// different planes. It is undefined again after the case lists.
#define P(v, i) v[i].top(), v[i].stride

// The cases returned hold a reference to the caller's two tables, not a copy, so that array has to
// outlive them.
std::vector<kernel_case> yuv_rgb_601_cases(const yuv_rgb_601_kernels (&t)[2]) {
    auto run = [&t](i420_to_rgb_fn yuv_rgb_601_kernels::*f) {
        // The member pointer is captured by value because it is a parameter of the enclosing
        // lambda and is gone once that returns; k chooses the table at call time, so one case
        // serves both.
        return [&t, f](int k, auto& s, auto& d, int32_t w, int32_t h) {
            (t[k].*f)(P(s, 0), P(s, 1), P(s, 2), P(d, 0), w, h);
            // A constant, since these kernels give no answer besides the pixels they write.
            return 0;
        };
    };
    using K = yuv_rgb_601_kernels;
    // The 4:2:2 entries have the same signature as the I420 ones, so one wrapper runs both; what
    // tells them apart is the chroma plane's shape.
    return {
        {"i420_to_bgra_601", {luma, chroma_420, chroma_420}, {four_bytes}, run(&K::i420_to_bgra_601)},
        {"i420_to_rgba_601", {luma, chroma_420, chroma_420}, {four_bytes}, run(&K::i420_to_rgba_601)},
        {"yuv422p_to_bgra_601", {luma, chroma_422, chroma_422}, {four_bytes}, run(&K::yuv422p_to_bgra_601)},
        {"yuv422p_to_rgba_601", {luma, chroma_422, chroma_422}, {four_bytes}, run(&K::yuv422p_to_rgba_601)},
    };
}

std::vector<kernel_case> rgb_yuv444_cases(const rgb_yuv444_kernels (&t)[2]) {
    using K = rgb_yuv444_kernels;
    // Whole-picture entries get strides and a height, while the row entries below get bare
    // pointers and a width.
    auto picture = [&t](rgb_to_yuv444_fn K::*f) {
        return [&t, f](int k, auto& s, auto& d, int32_t w, int32_t h) {
            (t[k].*f)(P(s, 0), P(d, 0), uint32_t(w), h);
            return 0;
        };
    };
    // The height is ignored and the first row alone is converted, whatever the size of the planes.
    auto row = [&t](rgb_yuv444_row_fn K::*f) {
        return [&t, f](int k, auto& s, auto& d, int32_t w, int32_t) {
            (t[k].*f)(s[0].top(), d[0].top(), uint32_t(w));
            return 0;
        };
    };
    // Name and member pointer stand side by side so that a failure names the entry that ran; a new
    // entry needs its pair here to be covered.
    const std::pair<const char*, rgb_to_yuv444_fn K::*> pictures[] = {
        {"bgra_to_yuva_601", &K::bgra_to_yuva_601}, {"bgra_to_yuva_709", &K::bgra_to_yuva_709},
        {"rgba_to_yuva_601", &K::rgba_to_yuva_601}, {"rgba_to_yuva_709", &K::rgba_to_yuva_709},
        {"bgrx_to_ayuv_601", &K::bgrx_to_ayuv_601}, {"bgrx_to_ayuv_709", &K::bgrx_to_ayuv_709},
        {"rgbx_to_ayuv_601", &K::rgbx_to_ayuv_601}, {"rgbx_to_ayuv_709", &K::rgbx_to_ayuv_709}};
    const std::pair<const char*, rgb_yuv444_row_fn K::*> rows[] = {
        {"bgra_to_yuva_601_row", &K::bgra_to_yuva_601_row}, {"bgra_to_yuva_709_row", &K::bgra_to_yuva_709_row},
        {"rgba_to_yuva_601_row", &K::rgba_to_yuva_601_row}, {"rgba_to_yuva_709_row", &K::rgba_to_yuva_709_row},
        {"bgrx_to_ayuv_601_row", &K::bgrx_to_ayuv_601_row}, {"bgrx_to_ayuv_709_row", &K::bgrx_to_ayuv_709_row},
        {"rgbx_to_ayuv_601_row", &K::rgbx_to_ayuv_601_row}, {"rgbx_to_ayuv_709_row", &K::rgbx_to_ayuv_709_row}};
    std::vector<kernel_case> cases;
    for (const auto& [name, f] : pictures) cases.push_back({name, {four_bytes}, {four_bytes}, picture(f)});
    // The trailing true goes with the lambdas that ignore the height, here and in the lists below;
    // a new row case needs it as well.
    for (const auto& [name, f] : rows) cases.push_back({name, {four_bytes}, {four_bytes}, row(f), true});
    // Source and destination are the same plane, so the case lists no source and fills the
    // destination itself. This catches a kernel that reads pixels it has already overwritten.
    cases.push_back({"bgra_to_yuva_601 in place", {}, {four_bytes}, [&t](int k, auto&, auto& d, int32_t w, int32_t h) {
                         // The seed depends on the size and not on k, and the generator is new on
                         // each call, so both tables start from identical bytes: 7 x 5 seeds with
                         // 7 * 131 + 5 = 922. A generator shared between calls would hand the
                         // second table other input.
                         std::mt19937 g(uint32_t(w * 131 + h));
                         // Fills the whole allocation, stride padding included, so the bytes
                         // outside the picture also match between the two runs.
                         for (auto& b : d[0].mem) b = uint8_t(g());
                         t[k].bgra_to_yuva_601(P(d, 0), P(d, 0), uint32_t(w), h);
                         return 0;
                     }});
    return cases;
}

std::vector<kernel_case> rgb_uyva_601_cases(const rgb_uyva_601_kernels (&t)[2]) {
    using K = rgb_uyva_601_kernels;
    auto alpha_picture = [&t](rgb_to_uyva_fn K::*f) {
        // The source is changed before the call, so its alpha is no longer purely what the plane
        // was filled with; alpha is byte 3 of each 4-byte pixel in both BGRA and RGBA order.
        return [&t, f](int k, auto& s, auto& d, int32_t w, int32_t h) {
            mostly_opaque(s[0], 4, 3);
            // A start value that comes back as 9 if a kernel never stores its report.
            uint8_t opaque = 9;
            (t[k].*f)(P(s, 0), P(d, 0), P(d, 1), w, h, &opaque);
            // The report becomes the case's result, beside the two planes written.
            return int32_t(opaque);
        };
    };
    auto alpha_row = [&t](rgb_uyva_row_fn K::*f) {
        return [&t, f](int k, auto& s, auto& d, int32_t w, int32_t) {
            mostly_opaque(s[0], 4, 3);
            // Row entries return their report directly instead of through a pointer. As they read
            // row 0 alone, a row needs at least 21 pixels before it can hold alpha other than 255.
            return (t[k].*f)(s[0].top(), d[0].top(), d[1].top(), w);
        };
    };
    // The UYVY entries write no alpha plane and report nothing, so they have lambdas of their own;
    // the opaque variants run on the same mostly opaque input as the plain ones.
    return {
        {"bgra_to_uyva_601", {four_bytes}, {two_bytes, luma}, alpha_picture(&K::bgra_to_uyva_601)},
        {"rgba_to_uyva_601", {four_bytes}, {two_bytes, luma}, alpha_picture(&K::rgba_to_uyva_601)},
        {"rgba_to_uyvy", {four_bytes}, {two_bytes},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].rgba_to_uyvy(P(s, 0), P(d, 0), w, h); return 0; }},
        {"bgra_to_uyva_601_row", {four_bytes}, {two_bytes, luma}, alpha_row(&K::bgra_to_uyva_601_row), true},
        {"bgra_to_uyva_601_row_opaque", {four_bytes}, {two_bytes, luma}, alpha_row(&K::bgra_to_uyva_601_row_opaque), true},
        {"rgba_to_uyva_601_row", {four_bytes}, {two_bytes, luma}, alpha_row(&K::rgba_to_uyva_601_row), true},
        {"rgba_to_uyva_601_row_opaque", {four_bytes}, {two_bytes, luma}, alpha_row(&K::rgba_to_uyva_601_row_opaque), true},
        {"rgba_to_uyvy_row", {four_bytes}, {two_bytes},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t) { t[k].rgba_to_uyvy_row(s[0].top(), d[0].top(), w); return 0; }, true},
    };
}

std::vector<kernel_case> gray_alpha_cases(const gray_alpha_kernels (&t)[2]) {
    return {
        {"gray8_to_bgra", {luma}, {four_bytes},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].gray8_to_bgra(P(s, 0), P(d, 0), w, h); return 0; }},
        {"bgra_alpha_to_full_range", {four_bytes}, {four_bytes},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].bgra_alpha_to_full_range(P(s, 0), P(d, 0), w, h); return 0; }},
        {"bgra_alpha_to_full_range in place", {}, {four_bytes},
         [&t](int k, auto&, auto& d, int32_t w, int32_t h) {
             // Same scheme as the in-place case above: a fresh generator seeded by size gives both
             // tables the same starting picture.
             std::mt19937 g(uint32_t(w * 137 + h));
             for (auto& b : d[0].mem) b = uint8_t(g());
             t[k].bgra_alpha_to_full_range(P(d, 0), P(d, 0), w, h);
             return 0;
         }},
    };
}

std::vector<kernel_case> uyvy_unpack_cases(const uyvy_unpack_kernels (&t)[2]) {
    using K = uyvy_unpack_kernels;
    auto rgbp = [&t](uyvy_to_rgbp_fn K::*f) {
        // The three outputs are slices of one plane: for a height of 5, R starts at row 0, G at
        // row 5 and B at row 10 of 15. They share its stride, so rows keep the right direction
        // when the stride is negative.
        return [&t, f](int k, auto& s, auto& d, int32_t w, int32_t h) {
            (t[k].*f)(P(s, 0), row_of(d[0], 0), row_of(d[0], h), row_of(d[0], 2 * h), d[0].stride, w, h);
            return 0;
        };
    };
    auto two = [&t](uyvy_to_two_planes_fn K::*f) {
        return [&t, f](int k, auto& s, auto& d, int32_t w, int32_t h) { (t[k].*f)(P(s, 0), P(d, 0), P(d, 1), w, h); return 0; };
    };
    // Serves 4:2:2 and 4:2:0 output alike. The I420 case uses the rounded-up chroma height, so a
    // height of 5 expects 3 chroma rows where the other 4:2:0 shapes have 2.
    auto planar = [&t](uyvy_to_planar_fn K::*f) {
        return [&t, f](int k, auto& s, auto& d, int32_t w, int32_t h) {
            (t[k].*f)(P(s, 0), P(d, 0), P(d, 1), P(d, 2), w, h);
            return 0;
        };
    };
    // Takes two UYVY pictures of equal size, each with its own stride, and writes two planes from
    // them.
    auto ya_uv = [&t](uyvy_pair_to_ya_uv_fn K::*f) {
        return [&t, f](int k, auto& s, auto& d, int32_t w, int32_t h) {
            (t[k].*f)(P(s, 0), P(s, 1), P(d, 0), P(d, 1), w, h);
            return 0;
        };
    };
    return {
        {"uyvy_to_rgbp_709", {two_bytes}, {rgbp_one_plane}, rgbp(&K::uyvy_to_rgbp_709)},
        {"uyvy_to_rgbp_601", {two_bytes}, {rgbp_one_plane}, rgbp(&K::uyvy_to_rgbp_601)},
        {"uyvy_to_p216", {two_bytes}, {two_bytes, two_bytes}, two(&K::uyvy_to_p216)},
        {"uyvy_to_nv16", {two_bytes}, {luma, luma}, two(&K::uyvy_to_nv16)},
        {"uyvy_to_yuv422p", {two_bytes}, {luma, chroma_422, chroma_422}, planar(&K::uyvy_to_yuv422p)},
        {"uyvy_to_i420", {two_bytes}, {luma, chroma_420_up, chroma_420_up}, planar(&K::uyvy_to_i420)},
        {"uyvy_to_yuva", {two_bytes}, {four_bytes},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].uyvy_to_yuva(P(s, 0), P(d, 0), w, h); return 0; }},
        {"uyvy_pair_to_ya_uv", {two_bytes, two_bytes}, {two_bytes, luma}, ya_uv(&K::uyvy_pair_to_ya_uv)},
        {"uyvy_pair_to_ya_uv expanded", {two_bytes, two_bytes}, {two_bytes, luma}, ya_uv(&K::uyvy_pair_to_ya_uv_expanded)},
    };
}

std::vector<kernel_case> uyva_repack_cases(const uyva_repack_kernels (&t)[2]) {
    using K = uyva_repack_kernels;
    // Here alpha is a separate source plane, unlike the packed 4:4:4 sources handled by the next
    // wrapper.
    auto one = [&t](uyva_to_one_plane_fn K::*f) {
        return [&t, f](int k, auto& s, auto& d, int32_t w, int32_t h) { (t[k].*f)(P(s, 0), P(s, 1), P(d, 0), w, h); return 0; };
    };
    auto packed = [&t](yuv444_to_uyvy_fn K::*f) {
        return [&t, f](int k, auto& s, auto& d, int32_t w, int32_t h) { (t[k].*f)(P(s, 0), P(d, 0), w, h); return 0; };
    };
    return {
        {"uyva_to_uyvy_premultiplied", {two_bytes, luma}, {two_bytes}, one(&K::uyva_to_uyvy_premultiplied)},
        {"uyva_to_uyvy_premultiplied in place", {luma}, {two_bytes},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) {
             // The UYVY plane alone is read and overwritten in place, so it is seeded here; alpha
             // still comes from the source list, where it is now plane 0 and not plane 1.
             std::mt19937 g(uint32_t(w * 139 + h));
             for (auto& b : d[0].mem) b = uint8_t(g());
             t[k].uyva_to_uyvy_premultiplied(P(d, 0), P(s, 0), P(d, 0), w, h);
             return 0;
         }},
        {"uyva_to_ya_uv", {two_bytes, luma}, {two_bytes, luma},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].uyva_to_ya_uv(P(s, 0), P(s, 1), P(d, 0), P(d, 1), w, h); return 0; }},
        {"uyva_to_yuva", {two_bytes, luma}, {four_bytes}, one(&K::uyva_to_yuva)},
        {"uyva_to_ayuv", {two_bytes, luma}, {four_bytes}, one(&K::uyva_to_ayuv)},
        {"yuva_to_uyvy", {four_bytes}, {two_bytes}, packed(&K::yuva_to_uyvy)},
        {"ayuv_to_uyvy", {four_bytes}, {two_bytes}, packed(&K::ayuv_to_uyvy)},
        {"yuva_to_uyvy_premultiplied", {four_bytes}, {two_bytes}, packed(&K::yuva_to_uyvy_premultiplied)},
        {"ayuv_to_uyvy_premultiplied", {four_bytes}, {two_bytes}, packed(&K::ayuv_to_uyvy_premultiplied)},
        {"yuva_to_pa16", {four_bytes}, {two_bytes, uv_words_422, two_bytes},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) {
             // Needed for the same reason as in the RGB to UYVA cases: without it an opaque
             // picture would hardly ever occur in random alpha.
             mostly_opaque(s[0], 4, 3);
             uint8_t opaque = 9;
             t[k].yuva_to_pa16(P(s, 0), P(d, 0), P(d, 1), P(d, 2), w, h, &opaque);
             return int32_t(opaque);
         }},
    };
}

// The entries count size in different units, and each lambda converts. For 7 x 5,
// i420_chroma_to_p216 gets 3 x 2 chroma samples, nv12_chroma_to_p216 gets 7 x 2,
// yuv16_chroma_to_p216 gets 3 x 5, and the two NV16 entries get the full 7 x 5. Passing the
// picture size to a chroma entry would run it past its planes.
std::vector<kernel_case> semi_planar_422_cases(const semi_planar_422_kernels (&t)[2]) {
    return {
        {"i420_to_nv16", {luma, chroma_420, chroma_420}, {luma, uv_422},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].i420_to_nv16(P(s, 0), P(s, 1), P(s, 2), P(d, 0), P(d, 1), w, h); return 0; }},
        {"i420_chroma_to_p216", {chroma_420, chroma_420}, {p216_uv_doubled},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].i420_chroma_to_p216(P(s, 0), P(s, 1), P(d, 0), w / 2, h / 2); return 0; }},
        {"nv12_chroma_to_p216", {nv12_uv}, {p216_uv_doubled},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].nv12_chroma_to_p216(P(s, 0), P(d, 0), w, h / 2); return 0; }},
        {"yuv16_chroma_to_p216", {words_422, words_422}, {uv_words_422},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].yuv16_chroma_to_p216(P(s, 0), P(s, 1), P(d, 0), w / 2, h); return 0; }},
        {"nv12_to_nv16", {luma, nv12_uv}, {luma, nv16_uv_even},
         [&t](int k, auto& s, auto& d, int32_t w, int32_t h) { t[k].nv12_to_nv16(P(s, 0), P(s, 1), P(d, 0), P(d, 1), w, h); return 0; }},
    };
}

#undef P

}  // namespace

// Passes the make function and not a finished table, so that tables can be built for different
// processor masks; the case list is then applied to a pair of them.
TEST(VectorPaths, YuvRgb601EntriesEqualPortable) { check_family(make_yuv_rgb_601_kernels, yuv_rgb_601_cases); }
TEST(VectorPaths, RgbYuv444EntriesEqualPortable) { check_family(make_rgb_yuv444_kernels, rgb_yuv444_cases); }
TEST(VectorPaths, RgbUyva601EntriesEqualPortable) { check_family(make_rgb_uyva_601_kernels, rgb_uyva_601_cases); }
TEST(VectorPaths, GrayAlphaEntriesEqualPortable) { check_family(make_gray_alpha_kernels, gray_alpha_cases); }
TEST(VectorPaths, UyvyUnpackEntriesEqualPortable) { check_family(make_uyvy_unpack_kernels, uyvy_unpack_cases); }
TEST(VectorPaths, UyvaRepackEntriesEqualPortable) { check_family(make_uyva_repack_kernels, uyva_repack_cases); }
TEST(VectorPaths, SemiPlanar422EntriesEqualPortable) {
    check_family(make_semi_planar_422_kernels, semi_planar_422_cases);
}

// Each family's vector tables are builds of their own, so the comparisons
// above compare something.
TEST(VectorPaths, AddedFamiliesHaveVectorBuilds) {
    // Asks for the widest build whatever this machine has. That needs no AVX-512 here, as the
    // entries are compared as pointers and not called.
    const uint32_t all = vyn::cpu::sse41 | vyn::cpu::avx2 | vyn::cpu::avx512;
    if (!(vyn::cpu::detect() & vyn::cpu::sse41)) GTEST_SKIP() << "no vector unit";
    // Mask 0 gives the portable table. One entry stands for its family, and EXPECT lets the
    // remaining families be checked after a failure.
    EXPECT_NE(make_yuv_rgb_601_kernels(all).i420_to_bgra_601, make_yuv_rgb_601_kernels(0).i420_to_bgra_601);
    EXPECT_NE(make_rgb_yuv444_kernels(all).bgra_to_yuva_601, make_rgb_yuv444_kernels(0).bgra_to_yuva_601);
    EXPECT_NE(make_rgb_uyva_601_kernels(all).rgba_to_uyvy, make_rgb_uyva_601_kernels(0).rgba_to_uyvy);
    EXPECT_NE(make_gray_alpha_kernels(all).gray8_to_bgra, make_gray_alpha_kernels(0).gray8_to_bgra);
    EXPECT_NE(make_uyvy_unpack_kernels(all).uyvy_to_nv16, make_uyvy_unpack_kernels(0).uyvy_to_nv16);
    EXPECT_NE(make_uyva_repack_kernels(all).yuva_to_pa16, make_uyva_repack_kernels(0).yuva_to_pa16);
    EXPECT_NE(make_semi_planar_422_kernels(all).i420_to_nv16, make_semi_planar_422_kernels(0).i420_to_nv16);
}
