// After the first picture the encoders allocate nothing per picture, workers included.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "codecs/tavicor/encoder/tqc_encoder.h"
#include "codecs/tavicor/engine_b/tqc_encoder_b.h"
#include "core/cpu/cpu_features.h"
#include "core/threads/async_worker.h"
#include "tqc_enc_test_pictures.h"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Counting wrappers around the C allocator (the sanitizer builds have their own and skip the test).
extern "C" {
// The C library's own entry points. The wrappers forward to these names because calling malloc
// from within malloc would recurse.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}
namespace {
// Atomic because worker threads allocate too, and constant-initialised, so it is ready for
// allocations made before main.
std::atomic<long> allocations{0};
}
// Defined in the program itself, this takes the place of the library's malloc for the whole
// process, operator new included where that calls malloc. Relaxed order is enough for a plain
// tally.
extern "C" void* malloc(size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(a, b);
}
// Counts every call, even one that shrinks or keeps a block. Releases are not counted, so an
// allocation paired with a free still shows.
extern "C" void* realloc(void* p, size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
extern "C" void* aligned_alloc(size_t a, size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(a, n);
}
// Failure is reported through the return value, non-zero when no memory was obtained, as callers
// of this function expect.
extern "C" int posix_memalign(void** p, size_t a, size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    *p = __libc_memalign(a, n);
    return *p ? 0 : 12;
}
#endif

namespace {

using rgba = std::array<uint8_t, 4>;

TEST(TqcEncoderAllocation, NothingPerPictureAfterTheFirst) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer builds replace the allocator; counted in the plain build";
#else
    std::mt19937 rng(1);
    test_picture t = make_uyvy(1920, 1088, [&](uint32_t x, uint32_t y) { return rgba{uint8_t((x ^ y) + rng() % 4), 120, 130, 0}; });
    // Declared outside the loops so the workers outlive each encoder that borrows them.
    std::vector<async_worker_ptr> owned;
    async_worker* workers[4];
    for (auto& w : workers) owned.emplace_back(async_worker::create(false, "tqcc")), w = owned.back().get();
    std::vector<uint8_t> out((1920 + 16) * (1088 + 16) * 4);
    // The vectors above have already allocated. A count of zero would mean the wrappers are not
    // linked in, and the later equality would then pass without proving anything.
    ASSERT_GT(allocations.load(), 0) << "the counting allocator is not in use";
    for (bool new_framing : {true, false})
        for (bool threaded : {false, true}) {
            SCOPED_TRACE(testing::Message() << new_framing << threaded);
            std::unique_ptr<tqc_encoder, void (*)(tqc_encoder*)> e(tqc_encoder_create(), tqc_encoder_free);
            // The flags word carries the processor features in its low 32 bits and the worker
            // count, 4 or 0, in the high 32.
            ASSERT_TRUE(tqc_encoder_init(e.get(), 1920, 1088, 98, new_framing, new_framing, 0, 2,
                                         vyn::cpu::features() | (uint64_t(threaded ? 4 : 0) << 32), threaded ? workers : nullptr));
            tqc_encoder_set_max_size(e.get(), 500000);
            tqc_encoder_set_target_size(e.get(), 400000);
            // The first picture may still allocate, so the count is taken only after it.
            ASSERT_GT(tqc_encode_progressive(e.get(), &t.pic, out.data(), out.size()), 0u);
            const long before = allocations.load();
            for (int i = 0; i < 3; ++i) ASSERT_GT(tqc_encode_progressive(e.get(), &t.pic, out.data(), out.size()), 0u);
            EXPECT_EQ(allocations.load(), before);
        }
    tqc_encoder_b b{};
    ASSERT_TRUE(tqc_encoder_b_create(&b, 2, 3840, 2160, 98, 0, 0, 1, 0));
    // Built before the count is read, like out_b, so that only the second encode lies between the
    // two readings.
    test_picture big = make_uyvy(3840, 2160, [&](uint32_t x, uint32_t y) { return rgba{uint8_t(x + y), 120, 130, 0}; });
    std::vector<uint8_t> out_b((3840 + 16) * (2160 + 16) * 4);
    ASSERT_GT(tqc_encoder_b_encode_frame(&b, out_b.data(), out_b.size(), big.pic.plane[0], nullptr, big.pic.stride[0]), 0u);
    const long before = allocations.load();
    ASSERT_GT(tqc_encoder_b_encode_frame(&b, out_b.data(), out_b.size(), big.pic.plane[0], nullptr, big.pic.stride[0]), 0u);
    EXPECT_EQ(allocations.load(), before);
    tqc_encoder_b_free(&b);
#endif
}

}  // namespace
