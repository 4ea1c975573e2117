// The macroblock writers built with BMI1/BMI2 and LZCNT (shifts and bit scans without flags),
// their scan masks reversed four at a time.
#include "codecs/tavicor/encoder/tqc_macroblock_writer_body.h"
#include "codecs/tavicor/encoder/tqc_macroblock_writer_scan_avx2.h"

using avx2_walk = tqc_writer_detail::mask_walk<tqc_writer_detail::scan_masks_avx2>;

void tqc_emit_macroblock_a_avx2(tqc_macroblock_state* s, const tqc_vlc_tables* t, uint32_t mode, tqc_bit_writer* w) {
    tqc_writer_detail::write_plain<avx2_walk>(s, t, mode, w);
}

void tqc_write_macroblock_skip_avx2(tqc_macroblock_state* s, const tqc_vlc_tables* t, uint32_t mode, tqc_bit_writer* w) {
    tqc_writer_detail::write_skip<avx2_walk>(s, t, mode, w);
}
