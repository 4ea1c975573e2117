/*
 * Copies a decoded macroblock from its block slots to the output planes in plain C++, for any size
 * up to 16x16. Each line picks the slots and the row inside them, then interleaves or copies the
 * samples within t.width and t.lines. The colour templates differ by chroma layout only in which
 * chroma row a line reads. The opaque fills read no blocks at all.
 */
#include "codecs/tavicor/decoder/tqc_store.h"

#include <cstring>

namespace vyn::tavicor {
namespace {

// Luma slot and row of output line r for the left (0) or right (1) half.
inline int luma_slot(int r, int half) { return (r < 8 ? slot_y0 : slot_y2) + half; }
inline int chroma_slot_422(int r) { return r < 8 ? slot_cb0 : slot_cb1; }

template <bool four20>
void store_uyvy(const int16_t* blocks, const tqc_store_target& t) {
    // Rounded up, so an odd width writes one pixel more than it has: width 5 gives 3 pairs, or 12
    // bytes, and the output row must have room for them.
    const int pairs = (t.width + 1) / 2;
    for (int r = 0; r < t.lines; ++r) {
        const uint8_t* yl = tqc_samples8(blocks, luma_slot(r, 0)) + 8 * (r & 7);
        const uint8_t* yr = tqc_samples8(blocks, luma_slot(r, 1)) + 8 * (r & 7);
        const int cs = four20 ? slot_cb0 : chroma_slot_422(r);
        const int crow = four20 ? r >> 1 : r & 7;
        const uint8_t* cb = tqc_samples8(blocks, cs) + 8 * crow;
        const uint8_t* cr = tqc_samples8(blocks, cs + 1) + 8 * crow;
        uint8_t* out = t.plane0 + r * t.stride0;
        for (int k = 0; k < pairs; ++k) {
            const uint8_t* y = k < 4 ? yl + 2 * k : yr + 2 * (k - 4);
            out[4 * k] = cb[k];
            out[4 * k + 1] = y[0];
            out[4 * k + 2] = cr[k];
            out[4 * k + 3] = y[1];
        }
    }
}

// memcpy allows any alignment of the output and writes the value in the machine's byte order.
inline void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

template <bool four20>
void store_p216(const int16_t* blocks, const tqc_store_target& t) {
    const int pairs = (t.width + 1) / 2;
    for (int r = 0; r < t.lines; ++r) {
        const uint16_t* yl = tqc_samples16(blocks, luma_slot(r, 0)) + 8 * (r & 7);
        const uint16_t* yr = tqc_samples16(blocks, luma_slot(r, 1)) + 8 * (r & 7);
        const int cs = four20 ? slot_cb0 : chroma_slot_422(r);
        const int crow = four20 ? r >> 1 : r & 7;
        const uint16_t* cb = tqc_samples16(blocks, cs) + 8 * crow;
        const uint16_t* cr = tqc_samples16(blocks, cs + 1) + 8 * crow;
        uint8_t* luma = t.plane0 + r * t.stride0;
        // The shift moves 11-bit samples to the top of 16 bits, so 2047 becomes 65504. Unlike
        // chroma, luma stops at exactly t.width samples.
        for (int x = 0; x < t.width; ++x) put16(luma + 2 * x, static_cast<uint16_t>((x < 8 ? yl[x] : yr[x - 8]) << 5));
        // Without a chroma plane only luma is written.
        if (!t.plane1) continue;
        uint8_t* chroma = t.plane1 + r * t.stride1;
        for (int k = 0; k < pairs; ++k) {
            put16(chroma + 4 * k, static_cast<uint16_t>(cb[k] << 5));
            put16(chroma + 4 * k + 2, static_cast<uint16_t>(cr[k] << 5));
        }
    }
}

}  // namespace

void tqc_store_uyvy_420_portable(const int16_t* b, const tqc_store_target& t) { store_uyvy<true>(b, t); }
void tqc_store_uyvy_422_portable(const int16_t* b, const tqc_store_target& t) { store_uyvy<false>(b, t); }
void tqc_store_p216_420_portable(const int16_t* b, const tqc_store_target& t) { store_p216<true>(b, t); }
void tqc_store_p216_422_portable(const int16_t* b, const tqc_store_target& t) { store_p216<false>(b, t); }

void tqc_store_alpha8_portable(const int16_t* blocks, const tqc_store_target& t) {
    for (int r = 0; r < t.lines; ++r) {
        const int top = r < 8 ? slot_a0 : slot_a2;
        uint8_t* out = t.plane2 + r * t.stride2;
        for (int x = 0; x < t.width; ++x) out[x] = tqc_samples8(blocks, top + (x >> 3))[8 * (r & 7) + (x & 7)];
    }
}

void tqc_store_alpha16_portable(const int16_t* blocks, const tqc_store_target& t) {
    for (int r = 0; r < t.lines; ++r) {
        const int top = r < 8 ? slot_a0 : slot_a2;
        uint8_t* out = t.plane2 + r * t.stride2;
        for (int x = 0; x < t.width; ++x)
            put16(out + 2 * x, static_cast<uint16_t>(tqc_samples16(blocks, top + (x >> 3))[8 * (r & 7) + (x & 7)] << 5));
    }
}

namespace {

// Whole macroblocks: a fixed-size fill compiles to plain stores; edge ones take the call.
template <size_t sample_bytes>
void fill_opaque(const tqc_store_target& t) {
    uint8_t* out = t.plane2;
    const ptrdiff_t stride = t.stride2;
    const int lines = t.lines;
    if (t.width == 16 && lines == 16) {
#pragma GCC unroll 16
        for (int r = 0; r < 16; ++r) std::memset(out + r * stride, 255, 16 * sample_bytes);
    } else {
        // All bytes are 255, so a 16-bit sample becomes 65535, above the 65504 that a decoded
        // sample of 2047 reaches.
        for (int r = 0; r < lines; ++r, out += stride) std::memset(out, 255, sample_bytes * static_cast<size_t>(t.width));
    }
}

}  // namespace

void tqc_store_opaque8_portable(const int16_t*, const tqc_store_target& t) { fill_opaque<1>(t); }
void tqc_store_opaque16_portable(const int16_t*, const tqc_store_target& t) { fill_opaque<2>(t); }

}  // namespace vyn::tavicor
