#pragma once
// Decodes macroblock rows: DC codes, skip runs, block-kind prefixes, the AC part
// of each block, then the batch transform and the stores of each macroblock.
#include <cstddef>
#include <cstdint>

#include "codecs/tavicor/decoder/tqc_ac_reader.h"
#include "codecs/tavicor/decoder/tqc_cache_reader.h"
#include "codecs/tavicor/decoder/tqc_decode_kernels.h"

namespace vyn::tavicor {

// One per slice group and picture, on the stack of the thread that decodes the group.
struct tqc_slice_state {
    alignas(32) int16_t blocks[slot_count * tqc_block_stride];
    uint16_t weights[64];
    uint8_t* plane[3];  // UYVY or P216 luma, P216 chroma, alpha (each may be null but plane 0)
    ptrdiff_t stride[3];
    uint8_t dc_mode;    // non-zero: short DC
    const uint8_t* base;
    uint32_t size;      // readable bytes from base (the end of the row unit or slice)
    uint32_t bit_position;
    uint16_t dc_predictor[4];  // Y, Cb, Cr, alpha
    uint32_t digit;
    uint32_t must_be_zero;  // set: the stores refuse the slice
    uint8_t depth;      // 0: 8-bit outputs, 16: 16-bit outputs, 8: two 8-bit planes (tqc_output_supported)
    uint16_t remaining_width;
    uint16_t lines;
    uint8_t skip_block;
    bool damaged;       // a code or skip run that no sound stream holds was met
};

// DC size lookup on 10 stream bits: prefix length in the low nibble, size above.
struct tqc_dc_size_tables {
    uint8_t luma[1024];
    uint8_t chroma[1024];
};
extern const tqc_dc_size_tables tqc_dc_sizes;

// Cache-line aligned: the four of a threaded decoder are written by four threads.
struct alignas(64) tqc_block_decoder {
    // The AVX-512 decoder's blocks in scan order, one per coded block of the
    // macroblock: positions 0..63 zero between macroblocks, the rest a sink.
    alignas(64) int16_t scan[slot_count][tqc_ac_scan_stride];
    tqc_cache_reader reader;
    int coded_count = 0;
    int16_t* coded[slot_count];
    uint32_t masks[slot_count];
    tqc_idct_batch_fn idct = nullptr;
    void (*fill_dc)(int16_t* block, int v) = nullptr;
    tqc_store_fn store_colour = nullptr;
    tqc_store_fn store_alpha = nullptr;
    const tqc_ac_tables* ac = nullptr;
    const tqc_ac_lanes* lanes = nullptr;  // the AVX-512 decoder's windows
    const tqc_decode_kernels* kernels = nullptr;
    tqc_row_decode_fn decode_row = nullptr;
    bool alpha_coded = false;
};

// Whether the stores can write a stream of this digit at this output depth:
// UYVY (0) and P216 (16) from every digit, the two-plane output (8) from all
// but 4:2:0, whose chroma lines it would have to halve again.
bool tqc_output_supported(uint32_t digit, uint32_t depth);

// Picks the transform, fill and stores for the slice state's depth and digit;
// false for a combination tqc_output_supported refuses or a set must-be-zero
// word. The 4:4:4 digits take the 4:2:2 stores (they write the left chroma column).
bool tqc_select_output_routines(tqc_block_decoder& d, const tqc_slice_state& s,
                                const tqc_decode_kernels& kernels);

// Decodes one macroblock row from the slice state's bit position; its plane
// pointers move right as macroblocks are stored. Writes the bit position back.
// Takes the row decoder of the kernel table given to tqc_select_output_routines.
void tqc_decode_macroblock_row(tqc_block_decoder& d, tqc_slice_state& s);

// The row decoders of the kernel table: the same samples from either.
void tqc_decode_macroblock_row_portable(tqc_block_decoder& d, tqc_slice_state& s);
#if defined(__x86_64__)
void tqc_decode_macroblock_row_avx2(tqc_block_decoder& d, tqc_slice_state& s);
void tqc_decode_macroblock_row_avx512(tqc_block_decoder& d, tqc_slice_state& s);
#endif

}  // namespace vyn::tavicor
