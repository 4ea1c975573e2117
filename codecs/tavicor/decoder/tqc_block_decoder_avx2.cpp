// The macroblock-row decoder built for AVX2 processors: the portable body, its
// levels in raster order, with the wider set's code (variable shifts that
// leave the flags alone, 32-byte block clears).
#include "codecs/tavicor/decoder/tqc_block_decoder_body.h"

namespace vyn::tavicor {

void tqc_decode_macroblock_row_avx2(tqc_block_decoder& d, tqc_slice_state& s) {
    decode_macroblock_row<raster_coding>(d, s);
}

}  // namespace vyn::tavicor
