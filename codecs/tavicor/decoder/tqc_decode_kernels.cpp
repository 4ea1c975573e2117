/*
 * Builds a table of function pointers in layers: the portable versions come first, then each
 * instruction set named in the flags overwrites the entries it has its own version of. A later
 * block therefore wins, and an entry it leaves alone keeps what an earlier one gave it. The table
 * for the running processor is built once and then shared by reference.
 */
#include "codecs/tavicor/decoder/tqc_decode_kernels.h"

#include "codecs/tavicor/decoder/tqc_block_decoder.h"
#include "core/cpu/cpu_features.h"

namespace vyn::tavicor {

void tqc_fill_decode_kernels(tqc_decode_kernels& k, uint32_t flags) {
    // Positional, so the order must follow the fields of tqc_decode_kernels. The null is finish.
    k = {tqc_idct_blocks_8bit_portable, tqc_idct_blocks_16bit_portable,
         tqc_store_uyvy_420_portable,   tqc_store_uyvy_422_portable,
         tqc_store_p216_420_portable,   tqc_store_p216_422_portable,
         tqc_store_alpha8_portable,     tqc_store_alpha16_portable,
         tqc_store_opaque8_portable,    tqc_store_opaque16_portable,
         nullptr,
         tqc_decode_macroblock_row_portable,
         tqc_store_two_plane_422_portable};
#if defined(__x86_64__) || defined(__i386__)
    if (flags & cpu::sse41) {
        k.idct_8bit = tqc_idct_blocks_8bit_sse41;
        k.idct_16bit = tqc_idct_blocks_16bit_sse41;
        k.uyvy_420 = tqc_store_uyvy_420_sse41;
        k.uyvy_422 = tqc_store_uyvy_422_sse41;
        k.p216_420 = tqc_store_p216_420_sse41;
        k.p216_422 = tqc_store_p216_422_sse41;
        k.alpha8 = tqc_store_alpha8_sse41;
        k.alpha16 = tqc_store_alpha16_sse41;
        // The later blocks leave finish alone, so this is the only place a table gets its fence.
        k.finish = tqc_store_fence_sse41;
        k.two_plane_422 = tqc_store_two_plane_422_sse41;
    }
    if (flags & cpu::avx2) {
        k.idct_8bit = tqc_idct_blocks_8bit_avx2;
        k.idct_16bit = tqc_idct_blocks_16bit_avx2;
        k.uyvy_420 = tqc_store_uyvy_420_avx2;
        k.uyvy_422 = tqc_store_uyvy_422_avx2;
        k.p216_420 = tqc_store_p216_420_avx2;
        k.p216_422 = tqc_store_p216_422_avx2;
        k.alpha8 = tqc_store_alpha8_avx2;
        k.alpha16 = tqc_store_alpha16_avx2;
    }
    // Replaces just the two transforms; the stores stay as the blocks above left them.
    if (flags & cpu::avx512) {
        k.idct_8bit = tqc_idct_blocks_8bit_avx512;
        k.idct_16bit = tqc_idct_blocks_16bit_avx512;
    }
#endif
#if defined(__x86_64__)
    // 32-bit x86 builds keep the portable row decoder. With both flags set the second assignment
    // wins.
    if (flags & cpu::avx2) k.decode_row = tqc_decode_macroblock_row_avx2;
    if (flags & cpu::avx512) k.decode_row = tqc_decode_macroblock_row_avx512;
#endif
}

const tqc_decode_kernels& tqc_active_decode_kernels() {
    // A local static: the first caller fills it while concurrent callers wait.
    static const tqc_decode_kernels table = [] {
        tqc_decode_kernels k;
        tqc_fill_decode_kernels(k, cpu::features());
        return k;
    }();
    return table;
}

}  // namespace vyn::tavicor
