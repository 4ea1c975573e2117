/*
 * Holds the DC size lookup, computed at compile time, and binds a block decoder to the routines
 * that suit a slice's digit and depth. Selection has to succeed before a row is decoded, because
 * the row entry point just calls the pointer stored by it. The portable row decoder here is the
 * fallback when the kernel table names none.
 */
#include "codecs/tavicor/decoder/tqc_block_decoder.h"

#include <cstring>

#include "codecs/tavicor/common/tqc_bitstream.h"
#include "codecs/tavicor/common/tqc_code_tables.h"
#include "codecs/tavicor/decoder/tqc_block_decoder_body.h"

namespace vyn::tavicor {
namespace {

// Every window whose low bits equal a code gets that code's entry, whatever follows: length 3 with
// size 5 stores 83. A window without a match stays 0, which read_dc takes as no bits used and no
// change.
constexpr void fill_dc_sizes(uint8_t* table, const tqc_codeword* codes) {
    for (uint32_t w = 0; w < 1024; ++w) {
        table[w] = 0;
        for (uint32_t size = 0; size < 12; ++size) {
            const uint32_t bits = tqc_reverse_bits(codes[size].bits, codes[size].length);
            if ((w & ((1u << codes[size].length) - 1)) == bits) {
                table[w] = static_cast<uint8_t>(codes[size].length | (size << 4));
                break;
            }
        }
    }
}

constexpr tqc_dc_size_tables make_dc_sizes() {
    tqc_dc_size_tables t{};
    fill_dc_sizes(t.luma, tqc_dc_luma_size_codes);
    fill_dc_sizes(t.chroma, tqc_dc_chroma_size_codes);
    return t;
}

inline bool has_alpha(uint32_t digit) { return digit == 7 || digit == 9; }

}  // namespace

constinit const tqc_dc_size_tables tqc_dc_sizes = make_dc_sizes();

bool tqc_output_supported(uint32_t digit, uint32_t depth) {
    switch (digit) {
    case 0: return depth == 0 || depth == 16;
    case 2: case 4: case 7: case 9: return depth == 0 || depth == 8 || depth == 16;
    default: return false;
    }
}

bool tqc_select_output_routines(tqc_block_decoder& d, const tqc_slice_state& s, const tqc_decode_kernels& k) {
    // Refusing before the first write leaves d as it was.
    if (s.must_be_zero != 0 || !tqc_output_supported(s.digit, s.depth)) return false;
    const bool deep = s.depth == 16;
    d.kernels = &k;
    d.ac = &tqc_ac_reader_tables();
    d.coded_count = 0;
    d.decode_row = k.decode_row ? k.decode_row : tqc_decode_macroblock_row_portable;
    // The scan-order decoder stores levels only and clears its blocks after use, so the first
    // macroblock needs them zeroed here.
    std::memset(d.scan, 0, sizeof d.scan);
    d.idct = deep ? k.idct_16bit : k.idct_8bit;
    d.fill_dc = deep ? tqc_fill_dc_16bit : tqc_fill_dc_8bit;
    switch (s.digit) {
    case 0: d.store_colour = deep ? k.p216_420 : k.uyvy_420; break;
    case 2: case 4: case 7: case 9:
        d.store_colour = deep ? k.p216_422 : s.depth == 8 ? k.two_plane_422 : k.uyvy_422;
        break;
    default: return false;
    }
    d.alpha_coded = has_alpha(s.digit);
    d.store_alpha = d.alpha_coded ? (deep ? k.alpha16 : k.alpha8) : (deep ? k.opaque16 : k.opaque8);
    return true;
}

void tqc_decode_macroblock_row(tqc_block_decoder& d, tqc_slice_state& s) { d.decode_row(d, s); }

void tqc_decode_macroblock_row_portable(tqc_block_decoder& d, tqc_slice_state& s) {
    decode_macroblock_row<raster_coding>(d, s);
}

}  // namespace vyn::tavicor
