// SSE4.1 forward DCT with quantisation, and the zigzag scan.
#include <smmintrin.h>

#include "codecs/tavicor/encoder/tqc_transform.h"
#include "codecs/tavicor/encoder/tqc_transform_vertical_sse.h"


namespace {

// Row pass by halves, as in the paired AVX2 kernel: for row v the vector
// (s0 s1 s2 s3 d3 d2 d1 d0), s_x = t[x] + t[7 - x], d_x = t[x] - t[7 - x] (exact in 16 bits for
// samples of 0..2047), against (C[2k][0..3], C[2k + 1][3..0]).
struct half_coefficients {
    // Indexed [v][k][lane], where k picks output columns 2k and 2k + 1. The alignment is required:
    // the row pass reads these vectors with _mm_load_si128, which faults on an unaligned address.
    alignas(16) int16_t c[8][4][8];
    half_coefficients() {
        const int16_t* coef = tqc_fdct_row_coefficients();
        for (int v = 0; v < 8; ++v)
            for (int k = 0; k < 4; ++k)
                for (int x = 0; x < 4; ++x) {
                    c[v][k][x] = coef[(v * 8 + 2 * k) * 8 + x];
                    // The odd column is stored back to front to meet d3 d2 d1 d0. For v = 0, k =
                    // 0, lanes 4..7 take coef[11], coef[10], coef[9], coef[8]. Keeping x = 0..3
                    // alone relies on even columns being symmetric in x and odd ones
                    // antisymmetric; otherwise the folded sums would be wrong.
                    c[v][k][4 + x] = coef[(v * 8 + 2 * k + 1) * 8 + (3 - x)];
                }
    }
};

}  // namespace

// Works in place: columns of b go into t, then rows of t return to b as quantised values in
// natural order. b and recip may be unaligned; t must not be, as both passes use aligned access on
// it.
void tqc_fdct_quantize_sse41(int16_t* b, const uint16_t* recip) {
    alignas(16) int16_t t[64];
    tqc_transform_detail::vertical_pass(b, t);
    // Built on the first call; C++ guards this initialisation, so several threads may make that
    // call together.
    static const half_coefficients table;
    // Rounding for the final shift by 4. Adding 8 rounds to nearest, while 6 sends a few more
    // values down: (8 + 8) >> 4 = 1 but (8 + 6) >> 4 = 0.
    const __m128i round_plain = _mm_set1_epi32(8), round_dc = _mm_setr_epi32(6, 8, 8, 8);
    const __m128i reverse_words = _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    for (int v = 0; v < 8; ++v) {
        const __m128i row = _mm_load_si128(reinterpret_cast<const __m128i*>(t + 8 * v));
        const __m128i r = _mm_shuffle_epi8(row, reverse_words);
        // Lanes 0..3 come from row + r, lanes 4..7 from r - row. Lane 4 has t[3] in r and t[4] in
        // row, hence d3; swapped operands would negate the odd columns.
        const __m128i e = _mm_blend_epi16(_mm_add_epi16(row, r), _mm_sub_epi16(r, row), 0xF0);
        const __m128i* c = reinterpret_cast<const __m128i*>(table.c[v]);
        // Each madd leaves two partial sums for the even column and two for the odd. hadd joins
        // them, so lo holds columns 0..3 and hi columns 4..7, in order.
        __m128i lo = _mm_hadd_epi32(_mm_madd_epi16(e, _mm_load_si128(c + 0)), _mm_madd_epi16(e, _mm_load_si128(c + 1)));
        __m128i hi = _mm_hadd_epi32(_mm_madd_epi16(e, _mm_load_si128(c + 2)), _mm_madd_epi16(e, _mm_load_si128(c + 3)));
        // Lane 0 is column 0 in lo and column 4 in hi, so the smaller rounding reaches four
        // coefficients: columns 0 and 4 of rows 0 and 4.
        const __m128i round = (v & 3) == 0 ? round_dc : round_plain;
        // Equals (sum + (round << 16)) >> 20, but the rounding is added once the sum fits 16 bits,
        // where it cannot overflow. The results lie within -2048..2048, so the saturating pack
        // below alters nothing.
        lo = _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(lo, 16), round), 4);
        hi = _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(hi, 16), round), 4);
        const __m128i f = _mm_packs_epi32(lo, hi);
        const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(recip + 8 * v));
        // Computes (f * q + 16384) >> 15: f = 100 with q = 3277 gives 10. The instruction reads q
        // as signed, so a reciprocal must stay below 32768.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 8 * v), _mm_mulhrs_epi16(f, q));
    }
}

