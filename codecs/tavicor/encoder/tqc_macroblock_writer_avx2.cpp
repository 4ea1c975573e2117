// The macroblock writers built with BMI1/BMI2 and LZCNT (shifts and bit scans without flags).
#include "codecs/tavicor/encoder/tqc_macroblock_writer_body.h"

void tqc_emit_macroblock_a_avx2(tqc_macroblock_state* s, const tqc_vlc_tables* t, uint32_t mode, tqc_bit_writer* w) {
    tqc_writer_detail::write_plain(s, t, mode, w);
}

void tqc_write_macroblock_skip_avx2(tqc_macroblock_state* s, const tqc_vlc_tables* t, uint32_t mode, tqc_bit_writer* w) {
    tqc_writer_detail::write_skip(s, t, mode, w);
}
