#pragma once
// Planes for kernel tests: each plane is its own allocation that ends at the
// last byte of its last row, so a read or write past it is caught under ASan;
// the bytes between rows and before a misaligned start hold a known fill, so a
// stray write shows. A negative stride puts the top row last in memory.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace vyn::convert::test {

struct plane {
    std::vector<uint8_t> mem;
    size_t first = 0;  // offset of the row that lies lowest in memory
    int32_t stride = 0;  // as the kernel gets it
    int32_t rows = 0, row_bytes = 0;

    plane() = default;
    // rows of row_bytes at |stride| = row_bytes + pad, starting misalign bytes
    // into the allocation.
    plane(int32_t bytes, int32_t n, int32_t pad = 0, bool upward = false, int32_t misalign = 0, uint8_t fill = 0xEE)
        : first(size_t(misalign)), rows(n), row_bytes(bytes) {
        const int32_t step = bytes + pad;
        stride = upward ? -step : step;
        const size_t size = first + (n > 0 ? size_t(n - 1) * size_t(step) + size_t(bytes) : 0);
        mem.assign(size > 0 ? size : 1, fill);
    }
    size_t offset(int32_t r) const {
        return first + size_t(stride < 0 ? rows - 1 - r : r) * size_t(std::abs(stride));
    }
    uint8_t* top() { return mem.data() + (rows > 0 ? offset(0) : first); }
    uint8_t& at(int32_t r, int32_t x) { return mem[offset(r) + size_t(x)]; }
    uint8_t at(int32_t r, int32_t x) const { return mem[offset(r) + size_t(x)]; }
    void fill_random(std::mt19937& g) {
        for (auto& b : mem) b = uint8_t(g());
    }
    // Every row's bytes from x on, and everything outside rows, hold fill.
    bool untouched_from(int32_t x, uint8_t fill = 0xEE) const {
        std::vector<bool> in_row(mem.size(), false);
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t i = 0; i < x && i < row_bytes; ++i) in_row[offset(r) + size_t(i)] = true;
        for (size_t i = 0; i < mem.size(); ++i)
            if (!in_row[i] && mem[i] != fill) return false;
        return true;
    }
    bool all(uint8_t fill) const {
        for (auto b : mem)
            if (b != fill) return false;
        return true;
    }
};

}  // namespace vyn::convert::test
