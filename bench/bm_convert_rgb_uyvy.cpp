// RGB to UYVY kernels beside libyuv's ARGBToUYVY (BT.601, chroma averaged over
// each pair: a speed reference only).
#include <libyuv.h>

#include "bench/convert_bench.h"
#include "convert/rgb_uyvy_kernels.h"

namespace {

using namespace vyn::convert;
using namespace vyn::convert::bench;

// Shared by the entries whose source has four bytes a pixel. It reads B, G, R, A bytes, so for the
// rgbx and rgba entries red and blue are exchanged, and it writes no alpha plane for the uyva
// ones. The bgr24 entry cannot use it, as its pixels are three bytes long.
void argb_to_uyvy(planes& p, int32_t w, int32_t h) { libyuv::ARGBToUYVY(p.p(0), p.s(0), p.p(1), p.s(1), w, h); }

const std::vector<bench_case> cases = {
    {"bgrx_to_uyvy", {four_bytes, two_bytes},
     [](planes& p, int32_t w, int32_t h) { bgrx_to_uyvy(p.p(0), p.s(0), p.p(1), p.s(1), w, h); }, argb_to_uyvy},
    {"rgbx_to_uyvy", {four_bytes, two_bytes},
     [](planes& p, int32_t w, int32_t h) { rgbx_to_uyvy(p.p(0), p.s(0), p.p(1), p.s(1), w, h); }, argb_to_uyvy},
    {"bgra_to_uyva", {four_bytes, two_bytes, luma},
     [](planes& p, int32_t w, int32_t h) {
         // Passing nullptr leaves the opaque flag out. The next entry makes the same call with the
         // flag, so the two times can be compared.
         bgra_to_uyva(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), w, h, nullptr);
     },
     argb_to_uyvy},
    {"bgra_to_uyva_opaque", {four_bytes, two_bytes, luma},
     [](planes& p, int32_t w, int32_t h) {
         uint8_t opaque;
         bgra_to_uyva(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), w, h, &opaque);
         // Makes the flag count as used, so the compiler cannot treat the result as dead.
         benchmark::DoNotOptimize(opaque);
     },
     argb_to_uyvy, {0}},
    {"rgba_to_uyva", {four_bytes, two_bytes, luma},
     [](planes& p, int32_t w, int32_t h) {
         rgba_to_uyva(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), w, h, nullptr);
     },
     argb_to_uyvy},
    {"bgra_to_uyvy_over_black", {four_bytes, two_bytes},
     [](planes& p, int32_t w, int32_t h) { bgra_to_uyvy_over_black(p.p(0), p.s(0), p.p(1), p.s(1), w, h); },
     argb_to_uyvy},
    {"bgr24_to_uyvy_709", {three_bytes, two_bytes},
     [](planes& p, int32_t w, int32_t h) { bgr24_to_uyvy_709(p.p(0), p.s(0), p.p(1), p.s(1), w, h); }, {}},
};

// Runs register_cases during static initialisation, after cases above has been built.
const int registered = (register_cases(cases), 0);

}  // namespace
