// The macroblock writers with an AVX-512 AC coder. Before any block is put, each block's codes
// are found in registers (positions left-packed, runs and levels from them) and left as a list
// of table indices; the put loop then only looks codes up and joins them, four a put. Finding
// them all first keeps the vector work's latency out of the chain of puts.
#include "platform/compiler/avx512_intrinsics.h"

#include "codecs/tavicor/encoder/tqc_macroblock_writer_body.h"
#include "codecs/tavicor/encoder/tqc_macroblock_writer_scan_avx2.h"

// Everything here stays internal: only the two writers at the end are built for export.
namespace tqc_writer_detail {
namespace {

// Byte lane c: scan position c + 1 (marked by bit c of a scan mask).
alignas(64) constexpr uint8_t scan_positions[64] = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
    23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,
    45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64,
};
// Byte lane i: lane i - 1 (lane 0 comes out zero under its mask).
alignas(64) constexpr uint8_t lane_back[64] = {
    0,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
    21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42,
    43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62,
};

[[gnu::always_inline]] static inline __m512i load64(const uint8_t* p) { return _mm512_load_si512(p); }

// Table indices of codes 16 G .. 16 G + 15 from their levels (words) and runs (bytes), relative
// to the entry of level 0 and run 0.
template <int G>
[[gnu::always_inline]] static inline void code_indices(__m512i levels, __m512i runs, int32_t* out) {
    const __m256i half = (G & 1) ? _mm512_extracti64x4_epi64(levels, 1) : _mm512_castsi512_si256(levels);
    const __m512i level = _mm512_slli_epi32(_mm512_cvtepi16_epi32(half), 6);
    _mm512_store_si512(out + 16 * G, _mm512_add_epi32(level, _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(runs, G))));
}

// Up to 64 indices and the pads the put loop reads past the last code.
struct index_list {
    alignas(64) int32_t index[80];
};

// The indices of the count codes of scan mask m, then zeros (the entry of level 0 and run 0,
// which writes nothing) up to lane count + 2 at least.
[[gnu::always_inline]] static inline void find_codes(const int16_t* block, uint64_t m, uint64_t count, int32_t* index) {
    const uint64_t valid = _bzhi_u64(~uint64_t(0), static_cast<uint32_t>(count));
    // Lane i: the position of code i, and that of code i - 1 (0 before the first).
    const __m512i position = _mm512_maskz_compress_epi8(m, load64(scan_positions));
    const __m512i before = _mm512_maskz_permutexvar_epi8(~uint64_t(1), load64(lane_back), position);
    const __m512i runs = _mm512_maskz_sub_epi8(valid, _mm512_sub_epi8(position, before), _mm512_set1_epi8(1));
    const __m512i low = _mm512_loadu_si512(block), high = _mm512_loadu_si512(block + 32);
    const __m512i levels = _mm512_maskz_permutex2var_epi16(static_cast<__mmask32>(valid), low, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(position)), high);
    code_indices<0>(levels, runs, index);
    code_indices<1>(levels, runs, index);
    _mm_store_si128(reinterpret_cast<__m128i*>(index + 64), _mm_setzero_si128());
    if (count < 32) {
        _mm_store_si128(reinterpret_cast<__m128i*>(index + 32), _mm_setzero_si128());
        return;
    }
    const __m512i more = _mm512_maskz_permutex2var_epi16(static_cast<__mmask32>(valid >> 32), low, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(position, 1)), high);
    code_indices<2>(more, runs, index);
    code_indices<3>(more, runs, index);
}

// As put_ac_codes, from a block's index list: the first code goes with what is pending (n <= 28
// bits), then pairs are joined as join_codes does and two pairs go in one put when they fit.
[[gnu::always_inline]] static inline void put_listed_codes(const uint32_t* ac, const int32_t* index, uint64_t count, tqc_bit_cursor* w, uint64_t value,
                                                           uint64_t n) {
    const uint32_t* entry = ac + tqc_ac_index(0, 0);
    tqc_bit_cursor c = *w;
    const uint32_t e0 = entry[index[0]];
    tqc_bit_cursor_put(&c, value | (uint64_t(e0 >> 8) << n), n + (e0 & 0xFF));
    for (uint64_t k = 0, groups = (count + 2) >> 2; k < groups; ++k) {
        const int32_t* x = index + 4 * k;
        const uint32_t e1 = entry[x[1]], e2 = entry[x[2]], e3 = entry[x[3]], e4 = entry[x[4]];
        const uint64_t v1 = (e1 | (uint64_t(e2 & ~0xFFu) << (e1 & 63))) >> 8, n1 = (e1 + e2) & 0xFF;
        const uint64_t v2 = (e3 | (uint64_t(e4 & ~0xFFu) << (e3 & 63))) >> 8, n2 = (e3 + e4) & 0xFF;
        if (n1 + n2 <= 56) {
            tqc_bit_cursor_put(&c, v1 | (v2 << n1), n1 + n2);
        } else {
            tqc_bit_cursor_put(&c, v1, n1);
            tqc_bit_cursor_put(&c, v2, n2);
        }
    }
    *w = c;
}

// The writer path: every block's index list made in prepare.
struct listed_codes {
    alignas(32) uint64_t scan[16];
    index_list lists[16];

    [[gnu::always_inline]] void prepare(const tqc_macroblock_state* s, const tqc_block_order& order) {
        scan_masks_avx2(s, order, scan);
        for (uint32_t i = 0; i < order.count; ++i) {
            const uint32_t b = order.index[i];
            if (scan[b]) find_codes(s->blocks[b], scan[b], static_cast<uint64_t>(__builtin_popcountll(scan[b])), lists[b].index);
        }
    }
    [[gnu::always_inline]] pending_bits put_ac(const uint32_t* ac, const int16_t*, uint32_t b, tqc_bit_cursor* w, uint64_t value, uint64_t n) const {
        put_listed_codes(ac, lists[b].index, static_cast<uint64_t>(__builtin_popcountll(scan[b])), w, value, n);
        return {end_of_block, end_of_block_bits};
    }
};

}  // namespace
}  // namespace tqc_writer_detail

void tqc_emit_macroblock_a_avx512(tqc_macroblock_state* s, const tqc_vlc_tables* t, uint32_t mode, tqc_bit_writer* w) {
    tqc_writer_detail::write_plain<tqc_writer_detail::listed_codes>(s, t, mode, w);
}

void tqc_write_macroblock_skip_avx512(tqc_macroblock_state* s, const tqc_vlc_tables* t, uint32_t mode, tqc_bit_writer* w) {
    tqc_writer_detail::write_skip<tqc_writer_detail::listed_codes>(s, t, mode, w);
}
