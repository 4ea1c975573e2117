// YUV to RGB kernels beside their libyuv counterparts (BT.709, no attenuation).
#include <libyuv.h>

#include "bench/convert_bench.h"
#include "convert/yuv_rgb_kernels.h"

namespace {

using namespace vyn::convert;
using namespace vyn::convert::bench;

// The lambdas address planes by their position in this list, so order matters: 0 is luma, 1 and 2
// are chroma, 3 is the four-byte output.
const std::vector<plane_spec> i420_rgb = {luma, chroma_420, chroma_420, four_bytes};
// The second luma-sized entry is the alpha plane, which moves the output to index 4.
const std::vector<plane_spec> yuva422p_rgb = {luma, chroma_422, chroma_422, luma, four_bytes};

const std::vector<bench_case> cases = {
    {"i420_to_bgra_709", i420_rgb,
     [](planes& p, int32_t w, int32_t h) {
         i420_to_bgra_709(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h);
     },
     [](planes& p, int32_t w, int32_t h) {
         // libyuv names formats by little-endian word, so its ARGB lies in memory as B, G, R, A
         // and matches the BGRA kernel. H420 is its limited-range BT.709 form.
         libyuv::H420ToARGB(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h);
     }},
    {"i420_to_rgba_709", i420_rgb,
     [](planes& p, int32_t w, int32_t h) {
         i420_to_rgba_709(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h);
     },
     [](planes& p, int32_t w, int32_t h) {
         libyuv::H420ToABGR(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h);
     }},
    {"yuva422p_to_bgra_709", yuva422p_rgb,
     [](planes& p, int32_t w, int32_t h) {
         yuva422p_to_bgra_709(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), p.p(4), p.s(4), w, h);
     },
     [](planes& p, int32_t w, int32_t h) {
         // The closing 0 turns attenuation off, so colour is not multiplied by alpha.
         libyuv::I422AlphaToARGBMatrix(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), p.p(4),
                                       p.s(4), &libyuv::kYuvH709Constants, w, h, 0);
     }},
    {"yuva422p_to_rgba_709", yuva422p_rgb,
     [](planes& p, int32_t w, int32_t h) {
         yuva422p_to_rgba_709(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), p.p(4), p.s(4), w, h);
     },
     [](planes& p, int32_t w, int32_t h) {
         libyuv::I422AlphaToABGRMatrix(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), p.p(4),
                                       p.s(4), &libyuv::kYuvH709Constants, w, h, 0);
     }},
    {"yuva422p_to_bgra_601_row", yuva422p_rgb,
     [](planes& p, int32_t w, int32_t h) {
         // The kernel converts a single line, so the loop steps each plane by its own stride.
         // Chroma can use the same r as luma because 4:2:2 halves only the width.
         for (int32_t r = 0; r < h; ++r)
             yuva422p_to_bgra_601_row(p.p(0) + r * p.s(0), p.p(1) + r * p.s(1), p.p(2) + r * p.s(2),
                                      p.p(3) + r * p.s(3), p.p(4) + r * p.s(4), w);
     },
     [](planes& p, int32_t w, int32_t h) {
         libyuv::I422AlphaToARGBMatrix(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), p.p(4),
                                       p.s(4), &libyuv::kYuvI601Constants, w, h, 0);
     }},
};

// The comma expression registers the cases during static initialisation and yields 0 for the
// constant. It has to stay below cases, since objects in one source file are initialised in order
// of definition.
const int registered = (register_cases(cases), 0);

}  // namespace
