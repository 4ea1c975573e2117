#pragma once
// The BT.601 family's table, built once portable and once per instruction set
// from the walks of the BT.709 members with the BT.601 coefficients (internal
// linkage: see repack_kernels_impl.h).
#include "convert/decoded_rgb_kernels_impl.h"
#include "convert/yuv_rgb_601_kernels.h"
#include "convert/yuv_rgb_kernels_impl.h"

namespace vyn::convert {
namespace {
namespace yuv_rgb_601 {

template <class R = yuv_rgb::scalar_rows>
yuv_rgb_601_kernels table() {
    using o = rgb_order;
    return {yuv_rgb::i420_to_rgb<R, bt601, o::bgra>, yuv_rgb::i420_to_rgb<R, bt601, o::rgba>,
            decoded_rgb::yuv422p_to_rgb<R, bt601, o::bgra>, decoded_rgb::yuv422p_to_rgb<R, bt601, o::rgba>};
}

}  // namespace yuv_rgb_601
}  // namespace
}  // namespace vyn::convert
