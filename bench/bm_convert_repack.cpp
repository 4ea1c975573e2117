// Repack kernels and plane utilities beside their libyuv counterparts.
#include <libyuv.h>

#include "bench/convert_bench.h"
#include "convert/plane_utilities.h"
#include "convert/repack_kernels.h"

namespace {

using namespace vyn::convert;
using namespace vyn::convert::bench;

// The index in p.p and p.s is the position in the shape list, sources before destinations. Both
// sides of an entry work on the same shapes, so a change to the list has to be carried into both
// calls. Fill_plane_u8 has a destination and no source.
const std::vector<bench_case> cases = {
    {"fill_plane_u8", {luma},
     [](planes& p, int32_t w, int32_t h) { fill_plane_u8(p.p(0), p.s(0), w, h, 255); },
     [](planes& p, int32_t w, int32_t h) { libyuv::SetPlane(p.p(0), p.s(0), w, h, 255); }},
    {"copy_plane_u8", {luma, luma},
     [](planes& p, int32_t w, int32_t h) { copy_plane_u8(p.p(0), p.s(0), p.p(1), p.s(1), w, h); },
     [](planes& p, int32_t w, int32_t h) { libyuv::CopyPlane(p.p(0), p.s(0), p.p(1), p.s(1), w, h); }},
    {"copy_plane_u16", {two_bytes, two_bytes},
     [](planes& p, int32_t w, int32_t h) { copy_plane_u16(p.p(0), p.s(0), p.p(1), p.s(1), w, h); },
     [](planes& p, int32_t w, int32_t h) {
         // CopyPlane_16 counts strides in 16-bit samples, so the byte strides are halved. The
         // width is in samples already and stays w; the project's own kernel takes the strides in
         // bytes.
         libyuv::CopyPlane_16(reinterpret_cast<const uint16_t*>(p.p(0)), p.s(0) / 2,
                              reinterpret_cast<uint16_t*>(p.p(1)), p.s(1) / 2, w, h);
     }},
    {"copy_nv12", {luma, uv_420, luma, uv_420},
     [](planes& p, int32_t w, int32_t h) {
         copy_nv12(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h);
     },
     [](planes& p, int32_t w, int32_t h) {
         // NV12Copy takes the size of the picture and works out the half-height chroma plane
         // itself.
         libyuv::NV12Copy(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h);
     }},
    {"i420_to_nv12", {luma, chroma_420, chroma_420, luma, uv_420},
     [](planes& p, int32_t w, int32_t h) {
         // Luma is carried over as it is, while the U and V rows of w / 2 bytes are woven into one
         // row of w bytes.
         i420_to_nv12(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), p.p(4), p.s(4), w, h);
     },
     [](planes& p, int32_t w, int32_t h) {
         libyuv::I420ToNV12(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), p.p(4), p.s(4), w, h);
     }},
    {"nv12_to_p216", {luma, uv_420, two_bytes, two_bytes},
     [](planes& p, int32_t w, int32_t h) {
         // Samples widen from 8 to 16 bits, and chroma also goes from h / 2 rows to h, because
         // P216 is 4:2:2.
         nv12_to_p216(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h);
     },
     {}},
    {"plane_u8_to_u16", {luma, two_bytes},
     [](planes& p, int32_t w, int32_t h) { plane_u8_to_u16(p.p(0), p.s(0), p.p(1), p.s(1), w, h); }, {}},
    {"i420_to_uyvy", {luma, chroma_420, chroma_420, two_bytes},
     [](planes& p, int32_t w, int32_t h) {
         // Two luma rows draw on the same chroma row: picture rows 0 and 1 both take their U and V
         // from chroma row 0.
         i420_to_uyvy(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h);
     },
     [](planes& p, int32_t w, int32_t h) {
         libyuv::I420ToUYVY(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), p.p(3), p.s(3), w, h);
     }},
    {"nv12_to_uyvy", {luma, uv_420, two_bytes},
     [](planes& p, int32_t w, int32_t h) { nv12_to_uyvy(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), w, h); },
     {}},
    {"uyvy_to_nv12", {two_bytes, luma, uv_420},
     [](planes& p, int32_t w, int32_t h) { uyvy_to_nv12(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), w, h); },
     [](planes& p, int32_t w, int32_t h) {
         // The reverse direction has to reduce h chroma rows to h / 2, so it is more than a
         // reordering of bytes.
         libyuv::UYVYToNV12(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), w, h);
     }},
    {"alpha_plane_from_uyvy", {two_bytes, luma},
     [](planes& p, int32_t w, int32_t h) { alpha_plane_from_uyvy(p.p(0), p.s(0), p.p(1), p.s(1), w, h); },
     [](planes& p, int32_t w, int32_t h) { libyuv::UYVYToY(p.p(0), p.s(0), p.p(1), p.s(1), w, h); }},
    {"yuy2_to_uyvy", {two_bytes, two_bytes},
     [](planes& p, int32_t w, int32_t h) { yuy2_to_uyvy(p.p(0), p.s(0), p.p(1), p.s(1), w, h); },
     [](planes& p, int32_t w, int32_t h) {
         // Four bytes a pixel to libyuv: the same bytes as w / 2 "pixels".
         static const uint8_t swap[16] = {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14};
         // The table exchanges the two bytes of each pair, turning Y0 U Y1 V into U Y0 V Y1. For w
         // = 1920 the call covers 960 units of four bytes, the full 3840-byte row.
         libyuv::ARGBShuffle(p.p(0), p.s(0), p.p(1), p.s(1), swap, w / 2, h);
     }},
    {"ayuv_to_uyva", {four_bytes, two_bytes, luma},
     [](planes& p, int32_t w, int32_t h) {
         // Four bytes a pixel go in, and two of UYVY plus one of alpha come out; the byte saved is
         // chroma, halved across the row. The last argument is an optional output, not asked for
         // here.
         ayuv_to_uyva(p.p(0), p.s(0), p.p(1), p.s(1), p.p(2), p.s(2), w, h, nullptr);
     },
     {}},
};

// Must follow cases, which register_cases reads during static initialisation; the 0 after the
// comma just gives the constant a value.
const int registered = (register_cases(cases), 0);

}  // namespace
