/*
 * Gives the SSE4.1 table, built from the 16-byte ssse3_repack_rows.
 */
#include "convert/repack_rows_ssse3.h"

namespace vyn::convert {

repack_kernels repack_kernels_sse41() { return repack::table<ssse3_repack_rows>(); }

}  // namespace vyn::convert
