#include <smmintrin.h>

#include "codecs/tavicor/decoder/tqc_store.h"

namespace vyn::tavicor {

// Whole macroblocks: a luma line is the matching lines of the left and right
// blocks, a chroma line the Cb and Cr bytes of an even decoded line
// interleaved. Others go to the portable store.
void tqc_store_two_plane_422_sse41(const int16_t* blocks, const tqc_store_target& t) {
    if (t.width != 16) {
        tqc_store_two_plane_422_portable(blocks, t);
        return;
    }
    auto load8 = [](const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
    auto store = [](uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
    for (int r = 0; r < t.lines; ++r) {
        const int top = r < 8 ? slot_y0 : slot_y2, row = 8 * (r & 7);
        store(t.plane0 + r * t.stride0,
              _mm_unpacklo_epi64(load8(tqc_samples8(blocks, top) + row), load8(tqc_samples8(blocks, top + 1) + row)));
    }
    if (!t.plane1) return;
    for (int j = 0; j < t.lines / 2; ++j) {
        const int line = 2 * j, cs = line < 8 ? slot_cb0 : slot_cb1, row = 8 * (line & 7);
        store(t.plane1 + j * t.stride1,
              _mm_unpacklo_epi8(load8(tqc_samples8(blocks, cs) + row), load8(tqc_samples8(blocks, cs + 1) + row)));
    }
}

}  // namespace vyn::tavicor
