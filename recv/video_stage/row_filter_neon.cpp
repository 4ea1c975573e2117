/*
 * Filters a row 16 bytes at a time with widening additions and leaves the last n % 16 bytes to the
 * portable kernel.
 */
#include "recv/video_stage/row_filter.h"

#include <arm_neon.h>

namespace vyn::reference::recv {

void row_121_neon(uint8_t* prev, uint8_t* cur, const uint8_t* next, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const uint8x16_t p = vld1q_u8(prev + i);
        const uint8x16_t c = vld1q_u8(cur + i);
        const uint8x16_t b = vld1q_u8(next + i);
        uint16x8_t lo = vaddl_u8(vget_low_u8(p), vget_low_u8(b));
        uint16x8_t hi = vaddl_u8(vget_high_u8(p), vget_high_u8(b));
        lo = vaddq_u16(lo, vshll_n_u8(vget_low_u8(c), 1));
        hi = vaddq_u16(hi, vshll_n_u8(vget_high_u8(c), 1));
        // Sums reach at most 1020, so after the shift by 2 they fit a byte and the narrowing loses
        // nothing.
        vst1q_u8(cur + i, vcombine_u8(vshrn_n_u16(lo, 2), vshrn_n_u16(hi, 2)));
        vst1q_u8(prev + i, c);
    }
    if (i < n) row_121_portable(prev + i, cur + i, next + i, n - i);
}

}  // namespace vyn::reference::recv
