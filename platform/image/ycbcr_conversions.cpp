/*
 * Hands out pointers to four static YCbCr-to-RGB descriptions, one slot per matrix and range. A
 * made slot is returned without locking; an unmade one is filled under a mutex that all slots
 * share. A failure leaves the slot unmade, so a later call retries.
 */
#include "platform/image/ycbcr_conversions.h"

#include <atomic>
#include <mutex>

#include "core/cpu/cpu_features.h"

namespace vyn::image {
namespace {

struct slot {
    std::atomic<bool> made{false};
    ycbcr_to_argb_conversion conversion{};
};

slot slots[2][2];  // [matrix][range]
std::mutex generating;
std::atomic<int> generated{0};
std::atomic<int> failures_to_come{0};

}  // namespace

ycbcr_pixel_range pixel_range_of(ycbcr_range range) {
    if (range == ycbcr_range::full) return {0, 128, 255, 255, 255, 0, 255, 0};
    // The clamp limits stay 0-255, so codes outside 16-235 still reach the matrix.
    return {16, 128, 235, 240, 255, 0, 255, 0};
}

const ycbcr_to_argb_conversion* shared_ycbcr_to_argb_conversion(ycbcr_matrix matrix, ycbcr_range range) {
    const int m = matrix == ycbcr_matrix::bt601 ? 0 : 1, r = range == ycbcr_range::full ? 1 : 0;
    slot& s = slots[m][r];
    if (s.made.load(std::memory_order_acquire)) return &s.conversion;
    std::lock_guard lock(generating);
    if (s.made.load(std::memory_order_relaxed)) return &s.conversion;
    int fail = failures_to_come.load();
    // A failed exchange reloads fail, so the count drops by one per attempt and never below zero.
    while (fail > 0 && !failures_to_come.compare_exchange_weak(fail, fail - 1)) {
    }
    if (fail > 0) return nullptr;
    ycbcr_to_argb_conversion c{};
    if (generate_ycbcr_to_argb_conversion(matrix, pixel_range_of(range), &c, cpu::features()) != image_no_error)
        return nullptr;
    s.conversion = c;
    generated.fetch_add(1);
    // Stored last: a reader that acquires true also sees the finished conversion.
    s.made.store(true, std::memory_order_release);
    return &s.conversion;
}

int shared_ycbcr_conversions_generated() { return generated.load(); }
void fail_next_ycbcr_generations_for_testing(int count) { failures_to_come.store(count); }

}  // namespace vyn::image
