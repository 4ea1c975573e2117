#pragma once
// The decoder's kernel family: one table per set of processor features.
#include <cstdint>

#include "codecs/tavicor/decoder/tqc_idct.h"
#include "codecs/tavicor/decoder/tqc_store.h"

namespace vyn::tavicor {

struct tqc_block_decoder;
struct tqc_slice_state;
// Decodes one macroblock row (tqc_block_decoder.h).
using tqc_row_decode_fn = void (*)(tqc_block_decoder& d, tqc_slice_state& s);

struct tqc_decode_kernels {
    tqc_idct_batch_fn idct_8bit;
    tqc_idct_batch_fn idct_16bit;
    tqc_store_fn uyvy_420, uyvy_422, p216_420, p216_422;
    tqc_store_fn alpha8, alpha16, opaque8, opaque16;
    // Orders the stores that went around the cache before the picture is handed on; may be null.
    void (*finish)();
    tqc_row_decode_fn decode_row;
    tqc_store_fn two_plane_422;
};

// Fills the table for the features in flags (vyn::cpu bits); 0 gives the portable paths.
void tqc_fill_decode_kernels(tqc_decode_kernels& k, uint32_t flags);

// The table for this processor, filled once.
const tqc_decode_kernels& tqc_active_decode_kernels();

}  // namespace vyn::tavicor
