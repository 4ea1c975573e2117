#pragma once
// The output side of the macroblock-row decoder: the coded blocks of a
// macroblock through the transform, then the whole macroblock into the planes.
// Included by the row decoder's body, so internal linkage like it: each build
// keeps its own copy, built with its own flags.
#include "codecs/tavicor/decoder/tqc_block_decoder.h"

namespace vyn::tavicor {
namespace {

// Coding::finish readies the coded blocks (raster order, complete row masks).
template <class Coding>
void store_macroblock(tqc_block_decoder& d, tqc_slice_state& s) {
    if (d.coded_count) {
        Coding::finish(d);
        d.idct(d.coded_count, d.coded, d.masks, s.weights);
        d.coded_count = 0;
    }
    const int width = s.remaining_width < 16 ? s.remaining_width : 16;
    const tqc_store_target t{s.plane[0], s.plane[1], s.plane[2], s.stride[0], s.stride[1], s.stride[2], s.lines, width};
    d.store_colour(s.blocks, t);
    if (s.plane[2]) d.store_alpha(s.blocks, t);
    // A macroblock is 32 bytes of UYVY or of each P216 plane, 16 of each 8-bit plane.
    const int colour_step = s.depth == 8 ? 16 : 32;
    s.plane[0] += colour_step;
    if (s.plane[1]) s.plane[1] += colour_step;
    if (s.plane[2]) s.plane[2] += s.depth == 16 ? 32 : 16;
    s.remaining_width = static_cast<uint16_t>(s.remaining_width - width);
}

}  // namespace
}  // namespace vyn::tavicor
