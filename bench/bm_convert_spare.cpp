// The spare kernels for 16-bit and 10-bit layouts, single planes, copies,
// fills and the platform image conversions, beside their libyuv counterparts
// where libyuv has one (for the RGBA members libyuv's ARGB order, as a speed
// anchor only). copy_plane_u16 without its range flag is in bm_convert_repack.
#include <libyuv.h>

#include "bench/convert_bench.h"
#include "convert/fill_repack_kernels.h"
#include "convert/high_depth_rgb_kernels.h"
#include "convert/image_library_kernels.h"
#include "convert/pa16_kernels.h"
#include "convert/plane_sample_kernels.h"
#include "convert/plane_utilities.h"
#include "convert/sixteen_bit_repacks.h"
#include "convert/yuyv10s_kernels.h"

namespace {

using namespace vyn::convert;
using namespace vyn::convert::bench;

// One chroma plane of 4:2:0 in 16-bit words: w / 2 samples of two bytes, over half the rows.
constexpr plane_spec words_420{[](int32_t w) { return w; }, [](int32_t h) { return h / 2; }};
// U and V share the row here, so it is twice as long as in words_420.
constexpr plane_spec uv_words_420{[](int32_t w) { return 2 * w; }, [](int32_t h) { return h / 2; }};
// Room for four 16-bit values a pixel, as pa16_to_uvya16 writes; 15360 bytes a row at a width of
// 1920.
constexpr plane_spec eight_bytes{[](int32_t w) { return 8 * w; }, [](int32_t h) { return h; }};
// Room for four 32-bit values a pixel, as pa16_to_vuyaf32 writes; 30720 bytes a row at a width of
// 1920.
constexpr plane_spec sixteen_bytes{[](int32_t w) { return 16 * w; }, [](int32_t h) { return h; }};
// Sixteen pixels of 4:2:2 are 32 samples of 10 bits, which is 40 bytes. The width is rounded up to
// whole groups: 1920 gives 120 groups and 4800 bytes, while 17 already needs two groups, 80 bytes.
constexpr plane_spec yuyv10s_rows{[](int32_t w) { return 40 * ((w + 15) / 16); }, [](int32_t h) { return h; }};
// v210 packs six pixels into 16 bytes, and a partial group takes a full one. A width of 1920 gives
// 320 groups, 5120 bytes; 1280 does not divide evenly and gives 214 groups, 3424 bytes.
constexpr plane_spec v210_rows{[](int32_t w) { return 16 * ((w + 5) / 6); }, [](int32_t h) { return h; }};

// For libyuv's 16-bit functions, which also want their strides in samples; pass p.s(i) / 2 with
// it.
const uint16_t* u16(planes& p, size_t i) { return reinterpret_cast<const uint16_t*>(p.p(i)); }

// Shapes are listed sources first, and their positions are the indices used in the calls. For
// plane_u10_to_u8 the libyuv scale is 16384: the product is shifted right by 16, which divides by
// four, so 1023 becomes 255. Entries with {} as their second call have no libyuv time beside them.
// Sad_plane_u8 writes no plane, so its return value goes to DoNotOptimize; otherwise the work
// could be dropped as unused.
const std::vector<bench_case> cases = {
    {"i010_to_bgra_709", {two_bytes, words_420, words_420, four_bytes},
     [](planes& p, int32_t w, int32_t h) {
         i010_to_bgra_709(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h);
     },
     [](planes& p, int32_t w, int32_t h) {
         // I010 has its ten bits at the bottom of the word. The matrix is limited-range BT.709, to
         // match the kernel, and only the source strides are halved.
         libyuv::I010ToARGBMatrix(u16(p, 0), p.s(0) / 2, u16(p, 1), p.s(1) / 2, u16(p, 2), p.s(2) / 2, p.p(3), p.s(3),
                                  &libyuv::kYuvH709Constants, w, h);
     },
     {},
     {0, 1, 2}},
    {"p016_to_bgra_709", {two_bytes, uv_words_420, four_bytes},
     [](planes& p, int32_t w, int32_t h) { p016_to_bgra_709(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), w, h); },
     [](planes& p, int32_t w, int32_t h) {
         // P010 puts its value at the top of the word, as P016 does, so libyuv's P010 function can
         // read the same planes.
         libyuv::P010ToARGBMatrix(u16(p, 0), p.s(0) / 2, u16(p, 1), p.s(1) / 2, p.p(2), p.s(2),
                                  &libyuv::kYuvH709Constants, w, h);
     }},
    {"p216_to_rgba_2020", {two_bytes, two_bytes, four_bytes},
     [](planes& p, int32_t w, int32_t h) { p216_to_rgba_2020(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), w, h); },
     [](planes& p, int32_t w, int32_t h) {
         // P210 is the 4:2:2 form, with a chroma row for each picture row, which is the layout of
         // the P216 source.
         libyuv::P210ToARGBMatrix(u16(p, 0), p.s(0) / 2, u16(p, 1), p.s(1) / 2, p.p(2), p.s(2),
                                  &libyuv::kYuv2020Constants, w, h);
     }},
    {"plane_u10_to_u8", {two_bytes, luma},
     [](planes& p, int32_t w, int32_t h) { plane_u10_to_u8(p.p(0), p.s(0), p.p(1), p.s(1), w, h); },
     [](planes& p, int32_t w, int32_t h) { libyuv::Convert16To8Plane(u16(p, 0), p.s(0) / 2, p.p(1), p.s(1), 16384, w, h); },
     {},
     {0}},
    {"plane_u10_to_u16", {two_bytes, two_bytes},
     [](planes& p, int32_t w, int32_t h) { plane_u10_to_u16(p.p(0), p.s(0), p.p(1), p.s(1), w, h); }, {}, {}, {0}},
    {"plane_u8_to_u16_replicate", {luma, two_bytes},
     [](planes& p, int32_t w, int32_t h) { plane_u8_to_u16_replicate(p.p(0), p.s(0), p.p(1), p.s(1), w, h); }, {}},
    {"plane_u8_to_uyvy_scaled", {luma, two_bytes},
     [](planes& p, int32_t w, int32_t h) { plane_u8_to_uyvy(p.p(0), p.s(0), p.p(1), p.s(1), w, h, 1); }, {}},
    {"copy_plane_u16_range", {two_bytes, two_bytes},
     [](planes& p, int32_t w, int32_t h) { copy_plane_u16(p.p(0), p.s(0), p.p(1), p.s(1), w, h, 1); }, {}},
    {"fill_plane_u16", {two_bytes},
     [](planes& p, int32_t w, int32_t h) { fill_plane_u16(p.p(0), p.s(0), w, h, 0x1000); }, {}},
    {"fill_uyvy_black", {two_bytes}, [](planes& p, int32_t w, int32_t h) { fill_uyvy_black(p.p(0), p.s(0), w, h); },
     {}},
    {"copy_plane_u32", {four_bytes, four_bytes},
     [](planes& p, int32_t w, int32_t h) { copy_plane_u32(p.p(0), p.s(0), p.p(1), p.s(1), w, h); },
     [](planes& p, int32_t w, int32_t h) { libyuv::ARGBCopy(p.p(0), p.s(0), p.p(1), p.s(1), w, h); }},
    {"copy_plane_u32_check_opaque", {four_bytes, four_bytes},
     [](planes& p, int32_t w, int32_t h) {
         uint8_t opaque;
         copy_plane_u32_check_opaque(p.p(0), p.s(0), p.p(1), p.s(1), w, h, &opaque);
         // Keeps the flag alive, so the opacity check stays part of the measured work. The libyuv
         // side is a plain copy without such a check.
         benchmark::DoNotOptimize(opaque);
     },
     [](planes& p, int32_t w, int32_t h) { libyuv::ARGBCopy(p.p(0), p.s(0), p.p(1), p.s(1), w, h); },
     {0}},
    {"sad_plane_u8", {luma, luma},
     [](planes& p, int32_t w, int32_t h) { benchmark::DoNotOptimize(sad_plane_u8(p.p(0), p.s(0), p.p(1), p.s(1), w, h)); },
     {}},
    {"uyvy_to_yuy2", {two_bytes, two_bytes},
     [](planes& p, int32_t w, int32_t h) { uyvy_to_yuy2(p.p(0), p.s(0), p.p(1), p.s(1), w, h); },
     [](planes& p, int32_t w, int32_t h) {
         // Exchanges the bytes of each pair, so U Y0 V Y1 becomes Y0 U Y1 V. It is its own
         // inverse, so the same table serves both directions between UYVY and YUY2.
         static const uint8_t swap[16] = {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14};
         // ARGBShuffle counts pixels of four bytes, and a UYVY pixel has two, so w / 2 covers the
         // row exactly when w is even.
         libyuv::ARGBShuffle(p.p(0), p.s(0), p.p(1), p.s(1), swap, w / 2, h);
     }},
    {"bgra_to_uyvy_vimage_709", {four_bytes, two_bytes},
     [](planes& p, int32_t w, int32_t h) { bgra_to_uyvy_vimage_709(p.p(0), p.s(0), p.p(1), p.s(1), w, h); },
     [](planes& p, int32_t w, int32_t h) { libyuv::ARGBToUYVY(p.p(0), p.s(0), p.p(1), p.s(1), w, h); }},
    {"rgba_to_uyvy_vimage_601", {four_bytes, two_bytes},
     [](planes& p, int32_t w, int32_t h) { rgba_to_uyvy_vimage_601(p.p(0), p.s(0), p.p(1), p.s(1), w, h); },
     [](planes& p, int32_t w, int32_t h) { libyuv::ARGBToUYVY(p.p(0), p.s(0), p.p(1), p.s(1), w, h); }},
    {"nv12_to_bgra_vimage_601", {luma, uv_420, four_bytes},
     [](planes& p, int32_t w, int32_t h) {
         nv12_to_bgra_vimage_601(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), w, h);
     },
     [](planes& p, int32_t w, int32_t h) {
         // The matrix is named outright so that libyuv uses limited-range BT.601, in keeping with
         // the kernel's name.
         libyuv::NV12ToARGBMatrix(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), &libyuv::kYuvI601Constants, w, h);
     }},
    {"v210_to_uyvy", {v210_rows, two_bytes},
     [](planes& p, int32_t w, int32_t h) { v210_to_uyvy(p.p(0), p.s(0), p.p(1), p.s(1), w, h); }, {}},
    {"nv12_to_yuva", {luma, uv_420, four_bytes},
     [](planes& p, int32_t w, int32_t h) { nv12_to_yuva(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), w, h); }, {}},
    {"p216_to_yuyv10s", {two_bytes, two_bytes, yuyv10s_rows},
     [](planes& p, int32_t w, int32_t h) { p216_to_yuyv10s(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), w, h); },
     {}},
    {"yuyv10s_to_p216", {yuyv10s_rows, two_bytes, two_bytes},
     [](planes& p, int32_t w, int32_t h) { yuyv10s_to_p216(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), w, h); },
     {}},
    {"pa16_to_p216", {two_bytes, two_bytes, two_bytes, two_bytes, two_bytes},
     [](planes& p, int32_t w, int32_t h) {
         // Planes 0 to 2 are the sources and 3 and 4 the destinations. All five have two bytes a
         // pixel, so a mixed-up index would not show as a wrong size.
         pa16_to_p216(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), p.p(4), p.s(4), w, h);
     },
     {}},
    {"pa16_to_yca10", {two_bytes, two_bytes, two_bytes, four_bytes},
     [](planes& p, int32_t w, int32_t h) {
         // The three source planes hold six bytes a pixel between them, and the packed result
         // holds four, so samples lose bits on the way.
         pa16_to_yca10(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h);
     },
     {}},
    {"pa16_to_vuyaf32", {two_bytes, two_bytes, two_bytes, sixteen_bytes},
     [](planes& p, int32_t w, int32_t h) {
         // Source chroma has one pair for two pixels, but the output has a place for U and V in
         // each pixel, so a pair has to serve both.
         pa16_to_vuyaf32(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h);
     },
     {}},
    {"pa16_to_uvya16", {two_bytes, two_bytes, two_bytes, eight_bytes},
     [](planes& p, int32_t w, int32_t h) {
         // Chroma is spread over the pixels here too, but the samples stay 16 bits wide: six
         // source bytes a pixel become eight.
         pa16_to_uvya16(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h);
     },
     {}},
};

// The initialiser is there for its side effect, handing the table to register_cases. Keep it below
// cases, since the order in the file decides which is built first.
const int registered = (register_cases(cases), 0);

}  // namespace
