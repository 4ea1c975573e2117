/*
 * Smooths a picture vertically in place, walking the rows from top to bottom while a per-thread
 * buffer holds the unfiltered copy of the row above. The 8-bit walk hands each row to a kernel
 * picked from the CPU features; the 16-bit walk does its arithmetic inline. Both rely on the same
 * handover: a row is overwritten with its result while its old samples move into the buffer for
 * the row below.
 */
#include "recv/video_stage/row_filter.h"

#include "core/cpu/cpu_features.h"

#include <cstring>
#include <vector>

namespace vyn::reference::recv {

void row_121_portable(uint8_t* prev, uint8_t* cur, const uint8_t* next, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // All three inputs are read before either store, because next may be the same row as cur.
        // With p = 10, c = 20, b = 31 the sum is 81 and the result 20, rounded down.
        const unsigned p = prev[i], c = cur[i], b = next[i];
        cur[i] = uint8_t((p + 2 * c + b) >> 2);
        prev[i] = uint8_t(c);
    }
}

row_filter_kernels select_row_filter_kernels(uint32_t mask) {
    const uint32_t f = vyn::cpu::features() & mask;
    row_filter_kernels k{&row_121_portable};
#if defined(__x86_64__) || defined(_M_X64)
    // AVX2 wins when both bits survive the mask; a mask of 0 leaves the portable kernel.
    if (f & vyn::cpu::avx2) k.row_121 = &row_121_avx2;
    else if (f & vyn::cpu::sse41) k.row_121 = &row_121_sse41;
#endif
#if defined(__aarch64__)
    if (f & vyn::cpu::neon) k.row_121 = &row_121_neon;
#endif
    (void)f;
    return k;
}

const row_filter_kernels& row_filter() {
    static const row_filter_kernels k = select_row_filter_kernels(~0u);
    return k;
}

namespace {

// The row above, kept per thread so that filtering a frame allocates only when
// rows grow wider than any filtered before.
std::vector<uint8_t>& row_scratch(const uint8_t* first_row, size_t bytes) {
    thread_local std::vector<uint8_t> row;
    // Refilled on each call, so the reference is good only until the next call on the same thread.
    row.assign(first_row, first_row + bytes);
    return row;
}

}  // namespace

void filter_rows_121(uint8_t* data, int64_t stride, size_t bytes_per_row, int64_t rows,
                     const row_filter_kernels& kernels) {
    if (data == nullptr || rows <= 0 || bytes_per_row == 0) return;
    std::vector<uint8_t>& prev = row_scratch(data, bytes_per_row);  // the first row is its own "above"
    for (int64_t r = 0; r < rows; ++r) {
        uint8_t* cur = data + r * stride;
        // Going downwards, the row below is still unfiltered when it is read here.
        const uint8_t* next = r + 1 < rows ? cur + stride : cur;
        kernels.row_121(prev.data(), cur, next, bytes_per_row);
    }
}

void filter_rows_121_u16(uint8_t* data, int64_t stride, size_t samples_per_row, int64_t rows) {
    if (data == nullptr || rows <= 0 || samples_per_row == 0) return;
    const size_t bytes = samples_per_row * 2;
    std::vector<uint8_t>& prev = row_scratch(data, bytes);
    for (int64_t r = 0; r < rows; ++r) {
        uint8_t* cur = data + r * stride;
        const uint8_t* next = r + 1 < rows ? cur + stride : cur;
        for (size_t i = 0; i < bytes; i += 2) {
            uint16_t p, c, b;
            std::memcpy(&p, prev.data() + i, 2);
            std::memcpy(&c, cur + i, 2);
            std::memcpy(&b, next + i, 2);
            // Summed in 32 bits, since four times 65535 does not fit in 16.
            const uint16_t v = uint16_t((uint32_t(p) + 2 * uint32_t(c) + uint32_t(b)) >> 2);
            std::memcpy(cur + i, &v, 2);
            std::memcpy(prev.data() + i, &c, 2);
        }
    }
}

}  // namespace vyn::reference::recv
