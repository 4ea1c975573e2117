/*
 * Writes the decoded blocks of one macroblock into the output picture with SSE: packed 8-bit lines
 * in Cb, Y, Cr, Y order, 16-bit luma and chroma planes, or an 8- or 16-bit alpha plane. The
 * exported stores handle exactly 16 pixels a line and hand any other width to their portable
 * counterparts. The packed stores also choose between cached and streaming writes from the address
 * and stride. Streaming writes are weakly ordered, so the fence has to run after them and before
 * another thread is told that the pixels are ready.
 */
#include <smmintrin.h>

#include "codecs/tavicor/decoder/tqc_store.h"

namespace vyn::tavicor {
namespace {

inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
// Needs a 16-byte aligned address. A row is 8 two-byte samples, so every row of an aligned block
// qualifies.
inline __m128i load16(const uint16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// Rows of wide pictures go around the cache when they are aligned: such a picture is larger than
// the cache, and keeping it out spares the decoder's code tables. Narrow pictures stay cached
// for whoever reads them next.
inline void stream(uint8_t* p, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }
inline bool streamed(const uint8_t* p, ptrdiff_t stride) {
    // The OR tests the low four bits of address and stride together; with both clear every line
    // start is aligned, which the streaming store requires. A negative stride fails the first test
    // and stays cached.
    return stride >= 3840 && ((reinterpret_cast<uintptr_t>(p) | static_cast<uintptr_t>(stride)) & 15) == 0;
}

template <bool nt>
inline void put(uint8_t* out, __m128i c, __m128i y) {
    if constexpr (nt) {
        stream(out, _mm_unpacklo_epi8(c, y));
        stream(out + 16, _mm_unpackhi_epi8(c, y));
    } else {
        store(out, _mm_unpacklo_epi8(c, y));
        store(out + 16, _mm_unpackhi_epi8(c, y));
    }
}

// Two output lines a step: lines 2j and 2j + 1 of a block are 16 adjacent bytes.
template <bool four20, bool nt, int fixed_lines = 0>
void store_uyvy(const int16_t* blocks, const tqc_store_target& t) {
    // A nonzero fixed_lines makes the loop count a compile-time constant, so 16 lines unroll fully
    // into 8 steps.
    const int lines = fixed_lines ? fixed_lines : t.lines;
#pragma GCC unroll 8
    for (int r = 0; r + 1 < lines; r += 2) {
        const int top = r < 8 ? slot_y0 : slot_y2, row = 8 * (r & 7);
        const __m128i yl = _mm_load_si128(reinterpret_cast<const __m128i*>(tqc_samples8(blocks, top) + row));
        const __m128i yr = _mm_load_si128(reinterpret_cast<const __m128i*>(tqc_samples8(blocks, top + 1) + row));
        __m128i c0, c1;
        if constexpr (four20) {
            const int crow = 8 * (r >> 1);
            c0 = c1 = _mm_unpacklo_epi8(load8(tqc_samples8(blocks, slot_cb0) + crow), load8(tqc_samples8(blocks, slot_cr0) + crow));
        } else {
            const int cs = r < 8 ? slot_cb0 : slot_cb1;
            const __m128i cb = _mm_load_si128(reinterpret_cast<const __m128i*>(tqc_samples8(blocks, cs) + row));
            const __m128i cr = _mm_load_si128(reinterpret_cast<const __m128i*>(tqc_samples8(blocks, cs + 1) + row));
            c0 = _mm_unpacklo_epi8(cb, cr);
            c1 = _mm_unpackhi_epi8(cb, cr);
        }
        uint8_t* out = t.plane0 + r * t.stride0;
        put<nt>(out, c0, _mm_unpacklo_epi64(yl, yr));
        put<nt>(out + t.stride0, c1, _mm_unpackhi_epi64(yl, yr));
    }
    if (lines & 1) {
        // An odd count leaves one line, written alone so that nothing past the target's last line
        // is touched. With 15 lines r is 14: luma row 48, and chroma row 56 in 4:2:0.
        const int r = lines - 1;
        const int top = r < 8 ? slot_y0 : slot_y2, row = 8 * (r & 7);
        const __m128i y = _mm_unpacklo_epi64(load8(tqc_samples8(blocks, top) + row), load8(tqc_samples8(blocks, top + 1) + row));
        const int cs = four20 ? slot_cb0 : (r < 8 ? slot_cb0 : slot_cb1);
        const int crow = 8 * (four20 ? r >> 1 : r & 7);
        put<nt>(t.plane0 + r * t.stride0, _mm_unpacklo_epi8(load8(tqc_samples8(blocks, cs) + crow), load8(tqc_samples8(blocks, cs + 1) + crow)), y);
    }
}

template <bool four20>
void store_p216(const int16_t* blocks, const tqc_store_target& t) {
    for (int r = 0; r < t.lines; ++r) {
        const int top = r < 8 ? slot_y0 : slot_y2, row = 8 * (r & 7);
        uint8_t* luma = t.plane0 + r * t.stride0;
        // Moves an 11-bit sample to the top of the 16-bit word: 2047 becomes 65504. Higher bits
        // would be shifted out.
        store(luma, _mm_slli_epi16(load16(tqc_samples16(blocks, top) + row), 5));
        store(luma + 16, _mm_slli_epi16(load16(tqc_samples16(blocks, top + 1) + row), 5));
        if (!t.plane1) continue;
        const int cs = four20 ? slot_cb0 : (r < 8 ? slot_cb0 : slot_cb1);
        const int crow = 8 * (four20 ? r >> 1 : r & 7);
        const __m128i cb = _mm_slli_epi16(load16(tqc_samples16(blocks, cs) + crow), 5);
        const __m128i cr = _mm_slli_epi16(load16(tqc_samples16(blocks, cs + 1) + crow), 5);
        uint8_t* chroma = t.plane1 + r * t.stride1;
        store(chroma, _mm_unpacklo_epi16(cb, cr));
        store(chroma + 16, _mm_unpackhi_epi16(cb, cr));
    }
}

}  // namespace

void tqc_store_uyvy_420_sse41(const int16_t* b, const tqc_store_target& t) {
    // The vector path writes 32 bytes a line regardless of width, so a narrower block would
    // overrun its target.
    if (t.width != 16) return tqc_store_uyvy_420_portable(b, t);
    if (streamed(t.plane0, t.stride0)) {
        if (t.lines == 16) store_uyvy<true, true, 16>(b, t); else store_uyvy<true, true>(b, t);
    } else {
        if (t.lines == 16) store_uyvy<true, false, 16>(b, t); else store_uyvy<true, false>(b, t);
    }
}
void tqc_store_uyvy_422_sse41(const int16_t* b, const tqc_store_target& t) {
    if (t.width != 16) return tqc_store_uyvy_422_portable(b, t);
    if (streamed(t.plane0, t.stride0)) {
        if (t.lines == 16) store_uyvy<false, true, 16>(b, t); else store_uyvy<false, true>(b, t);
    } else {
        if (t.lines == 16) store_uyvy<false, false, 16>(b, t); else store_uyvy<false, false>(b, t);
    }
}
void tqc_store_p216_420_sse41(const int16_t* b, const tqc_store_target& t) {
    if (t.width == 16) store_p216<true>(b, t); else tqc_store_p216_420_portable(b, t);
}
void tqc_store_p216_422_sse41(const int16_t* b, const tqc_store_target& t) {
    if (t.width == 16) store_p216<false>(b, t); else tqc_store_p216_422_portable(b, t);
}

void tqc_store_fence_sse41() { _mm_sfence(); }

void tqc_store_alpha8_sse41(const int16_t* blocks, const tqc_store_target& t) {
    // Past this point plane2 must be set; it is not tested for null.
    if (t.width != 16) return tqc_store_alpha8_portable(blocks, t);
    for (int r = 0; r < t.lines; ++r) {
        const int top = r < 8 ? slot_a0 : slot_a2, row = 8 * (r & 7);
        store(t.plane2 + r * t.stride2,
              _mm_unpacklo_epi64(load8(tqc_samples8(blocks, top) + row), load8(tqc_samples8(blocks, top + 1) + row)));
    }
}

void tqc_store_alpha16_sse41(const int16_t* blocks, const tqc_store_target& t) {
    if (t.width != 16) return tqc_store_alpha16_portable(blocks, t);
    for (int r = 0; r < t.lines; ++r) {
        const int top = r < 8 ? slot_a0 : slot_a2, row = 8 * (r & 7);
        uint8_t* out = t.plane2 + r * t.stride2;
        store(out, _mm_slli_epi16(load16(tqc_samples16(blocks, top) + row), 5));
        store(out + 16, _mm_slli_epi16(load16(tqc_samples16(blocks, top + 1) + row), 5));
    }
}

}  // namespace vyn::tavicor
