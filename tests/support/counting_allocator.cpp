/*
 * Holds one process-wide depth and total for all threads; a scope raises the depth while it lives
 * and reports how far the total moved since its start.
 */
#include "counting_allocator.h"

namespace vyn::test {

namespace detail {
std::atomic<int> counting_depth{0};
std::atomic<long> counted{0};
bool installed = false;
}  // namespace detail

counting_scope::counting_scope() : start_(detail::counted.load()) {
    detail::counting_depth.fetch_add(1);
}

counting_scope::~counting_scope() { detail::counting_depth.fetch_sub(1); }

long counting_scope::allocations() const { return detail::counted.load() - start_; }

bool counting_installed() { return detail::installed; }

}  // namespace vyn::test
