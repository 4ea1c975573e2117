#pragma once
// Vertical [1 2 1] filter that turns an interleaved frame into a progressive
// one, in place, with one row of extra storage. Every byte becomes
// (above + 2 x itself + below) >> 2 of the unfiltered rows; the first and
// last rows take themselves as the missing neighbour.
#include <cstddef>
#include <cstdint>

namespace vyn::reference::recv {

struct row_filter_kernels {
    // For each byte: t = cur; cur = (prev + 2 t + next) >> 2; prev = t.
    // `next` may be `cur` (the last row).
    void (*row_121)(uint8_t* prev, uint8_t* cur, const uint8_t* next, size_t n);
};

// The kernels for the CPU flags, restricted to `mask`.
row_filter_kernels select_row_filter_kernels(uint32_t mask);
// Filled once from this processor's features.
const row_filter_kernels& row_filter();

void row_121_portable(uint8_t* prev, uint8_t* cur, const uint8_t* next, size_t n);
#if defined(__x86_64__) || defined(_M_X64)
void row_121_sse41(uint8_t* prev, uint8_t* cur, const uint8_t* next, size_t n);
void row_121_avx2(uint8_t* prev, uint8_t* cur, const uint8_t* next, size_t n);
#endif
#if defined(__aarch64__)
void row_121_neon(uint8_t* prev, uint8_t* cur, const uint8_t* next, size_t n);
#endif

// Filters `rows` rows of `bytes_per_row` bytes, `stride` apart.
void filter_rows_121(uint8_t* data, int64_t stride, size_t bytes_per_row, int64_t rows,
                     const row_filter_kernels& kernels = row_filter());
// The same over 16-bit samples (P216 and PA16 planes), `stride` in bytes.
void filter_rows_121_u16(uint8_t* data, int64_t stride, size_t samples_per_row, int64_t rows);

}  // namespace vyn::reference::recv
