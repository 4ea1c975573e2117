// The kernels for decoded pictures (16-bit, 10-bit, P010, planar 4:2:2 and
// NV12 sources) beside their libyuv counterparts.
#include <libyuv.h>

#include "bench/convert_bench.h"
#include "convert/decoded_rgb_kernels.h"
#include "convert/delivery_repack_kernels.h"
#include "convert/nv12_rgb_kernels.h"

namespace {

using namespace vyn::convert;
using namespace vyn::convert::bench;

// The first function gives the bytes in a row, the second the number of rows. A 4:2:0 chroma row
// has w / 2 samples of two bytes, hence w bytes: 1920x1080 gives 1920 bytes (960 samples) by 540
// rows.
constexpr plane_spec words_420{[](int32_t w) { return w; }, [](int32_t h) { return h / 2; }};
// U and V interleaved as 16-bit words: w / 2 pairs of four bytes make 2 * w bytes, 3840 for a
// width of 1920, over half the rows.
constexpr plane_spec uv_words_420{[](int32_t w) { return 2 * w; }, [](int32_t h) { return h / 2; }};
// The same row as uv_words_420, but 4:2:2 keeps a chroma row for each picture row.
constexpr plane_spec uv_words_422{[](int32_t w) { return 2 * w; }, [](int32_t h) { return h; }};

// libyuv's 16-bit functions take uint16_t pointers and count strides in samples, while the planes
// here carry byte strides. Callers therefore pass p.s(i) / 2 beside this pointer.
const uint16_t* u16(planes& p, size_t i) { return reinterpret_cast<const uint16_t*>(p.p(i)); }

// An entry holds a name, the plane shapes, the kernel call and the libyuv call, with {} where
// there is none to compare. The position of a shape in its list is the index used with p.p and
// p.s, sources first and destinations after them, so inserting or moving a shape means renumbering
// both calls.
const std::vector<bench_case> cases = {
    {"p216_to_uyvy", {two_bytes, two_bytes, two_bytes},
     [](planes& p, int32_t w, int32_t h) { p216_to_uyvy(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), w, h); }, {}},
    {"plane_u16_to_u8", {two_bytes, luma},
     [](planes& p, int32_t w, int32_t h) { plane_u16_to_u8(p.p(0), p.s(0), p.p(1), p.s(1), w, h); },
     [](planes& p, int32_t w, int32_t h) { libyuv::Convert16To8Plane(u16(p, 0), p.s(0) / 2, p.p(1), p.s(1), 256, w, h); }},
    {"yuv422p_to_uyvy", {luma, chroma_422, chroma_422, two_bytes},
     [](planes& p, int32_t w, int32_t h) {
         yuv422p_to_uyvy(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h);
     },
     [](planes& p, int32_t w, int32_t h) {
         libyuv::I422ToUYVY(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h);
     }},
    {"yuv422p_to_bgra_709", {luma, chroma_422, chroma_422, four_bytes},
     [](planes& p, int32_t w, int32_t h) {
         yuv422p_to_bgra_709(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h);
     },
     [](planes& p, int32_t w, int32_t h) {
         // libyuv names packed formats after the little-endian 32-bit word, so its ARGB is B, G,
         // R, A in memory and matches the bgra kernel. The H prefix selects limited-range BT.709.
         libyuv::H422ToARGB(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h);
     }},
    {"yuv422p_to_rgba_709", {luma, chroma_422, chroma_422, four_bytes},
     [](planes& p, int32_t w, int32_t h) {
         yuv422p_to_rgba_709(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h);
     },
     [](planes& p, int32_t w, int32_t h) {
         // ABGR in libyuv's naming is R, G, B, A in memory, the byte order of the rgba kernel.
         libyuv::H422ToABGR(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h);
     }},
    {"yuva422p_to_bgra_601", {luma, chroma_422, chroma_422, luma, four_bytes},
     [](planes& p, int32_t w, int32_t h) {
         // Alpha is a fourth source at index 3, which moves the destination to index 4.
         yuva422p_to_bgra_601(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), p.p(4), p.s(4), w, h);
     },
     [](planes& p, int32_t w, int32_t h) {
         // The final 0 turns attenuation off, so libyuv does not multiply the colours by alpha.
         libyuv::I422AlphaToARGBMatrix(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), p.p(4), p.s(4),
                                       &libyuv::kYuvI601Constants, w, h, 0);
     }},
    {"yuv420p10_to_bgra_2020", {two_bytes, words_420, words_420, four_bytes},
     [](planes& p, int32_t w, int32_t h) {
         yuv420p10_to_bgra_2020(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h);
     },
     [](planes& p, int32_t w, int32_t h) {
         // The three source strides are halved to count samples; the destination is a byte format
         // and keeps its stride as it is.
         libyuv::I010ToARGBMatrix(u16(p, 0), p.s(0) / 2, u16(p, 1), p.s(1) / 2, u16(p, 2), p.s(2) / 2, p.p(3), p.s(3),
                                  &libyuv::kYuv2020Constants, w, h);
     },
     {},
     {0, 1, 2}},
    {"p010_to_bgra_2020", {two_bytes, uv_words_420, four_bytes},
     [](planes& p, int32_t w, int32_t h) { p010_to_bgra_2020(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), w, h); },
     [](planes& p, int32_t w, int32_t h) {
         // P010 holds its ten bits at the top of each word, unlike I010, which holds them at the
         // bottom, so the two need different libyuv functions.
         libyuv::P010ToARGBMatrix(u16(p, 0), p.s(0) / 2, u16(p, 1), p.s(1) / 2, p.p(2), p.s(2),
                                  &libyuv::kYuv2020Constants, w, h);
     }},
    {"nv12_to_bgra_709", {luma, uv_420, four_bytes},
     [](planes& p, int32_t w, int32_t h) { nv12_to_bgra_709(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), w, h); },
     [](planes& p, int32_t w, int32_t h) {
         libyuv::NV12ToARGBMatrix(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), &libyuv::kYuvH709Constants, w, h);
     }},
    {"nv12_to_rgba_709", {luma, uv_420, four_bytes},
     [](planes& p, int32_t w, int32_t h) { nv12_to_rgba_709(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), w, h); },
     [](planes& p, int32_t w, int32_t h) {
         libyuv::NV12ToABGRMatrix(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), &libyuv::kYuvH709Constants, w, h);
     }},
    {"yuv420p10_to_uyvy", {two_bytes, words_420, words_420, two_bytes},
     [](planes& p, int32_t w, int32_t h) {
         yuv420p10_to_uyvy(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h);
     },
     {}},
    {"yuv420p10_to_nv12", {two_bytes, words_420, words_420, luma, uv_420},
     [](planes& p, int32_t w, int32_t h) {
         // One stride for both planes, as the converter passes them.
         yuv420p10_to_nv12(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.p(4), p.s(3), w, h);
     },
     {}},
    {"yuv420p10_to_p216", {two_bytes, words_420, words_420, two_bytes, uv_words_422},
     [](planes& p, int32_t w, int32_t h) {
         // Chroma comes in with h / 2 rows and leaves with h, so the time includes filling in the
         // missing chroma rows.
         yuv420p10_to_p216(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), p.p(4), p.s(4), w, h);
     },
     {}},
    {"p010_to_uyvy", {two_bytes, uv_words_420, two_bytes},
     [](planes& p, int32_t w, int32_t h) { p010_to_uyvy(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), w, h); }, {}},
    {"p010_to_nv12", {two_bytes, uv_words_420, luma, uv_420},
     [](planes& p, int32_t w, int32_t h) {
         // One stride, p.s(2), serves both destination planes. NV12 allows this because its luma
         // and chroma rows are equally long: w luma bytes against w / 2 pairs of two bytes.
         p010_to_nv12(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.p(3), p.s(2), w, h);
     },
     [](planes& p, int32_t w, int32_t h) {
         // libyuv multiplies by the scale and shifts right by 16, so 256 keeps the high byte:
         // 0xAB12 becomes 0xAB.
         libyuv::Convert16To8Plane(u16(p, 0), p.s(0) / 2, p.p(2), p.s(2), 256, w, h);
         // A chroma row is w / 2 pairs, which is w separate words, so the width stays w and just
         // the height is halved.
         libyuv::Convert16To8Plane(u16(p, 1), p.s(1) / 2, p.p(3), p.s(2), 256, w, h / 2);
     }},
    {"p010_to_p216", {two_bytes, uv_words_420, two_bytes, uv_words_422},
     [](planes& p, int32_t w, int32_t h) {
         p010_to_p216(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h);
     },
     {}},
    {"i420_to_yuva444", {luma, chroma_420, chroma_420, four_bytes},
     [](planes& p, int32_t w, int32_t h) {
         i420_to_yuva444(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h);
     },
     {}},
};

// The comma expression runs register_cases while this file's static objects are initialised and
// then yields 0 for the int. Objects in one file are initialised in the order written, so this has
// to stay below cases or it would read an unbuilt vector.
const int registered = (register_cases(cases), 0);

}  // namespace
