/*
 * Checks an in-place vertical 1-2-1 filter, for 8-bit and 16-bit samples, against worked numbers
 * and against a plain scalar model. The model reads an untouched copy of the input while the
 * filter overwrites its own buffer, so a row computed from an already filtered neighbour shows up
 * as a mismatch. The byte test runs the same random buffer through each kernel set that the CPU
 * running it offers.
 */
#include "recv/video_stage/row_filter.h"

#include "core/cpu/cpu_features.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace vyn::reference::recv;

namespace {

// Straight from the definition, on a separate copy of the input.
std::vector<uint8_t> reference(const std::vector<uint8_t>& in, int64_t stride, size_t bpr, int64_t rows) {
    std::vector<uint8_t> out = in;
    for (int64_t r = 0; r < rows; ++r)
        for (size_t i = 0; i < bpr; ++i) {
            // An edge row stands in for its missing neighbour, so the weights still sum to 4: the
            // top row of 0, 4, 8 gives (0 + 2 * 0 + 4) >> 2 = 1. The shift rounds down, and each
            // path must round the same way.
            const unsigned a = in[size_t((r > 0 ? r - 1 : r) * stride) + i];
            const unsigned c = in[size_t(r * stride) + i];
            const unsigned b = in[size_t((r + 1 < rows ? r + 1 : r) * stride) + i];
            out[size_t(r * stride) + i] = uint8_t((a + 2 * c + b) >> 2);
        }
    return out;
}

std::vector<row_filter_kernels> every_path() {
    // A mask of 0 asks for no CPU feature, so the list has at least one entry on any machine.
    std::vector<row_filter_kernels> v{select_row_filter_kernels(0)};
    const uint32_t f = vyn::cpu::features();
    // One feature at a time, so a narrower path is also tested on a CPU that has a wider one; AVX2
    // is requested together with SSE4.1.
    for (uint32_t bit : {uint32_t(vyn::cpu::sse41), uint32_t(vyn::cpu::avx2), uint32_t(vyn::cpu::neon)})
        if (f & bit) v.push_back(select_row_filter_kernels(bit | (bit == vyn::cpu::avx2 ? vyn::cpu::sse41 : 0)));
    return v;
}

}  // namespace

TEST(FilterRows121, ThreeRowExample) {
    uint8_t col[3] = {0, 4, 8};
    filter_rows_121(col, 1, 1, 3);
    EXPECT_EQ(col[0], 1);
    EXPECT_EQ(col[1], 4);
    EXPECT_EQ(col[2], 7);
    uint8_t one[2] = {9, 200};
    filter_rows_121(one, 2, 2, 1);  // a single row is unchanged
    EXPECT_EQ(one[0], 9);
    EXPECT_EQ(one[1], 200);
}

// Every path equals the definition for odd widths, misaligned rows, padding
// between rows left alone, and the extreme values.
TEST(FilterRows121, EveryPathMatchesTheDefinition) {
    std::mt19937 rng(7);
    const auto paths = every_path();
    for (size_t bpr : {1u, 15u, 16u, 17u, 31u, 33u, 64u, 95u, 3841u}) {
        for (int64_t rows : {1, 2, 3, 7}) {
            for (size_t offset : {0u, 1u, 3u}) {
                // The 5 extra bytes per row keep their input values in the expected buffer,
                // because the model starts from a copy; comparing whole buffers therefore catches
                // writes past bpr.
                const int64_t stride = int64_t(bpr + 5);
                std::vector<uint8_t> in(offset + size_t(stride * rows));
                for (auto& b : in) b = uint8_t(rng());
                // All 255 gives the largest sum, 4 * 255 = 1020, which must come back as 255 and
                // not wrap in 8 bits.
                if (bpr == 33) std::fill(in.begin(), in.end(), 255);
                std::vector<uint8_t> body(in.begin() + offset, in.end());
                const auto want = reference(body, stride, bpr, rows);
                for (const auto& k : paths) {
                    std::vector<uint8_t> got = in;
                    filter_rows_121(got.data() + offset, stride, bpr, rows, k);
                    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin() + offset))
                        << "bpr " << bpr << " rows " << rows << " offset " << offset;
                }
            }
        }
    }
}

TEST(FilterRows121, SixteenBitSamples) {
    // One column of three rows: 0, 400, 800 -> 100, 400, 700 (a byte-wise
    // filter would mix the low and high bytes).
    uint16_t col[3] = {0, 400, 800};
    filter_rows_121_u16(reinterpret_cast<uint8_t*>(col), 2, 1, 3);
    EXPECT_EQ(col[0], 100);
    EXPECT_EQ(col[1], 400);
    EXPECT_EQ(col[2], 700);
    // The sum 4 * 65535 = 262140 does not fit 16 bits; cut to 65532 it would give 16383 after the
    // shift.
    uint16_t top[2] = {65535, 65535};
    filter_rows_121_u16(reinterpret_cast<uint8_t*>(top), 2, 1, 2);
    EXPECT_EQ(top[0], 65535);
}
