// The BT.601 members, the RGB to 4:4:4 and UYVY with alpha kernels, the UYVY
// unpacks, the UYVA repacks and the semi-planar 4:2:2 builders beside their
// libyuv counterparts where libyuv has one.
#include <libyuv.h>

#include "bench/convert_bench.h"
#include "convert/gray_alpha_kernels.h"
#include "convert/rgb_uyva_601_kernels.h"
#include "convert/rgb_yuv444_kernels.h"
#include "convert/semi_planar_422_kernels.h"
#include "convert/uyva_repack_kernels.h"
#include "convert/uyvy_unpack_kernels.h"
#include "convert/yuv_rgb_601_kernels.h"

namespace {

using namespace vyn::convert;
using namespace vyn::convert::bench;

// One buffer for three stacked planes of w x h bytes; the uyvy_to_rgbp_709 entry splits it by
// offset.
constexpr plane_spec rgbp_planes{[](int32_t w) { return w; }, [](int32_t h) { return 3 * h; }};
// A 4:2:2 chroma plane of 16-bit words: w / 2 pairs of four bytes in a row, over the full height.
constexpr plane_spec uv_words_422{[](int32_t w) { return 2 * w; }, [](int32_t h) { return h; }};

// Some libyuv calls here do not do the same job as the kernel beside them. ARGBToUYVY writes no
// alpha plane, so bgra_to_uyva_601 does more work than its neighbour. It also reads its source as
// B, G, R, A bytes, so for rgba_to_uyvy red and blue trade places and the comparison is of speed,
// not of output. The I420 and I422 calls without a matrix argument use limited-range BT.601, as
// the 601 kernels need.
const std::vector<bench_case> cases = {
    {"i420_to_bgra_601", {luma, chroma_420, chroma_420, four_bytes},
     [](planes& p, int32_t w, int32_t h) { i420_to_bgra_601(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h); },
     [](planes& p, int32_t w, int32_t h) { libyuv::I420ToARGB(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h); }},
    {"i420_to_rgba_601", {luma, chroma_420, chroma_420, four_bytes},
     [](planes& p, int32_t w, int32_t h) { i420_to_rgba_601(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h); },
     [](planes& p, int32_t w, int32_t h) { libyuv::I420ToABGR(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h); }},
    {"yuv422p_to_bgra_601", {luma, chroma_422, chroma_422, four_bytes},
     [](planes& p, int32_t w, int32_t h) { yuv422p_to_bgra_601(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h); },
     [](planes& p, int32_t w, int32_t h) { libyuv::I422ToARGB(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h); }},
    {"yuv422p_to_rgba_601", {luma, chroma_422, chroma_422, four_bytes},
     [](planes& p, int32_t w, int32_t h) { yuv422p_to_rgba_601(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h); },
     [](planes& p, int32_t w, int32_t h) { libyuv::I422ToABGR(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h); }},
    {"bgra_to_uyva_601", {four_bytes, two_bytes, luma},
     [](planes& p, int32_t w, int32_t h) { bgra_to_uyva_601(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), w, h, nullptr); },
     [](planes& p, int32_t w, int32_t h) { libyuv::ARGBToUYVY(p.p(0), p.s(0), p.p(1), p.s(1), w, h); }},
    {"rgba_to_uyva_601", {four_bytes, two_bytes, luma},
     [](planes& p, int32_t w, int32_t h) {
         // Receives the flag from the kernel. The bgra_to_uyva_601 entry passes nullptr in this
         // place, so the two entries differ in more than their byte order.
         uint8_t opaque;
         rgba_to_uyva_601(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), w, h, &opaque);
     },
     {}, {0}},
    {"rgba_to_uyvy", {four_bytes, two_bytes},
     [](planes& p, int32_t w, int32_t h) { rgba_to_uyvy(p.p(0), p.s(0), p.p(1), p.s(1), w, h); },
     [](planes& p, int32_t w, int32_t h) { libyuv::ARGBToUYVY(p.p(0), p.s(0), p.p(1), p.s(1), w, h); }},
    {"gray8_to_bgra", {luma, four_bytes},
     [](planes& p, int32_t w, int32_t h) { gray8_to_bgra(p.p(0), p.s(0), p.p(1), p.s(1), w, h); },
     [](planes& p, int32_t w, int32_t h) { libyuv::J400ToARGB(p.p(0), p.s(0), p.p(1), p.s(1), w, h); }},
    {"bgra_alpha_to_full_range", {four_bytes, four_bytes},
     [](planes& p, int32_t w, int32_t h) { bgra_alpha_to_full_range(p.p(0), p.s(0), p.p(1), p.s(1), w, h); }, {}},
    {"uyvy_to_yuv422p", {two_bytes, luma, chroma_422, chroma_422},
     [](planes& p, int32_t w, int32_t h) { uyvy_to_yuv422p(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h); },
     [](planes& p, int32_t w, int32_t h) { libyuv::UYVYToI422(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h); }},
    {"uyvy_to_i420", {two_bytes, luma, chroma_420, chroma_420},
     [](planes& p, int32_t w, int32_t h) { uyvy_to_i420(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h); },
     [](planes& p, int32_t w, int32_t h) { libyuv::UYVYToI420(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h); }},
    {"uyvy_to_nv16", {two_bytes, luma, luma},
     [](planes& p, int32_t w, int32_t h) { uyvy_to_nv16(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), w, h); }, {}},
    {"uyvy_to_rgbp_709", {two_bytes, rgbp_planes},
     [](planes& p, int32_t w, int32_t h) {
         // Start of the stacked buffer and of its first plane; the other two are reached by offset
         // from here.
         uint8_t* r = p.p(1);
         // Bytes in one plane, widened to 64 bits before the multiplication. With a stride of 1920
         // and h = 1080 it is 2073600, so the planes start at 0, 2073600 and 4147200.
         const int64_t plane = int64_t(p.s(1)) * h;
         // The three planes share one stride, and together they use exactly the 3 * h rows that
         // rgbp_planes asks for. Changing that shape without these offsets would send the last
         // plane past the buffer.
         uyvy_to_rgbp_709(p.p(0), p.s(0), r, r + plane, r + 2 * plane, p.s(1), w, h);
     },
     {}},
    {"uyvy_to_p216", {two_bytes, two_bytes, two_bytes},
     [](planes& p, int32_t w, int32_t h) { uyvy_to_p216(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), w, h); }, {}},
    {"uyvy_to_yuva", {two_bytes, four_bytes},
     [](planes& p, int32_t w, int32_t h) { uyvy_to_yuva(p.p(0), p.s(0), p.p(1), p.s(1), w, h); }, {}},
    {"uyvy_pair_to_ya_uv", {two_bytes, two_bytes, two_bytes, luma},
     [](planes& p, int32_t w, int32_t h) {
         // Planes 0 and 1 are both sources with two bytes a pixel. The UV output in plane 3 needs
         // one byte a pixel, since 4:2:2 has one U and one V for two pixels.
         uyvy_pair_to_ya_uv(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h, 1);
     },
     {}},
    {"bgra_to_yuva_601", {four_bytes, four_bytes},
     [](planes& p, int32_t w, int32_t h) { bgra_to_yuva_601(p.p(0), p.s(0), p.p(1), p.s(1), uint32_t(w), h); }, {}},
    {"bgrx_to_ayuv_709", {four_bytes, four_bytes},
     [](planes& p, int32_t w, int32_t h) { bgrx_to_ayuv_709(p.p(0), p.s(0), p.p(1), p.s(1), uint32_t(w), h); }, {}},
    {"uyva_to_uyvy_premultiplied", {two_bytes, luma, two_bytes},
     [](planes& p, int32_t w, int32_t h) {
         // Alpha comes from its own plane at index 1, one byte a pixel, because UYVY has no room
         // for it. The result is a single UYVY plane.
         uyva_to_uyvy_premultiplied(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), w, h);
     },
     {}},
    {"uyva_to_ya_uv", {two_bytes, luma, two_bytes, luma},
     [](planes& p, int32_t w, int32_t h) { uyva_to_ya_uv(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h); },
     {}},
    {"uyva_to_yuva", {two_bytes, luma, four_bytes},
     [](planes& p, int32_t w, int32_t h) { uyva_to_yuva(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), w, h); }, {}},
    {"yuva_to_uyvy", {four_bytes, two_bytes},
     [](planes& p, int32_t w, int32_t h) { yuva_to_uyvy(p.p(0), p.s(0), p.p(1), p.s(1), w, h); }, {}},
    {"yuva_to_uyvy_premultiplied", {four_bytes, two_bytes},
     [](planes& p, int32_t w, int32_t h) { yuva_to_uyvy_premultiplied(p.p(0), p.s(0), p.p(1), p.s(1), w, h); }, {}},
    {"yuva_to_pa16", {four_bytes, two_bytes, uv_words_422, two_bytes},
     [](planes& p, int32_t w, int32_t h) {
         // Declared inside the call, so each run of the kernel gets a new flag to write and
         // nothing carries over from the run before.
         uint8_t opaque;
         // One packed source with four bytes a pixel is split over three 16-bit planes. For a
         // width of 1920 a source row is 7680 bytes, and the chroma row is 3840: 960 pairs of two
         // words. The source has chroma for each pixel, so the kernel also has to bring it down to
         // one pair for two pixels.
         yuva_to_pa16(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h, &opaque);
     },
     {}, {0}},
    {"i420_to_nv16", {luma, chroma_420, chroma_420, luma, luma},
     [](planes& p, int32_t w, int32_t h) {
         // Both destinations use the luma shape, since an NV16 chroma row is w / 2 pairs of bytes,
         // again w bytes, and there are h of them. The sources bring h / 2 chroma rows, so one has
         // to serve two output rows.
         i420_to_nv16(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), p.p(4), p.s(4), w, h);
     },
     {}},
    {"nv12_to_nv16", {luma, uv_420, luma, luma},
     [](planes& p, int32_t w, int32_t h) { nv12_to_nv16(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h); },
     {}},
};

// Registration is a side effect of initialising this constant, and it relies on cases being
// defined above it. The unnamed namespace lets the other benchmark files use the same two names
// without a clash at link time.
const int registered = (register_cases(cases), 0);

}  // namespace
