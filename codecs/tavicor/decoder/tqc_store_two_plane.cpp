// The two-plane 8-bit output: a luma plane, and a plane of interleaved Cb,Cr
// bytes with one chroma line for every two luma lines, taken from the upper
// line of each pair of decoded 4:2:2 chroma lines.
#include "codecs/tavicor/decoder/tqc_store.h"

namespace vyn::tavicor {

void tqc_store_two_plane_422_portable(const int16_t* blocks, const tqc_store_target& t) {
    for (int r = 0; r < t.lines; ++r) {
        const int top = r < 8 ? slot_y0 : slot_y2;
        const uint8_t* yl = tqc_samples8(blocks, top) + 8 * (r & 7);
        const uint8_t* yr = tqc_samples8(blocks, top + 1) + 8 * (r & 7);
        uint8_t* luma = t.plane0 + r * t.stride0;
        for (int x = 0; x < t.width; ++x) luma[x] = x < 8 ? yl[x] : yr[x - 8];
    }
    if (!t.plane1) return;
    // An odd last line has no chroma line of its own in this layout.
    const int pairs = (t.width + 1) / 2;
    for (int j = 0; j < t.lines / 2; ++j) {
        const int line = 2 * j;
        const int cs = line < 8 ? slot_cb0 : slot_cb1;
        const uint8_t* cb = tqc_samples8(blocks, cs) + 8 * (line & 7);
        const uint8_t* cr = tqc_samples8(blocks, cs + 1) + 8 * (line & 7);
        uint8_t* chroma = t.plane1 + j * t.stride1;
        for (int k = 0; k < pairs; ++k) {
            chroma[2 * k] = cb[k];
            chroma[2 * k + 1] = cr[k];
        }
    }
}

}  // namespace vyn::tavicor
