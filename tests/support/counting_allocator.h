/*
 * Replaces a program's allocation operators with ones that pass through counted_alloc, which
 * counts only while some counting_scope is alive. A scope raises a shared depth and notes the
 * running total, and allocations() subtracts that note from the current total. The total is never
 * reset, so nested scopes don't disturb each other and an outer scope's number includes what
 * happened inside an inner one. Without the macro the scopes still work but report zero, which is
 * why a test can ask counting_installed() first.
 */
#pragma once
// Counts calls of the global operator new, on every thread, while a
// counting_scope is alive. Opt-in: a test program that wants it expands
// VYN_COUNTING_OPERATOR_NEW() once at namespace scope, which replaces the
// global operator new and delete of that program only.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

// The replacement pairs malloc with free on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace vyn::test {

// Number of allocations counted since the innermost counting_scope began.
class counting_scope {
public:
    counting_scope();
    ~counting_scope();
    counting_scope(const counting_scope&) = delete;
    counting_scope& operator=(const counting_scope&) = delete;
    long allocations() const;

private:
    // The total when this scope began: if it was 40 and is now 43, allocations() gives 3.
    long start_;
};

// True when this program expanded VYN_COUNTING_OPERATOR_NEW().
bool counting_installed();

namespace detail {
// A depth and not a flag, so the end of an inner scope leaves counting on for the outer one.
extern std::atomic<int> counting_depth;
extern std::atomic<long> counted;
// Starts false by constant initialization, so the macro's own initializer can set it at startup
// without being overwritten later.
extern bool installed;
// Returns null on failure; the throwing operators turn that into bad_alloc, the nothrow ones hand
// it on. The count goes up before the memory is requested, so a failed attempt counts too.
inline void* counted_alloc(std::size_t n, std::size_t align) {
    if (counting_depth.load(std::memory_order_relaxed) > 0) counted.fetch_add(1);
    // malloc(0) may return null, which the callers would take for a failure.
    if (n == 0) n = 1;
    // aligned_alloc gets a size rounded up to a multiple of the alignment: 100 bytes at 64 become
    // 163 / 64 * 64 = 128. The plain operators pass 0 as alignment, which takes the malloc branch
    // and never reaches the division.
    void* p = align <= alignof(std::max_align_t)
                  ? std::malloc(n)
                  : std::aligned_alloc(align, (n + align - 1) / align * align);
    return p;
}
}  // namespace detail

}  // namespace vyn::test

// These are ordinary, non-inline definitions, so a second expansion in the same program breaks the
// link. The throwing array forms forward to the single-object forms, which keeps each request
// counted once.
#define VYN_COUNTING_OPERATOR_NEW()                                                           \
    namespace {                                                                               \
    const bool vyn_counting_flag = (::vyn::test::detail::installed = true);                   \
    }                                                                                         \
    void* operator new(std::size_t n) {                                                       \
        void* p = ::vyn::test::detail::counted_alloc(n, 0);                                   \
        if (!p) throw std::bad_alloc();                                                       \
        return p;                                                                             \
    }                                                                                         \
    void* operator new[](std::size_t n) { return ::operator new(n); }                         \
    void* operator new(std::size_t n, const std::nothrow_t&) noexcept {                       \
        return ::vyn::test::detail::counted_alloc(n, 0);                                      \
    }                                                                                         \
    void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {                     \
        return ::vyn::test::detail::counted_alloc(n, 0);                                      \
    }                                                                                         \
    void* operator new(std::size_t n, std::align_val_t a) {                                   \
        void* p = ::vyn::test::detail::counted_alloc(n, static_cast<std::size_t>(a));         \
        if (!p) throw std::bad_alloc();                                                       \
        return p;                                                                             \
    }                                                                                         \
    void* operator new[](std::size_t n, std::align_val_t a) { return ::operator new(n, a); }  \
    void operator delete(void* p) noexcept { std::free(p); }                                  \
    void operator delete[](void* p) noexcept { std::free(p); }                                \
    void operator delete(void* p, std::size_t) noexcept { std::free(p); }                     \
    void operator delete[](void* p, std::size_t) noexcept { std::free(p); }                   \
    void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }                \
    void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }              \
    void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }   \
    void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