// Reorders b in place and returns a mask with bit 63 - p set where scan position p is zero.
// Non-zero values at positions 0 and 2 alone give 0x5FFFFFFFFFFFFFFF. The rows are loaded before
// the first store, which would overwrite them.
uint64_t tqc_zigzag_block_sse41(int16_t* b) {
    auto ld = [&](int r) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * r)); };
    const __m128i row0 = ld(0), row1 = ld(1), row2 = ld(2), row3 = ld(3), row4 = ld(4), row5 = ld(5), row6 = ld(6), row7 = ld(7);
    // Output vector k gathers the lanes of scan positions 8k..8k+7 from the rows that hold them.
    const __m128i out0 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(row0, _mm_setr_epi8(0, 1, 2, 3, -128, -128, -128, -128, -128, -128, 4, 5, 6, 7, -128, -128)),
        _mm_shuffle_epi8(row1, _mm_setr_epi8(-128, -128, -128, -128, 0, 1, -128, -128, 2, 3, -128, -128, -128, -128, 4, 5))),
        _mm_shuffle_epi8(row2, _mm_setr_epi8(-128, -128, -128, -128, -128, -128, 0, 1, -128, -128, -128, -128, -128, -128, -128, -128)));
    // A shuffle index of -128 writes a zero byte, so OR can merge the rows. Positions 8..15 take
    // natural indexes 17 24 32 25 18 11 4 5.
    const __m128i out1 = _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(row0, _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 8, 9, 10, 11)),
        _mm_shuffle_epi8(row1, _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 6, 7, -128, -128, -128, -128))),
        _mm_shuffle_epi8(row2, _mm_setr_epi8(2, 3, -128, -128, -128, -128, -128, -128, 4, 5, -128, -128, -128, -128, -128, -128))),
        _mm_shuffle_epi8(row3, _mm_setr_epi8(-128, -128, 0, 1, -128, -128, 2, 3, -128, -128, -128, -128, -128, -128, -128, -128))),
        _mm_shuffle_epi8(row4, _mm_setr_epi8(-128, -128, -128, -128, 0, 1, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128)));
    const __m128i out2 = _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(row1, _mm_setr_epi8(8, 9, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128)),
        _mm_shuffle_epi8(row2, _mm_setr_epi8(-128, -128, 6, 7, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128))),
        _mm_shuffle_epi8(row3, _mm_setr_epi8(-128, -128, -128, -128, 4, 5, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128))),
        _mm_shuffle_epi8(row4, _mm_setr_epi8(-128, -128, -128, -128, -128, -128, 2, 3, -128, -128, -128, -128, -128, -128, 4, 5))),
        _mm_shuffle_epi8(row5, _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, 0, 1, -128, -128, 2, 3, -128, -128))),
        _mm_shuffle_epi8(row6, _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 0, 1, -128, -128, -128, -128)));
    const __m128i out3 = _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(row0, _mm_setr_epi8(-128, -128, -128, -128, -128, -128, 12, 13, 14, 15, -128, -128, -128, -128, -128, -128)),
        _mm_shuffle_epi8(row1, _mm_setr_epi8(-128, -128, -128, -128, 10, 11, -128, -128, -128, -128, 12, 13, -128, -128, -128, -128))),
        _mm_shuffle_epi8(row2, _mm_setr_epi8(-128, -128, 8, 9, -128, -128, -128, -128, -128, -128, -128, -128, 10, 11, -128, -128))),
        _mm_shuffle_epi8(row3, _mm_setr_epi8(6, 7, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 8, 9)));
    // The second half mirrors the first: position 63 - p holds index 63 minus the one at p.
    // Position 32 reads index 35, as position 31 reads 28.
    const __m128i out4 = _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(row4, _mm_setr_epi8(6, 7, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 8, 9)),
        _mm_shuffle_epi8(row5, _mm_setr_epi8(-128, -128, 4, 5, -128, -128, -128, -128, -128, -128, -128, -128, 6, 7, -128, -128))),
        _mm_shuffle_epi8(row6, _mm_setr_epi8(-128, -128, -128, -128, 2, 3, -128, -128, -128, -128, 4, 5, -128, -128, -128, -128))),
        _mm_shuffle_epi8(row7, _mm_setr_epi8(-128, -128, -128, -128, -128, -128, 0, 1, 2, 3, -128, -128, -128, -128, -128, -128)));
    const __m128i out5 = _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(row1, _mm_setr_epi8(-128, -128, -128, -128, 14, 15, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128)),
        _mm_shuffle_epi8(row2, _mm_setr_epi8(-128, -128, 12, 13, -128, -128, 14, 15, -128, -128, -128, -128, -128, -128, -128, -128))),
        _mm_shuffle_epi8(row3, _mm_setr_epi8(10, 11, -128, -128, -128, -128, -128, -128, 12, 13, -128, -128, -128, -128, -128, -128))),
        _mm_shuffle_epi8(row4, _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 10, 11, -128, -128, -128, -128))),
        _mm_shuffle_epi8(row5, _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 8, 9, -128, -128))),
        _mm_shuffle_epi8(row6, _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 6, 7)));
    const __m128i out6 = _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(row3, _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 14, 15, -128, -128, -128, -128)),
        _mm_shuffle_epi8(row4, _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, 12, 13, -128, -128, 14, 15, -128, -128))),
        _mm_shuffle_epi8(row5, _mm_setr_epi8(-128, -128, -128, -128, -128, -128, 10, 11, -128, -128, -128, -128, -128, -128, 12, 13))),
        _mm_shuffle_epi8(row6, _mm_setr_epi8(-128, -128, -128, -128, 8, 9, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128))),
        _mm_shuffle_epi8(row7, _mm_setr_epi8(4, 5, 6, 7, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128)));
    const __m128i out7 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(row5, _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, 14, 15, -128, -128, -128, -128, -128, -128)),
        _mm_shuffle_epi8(row6, _mm_setr_epi8(10, 11, -128, -128, -128, -128, 12, 13, -128, -128, 14, 15, -128, -128, -128, -128))),
        _mm_shuffle_epi8(row7, _mm_setr_epi8(-128, -128, 8, 9, 10, 11, -128, -128, -128, -128, -128, -128, 12, 13, 14, 15)));
    const __m128i out[8] = {out0, out1, out2, out3, out4, out5, out6, out7};
    const __m128i zero = _mm_setzero_si128();
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    uint64_t mask = 0;
    for (int g = 0; g < 4; ++g) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 16 * g), out[2 * g]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 16 * g + 8), out[2 * g + 1]);
        // A zero coefficient compares to 0xFFFF, which is -1 and packs to the byte 0xFF, leaving
        // one byte per coefficient.
        const __m128i z = _mm_packs_epi16(_mm_cmpeq_epi16(out[2 * g], zero), _mm_cmpeq_epi16(out[2 * g + 1], zero));
        // Reversing the bytes puts position 16g at bit 15 of its group; g = 0 then fills bits
        // 63..48. The value must be 64 bits wide before this shift.
        mask |= uint64_t(static_cast<uint32_t>(_mm_movemask_epi8(_mm_shuffle_epi8(z, reverse)))) << (48 - 16 * g);
    }
    return mask;
}
