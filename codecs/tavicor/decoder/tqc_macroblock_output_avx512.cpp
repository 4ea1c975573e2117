// GCC 12 flags the undefined upper halves inside its own AVX-512 intrinsics.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "codecs/tavicor/decoder/tqc_idct_avx512_core.h"
#include "codecs/tavicor/decoder/tqc_macroblock_output.h"

namespace vyn::tavicor {
namespace {

// A 4:2:2 macroblock is two groups of four blocks, luma (y0 y1 y2 y3) and chroma
// (cb0 cr0 cb1 cr1), each transformed four lanes at a time. Row pair i of both
// groups, packed to bytes, holds everything lines 2i, 2i + 1, 8 + 2i and 9 + 2i
// need: one byte permute of the two registers gives two UYVY lines.

// Byte of a group's packed row pair that holds (block, row of the pair, column).
constexpr int packed_byte(int block, int row, int column) { return 16 * block + 8 * row + column_position(column); }

struct uyvy_tables {
    // Per half (lines 0-7 / 8-15): output byte -> byte of (luma, 64 + chroma).
    alignas(64) uint8_t pick[2][64];
    // Lane j: byte j of a broadcast dword.
    alignas(64) uint8_t lane_byte[64];
};

constexpr uyvy_tables make_uyvy_tables() {
    uyvy_tables t{};
    for (int half = 0; half < 2; ++half)
        for (int q = 0; q < 64; ++q) {
            const int row = q >> 5, k = (q & 31) >> 2, e = q & 3;
            if (e == 0 || e == 2) {
                t.pick[half][q] = static_cast<uint8_t>(64 + packed_byte(2 * half + e / 2, row, k));
            } else {
                const int x = 2 * k + (e == 3);
                t.pick[half][q] = static_cast<uint8_t>(packed_byte(2 * half + x / 8, row, x & 7));
            }
        }
    for (int q = 0; q < 64; ++q) t.lane_byte[q] = static_cast<uint8_t>(q >> 4);
    return t;
}
constexpr uyvy_tables uyvy = make_uyvy_tables();

// Lane j: the sample of the filled block in slot first + j (its first byte).
VYN_INLINE __m512i fill_lanes(const int16_t* blocks, int first) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(blocks + first * tqc_block_stride);
    constexpr int step = 2 * tqc_block_stride;
    const uint32_t f = b[0] | b[step] << 8 | b[2 * step] << 16 | uint32_t{b[3 * step]} << 24;
    return _mm512_shuffle_epi8(_mm512_set1_epi32(static_cast<int>(f)), load(uyvy.lane_byte));
}

// The group's four row pairs as bytes, lane j block first + j, columns in row-pass
// order. coded: bit per slot; m: row masks by slot (0 for a filled block).
VYN_INLINE void group_rows(const int16_t* blocks, int first, uint32_t coded, const uint32_t* m, const call_constants& c,
                           __m512i (&v)[4]) {
    const uint32_t here = coded >> first & 15;
    const __m512i fill = fill_lanes(blocks, first);
    if (!here) {
        for (int i = 0; i < 4; ++i) v[i] = fill;
        return;
    }
    const int16_t* const p[4] = {blocks + first * tqc_block_stride, blocks + (first + 1) * tqc_block_stride,
                                 blocks + (first + 2) * tqc_block_stride, blocks + (first + 3) * tqc_block_stride};
    __m512i out[8];
    if ((m[first] | m[first + 1] | m[first + 2] | m[first + 3]) & 0xFC)
        full_columns<true>(p, m + first, c, out);
    else
        top_columns<true>(p, m + first, c, out);
    // Two mask bits a lane for the filled blocks.
    const __mmask8 filled = static_cast<__mmask8>(_pdep_u32(~here & 15, 0x55) * 3);
    for (int i = 0; i < 4; ++i) {
        const __m512i bytes = _mm512_packus_epi16(_mm512_srai_epi16(out[2 * i], 6), _mm512_srai_epi16(out[2 * i + 1], 6));
        v[i] = _mm512_mask_blend_epi64(filled, bytes, fill);
    }
}

// Two lines of 32 bytes.
VYN_INLINE void put_lines(uint8_t* p, ptrdiff_t stride, __m512i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_castsi512_si256(v));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + stride), _mm512_extracti64x4_epi64(v, 1));
}
// Rows of wide, 16-byte aligned pictures go around the cache, as in the other stores.
VYN_INLINE void stream_lines(uint8_t* p, ptrdiff_t stride, __m512i v) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(p), _mm512_castsi512_si128(v));
    _mm_stream_si128(reinterpret_cast<__m128i*>(p + 16), _mm512_extracti32x4_epi32(v, 1));
    _mm_stream_si128(reinterpret_cast<__m128i*>(p + stride), _mm512_extracti32x4_epi32(v, 2));
    _mm_stream_si128(reinterpret_cast<__m128i*>(p + stride + 16), _mm512_extracti32x4_epi32(v, 3));
}

template <bool streamed>
VYN_INLINE void store_uyvy(const __m512i (&luma)[4], const __m512i (&chroma)[4], const tqc_store_target& t) {
    const __m512i top = load(uyvy.pick[0]), bottom = load(uyvy.pick[1]);
    uint8_t* const out = t.plane0;
    const ptrdiff_t stride = t.stride0;
    for (int i = 0; i < 4; ++i) {
        const __m512i a = _mm512_permutex2var_epi8(luma[i], top, chroma[i]);
        const __m512i b = _mm512_permutex2var_epi8(luma[i], bottom, chroma[i]);
        if constexpr (streamed) {
            stream_lines(out + 2 * i * stride, stride, a);
            stream_lines(out + (8 + 2 * i) * stride, stride, b);
        } else {
            put_lines(out + 2 * i * stride, stride, a);
            put_lines(out + (8 + 2 * i) * stride, stride, b);
        }
    }
}

}  // namespace

void tqc_output_uyvy_422_avx512(int count, int16_t* const* coded, const uint32_t* masks, const int16_t* blocks,
                                const uint16_t* weights, const tqc_store_target& t) {
    uint32_t m[8] = {};
    uint32_t slots = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t slot = static_cast<uint32_t>(coded[i] - blocks) / tqc_block_stride;
        slots |= 1u << slot;
        m[slot] = masks[i];
    }
    const call_constants c = constants_of(weights);
    __m512i luma[4], chroma[4];
    group_rows(blocks, slot_y0, slots, m, c, luma);
    group_rows(blocks, slot_cb0, slots, m, c, chroma);
    const uintptr_t bits = reinterpret_cast<uintptr_t>(t.plane0) | static_cast<uintptr_t>(t.stride0);
    if (t.stride0 >= 3840 && (bits & 15) == 0)
        store_uyvy<true>(luma, chroma, t);
    else
        store_uyvy<false>(luma, chroma, t);
}

}  // namespace vyn::tavicor
