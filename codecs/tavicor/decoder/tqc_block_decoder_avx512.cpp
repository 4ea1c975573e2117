// The macroblock-row decoder built for AVX-512 processors. Its AC reader writes
// each level at its scan position, with no raster-table load and no row bit for
// a pair, a window's levels with one expand and one store; before the
// transform, two word permutes a block put the levels into raster order and a
// test of each row finds the rows that hold a level.
#include <immintrin.h>

#include <cstddef>

#include "codecs/tavicor/decoder/tqc_block_decoder_body.h"

namespace vyn::tavicor {
namespace {

// For each raster place, the scan position it takes its level from.
struct raster_from_scan {
    alignas(64) int16_t index[64];
    constexpr raster_from_scan() : index{} {
        for (int p = 0; p < 64; ++p) index[tqc_zigzag[p]] = static_cast<int16_t>(p);
    }
};
constexpr raster_from_scan order;

static_assert(offsetof(tqc_ac_lanes, level) == 4 && sizeof(tqc_ac_lanes) == 8);

// The scan-order output putting a window's levels with one expand and one
// store of the 32 positions from the cursor (a window's pairs keep within them).
// No mask is needed: every level so far lies before the cursor and the block's
// positions from it are still zero, so the window's zeros change nothing.
// The last window of a group starts at most 64 + 3 * 32 positions in.
static_assert(64 + (tqc_ac_windows_per_refill - 1) * tqc_ac_max_advance + 32 <= tqc_ac_scan_stride);
struct to_scan_in_lanes : tqc_ac_to_scan {
    const tqc_ac_lanes* lanes;

    [[gnu::always_inline]] void window(uint32_t w) {
        const tqc_ac_lanes& e = lanes[w];
        const __mmask32 k = e.lanes;
        // The levels and the advance byte (the entry's second half) widened
        // together: at most three lanes are set.
        int32_t four;
        __builtin_memcpy(&four, reinterpret_cast<const uint8_t*>(&e) + 4, 4);
        const __m512i levels = _mm512_castsi128_si512(_mm_cvtepi8_epi16(_mm_cvtsi32_si128(four)));
        _mm512_storeu_si512(at, _mm512_maskz_expand_epi16(k, levels));
        at += e.advance;
    }
};

struct scan_coding {
    [[gnu::always_inline]] static uint32_t read(tqc_block_decoder& d, int16_t*, int16_t dc, tqc_cache_reader& r) {
        int16_t* scan = d.scan[d.coded_count];
        scan[0] = dc;
        to_scan_in_lanes out{{scan, *d.ac}, d.lanes};
        return tqc_read_ac(*d.ac, out, r);
    }

    // Coded blocks to raster order, their row masks completed; the scan blocks
    // left zero for the next macroblock.
    static void finish(tqc_block_decoder& d) {
        const __m512i low = _mm512_load_si512(order.index), high = _mm512_load_si512(order.index + 32);
        // Row 0 counts its AC levels only, not the DC.
        const __m512i ac = _mm512_set_epi64(-1, -1, -1, -1, -1, -1, -1, ~int64_t{0xFFFF});
        const __m512i zero = _mm512_setzero_si512();
        for (int i = 0; i < d.coded_count; ++i) {
            int16_t* scan = d.scan[i];
            const __m512i s0 = _mm512_load_si512(scan), s1 = _mm512_load_si512(scan + 32);
            const __m512i r0 = _mm512_permutex2var_epi16(s0, low, s1);
            const __m512i r1 = _mm512_permutex2var_epi16(s0, high, s1);
            _mm512_storeu_si512(d.coded[i], r0);
            _mm512_storeu_si512(d.coded[i] + 32, r1);
            // A bit per 64-bit lane, two lanes a row: row r holds bits 2r and 2r + 1.
            const uint32_t lanes = _mm512_test_epi64_mask(r0, ac) | uint32_t{_mm512_test_epi64_mask(r1, r1)} << 8;
            d.masks[i] |= _pext_u32(lanes | lanes >> 1, 0x5555);
            _mm512_store_si512(scan, zero);
            _mm512_store_si512(scan + 32, zero);
        }
    }
};

}  // namespace

void tqc_decode_macroblock_row_avx512(tqc_block_decoder& d, tqc_slice_state& s) {
    d.lanes = tqc_ac_reader_lane_tables().window;
    decode_macroblock_row<scan_coding>(d, s);
}

}  // namespace vyn::tavicor
