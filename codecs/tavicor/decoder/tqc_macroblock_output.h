#pragma once
// Whole-macroblock output in one pass: the transform of the coded blocks, the
// fill of the others and the store into the planes, the samples going from the
// transform's registers straight to the output rows.
#include <cstdint>

#include "codecs/tavicor/decoder/tqc_store.h"

namespace vyn::tavicor {

// blocks: the macroblock's slot storages. The coded ones are listed as the batch
// transform takes them (storages, row masks); every other colour slot holds a
// filled block. t covers a whole 16x16 macroblock. The storages are only read.
using tqc_macroblock_output_fn = void (*)(int count, int16_t* const* coded, const uint32_t* masks, const int16_t* blocks,
                                          const uint16_t* weights, const tqc_store_target& t);

#if defined(__x86_64__) || defined(__i386__)
// 8-bit 4:2:2 blocks (slots y0..cr1) to UYVY.
void tqc_output_uyvy_422_avx512(int count, int16_t* const* coded, const uint32_t* masks, const int16_t* blocks,
                                const uint16_t* weights, const tqc_store_target& t);
#endif

}  // namespace vyn::tavicor
