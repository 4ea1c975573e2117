/*
 * Checks the block pool and the allocator on top of it through what callers can observe: payload
 * addresses, block capacities, the queued count and heap allocations. Released blocks wait in a
 * ring, and a later acquire takes one back if its capacity fits the request. Two rules thin the
 * ring out: a periodic deletion on release and the removal of misfits on acquire. Since queued
 * blocks carry over from call to call, each test builds its own pool and the order of acquires and
 * releases decides the result.
 */
#include "core/memory/block_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/memory/allocator.h"
#include "support/counting_allocator.h"

VYN_COUNTING_OPERATOR_NEW()

using Processing::VYN::Plugins::Lib::memory::allocator;
using Processing::VYN::Plugins::Lib::memory::allocator_need;
using Processing::VYN::Plugins::Lib::memory::block_pool;

namespace {

// Goes from the payload back to the start of its block and reads the capacity stored there, so the
// payload must still be held by the caller.
std::uint64_t capacity_of_payload(void* payload) {
    return block_pool::capacity_of(block_pool::block_of(payload));
}

TEST(BlockPool, NullReleaseChangesNothing) {
    block_pool pool;
    pool.release(nullptr);
    EXPECT_EQ(pool.release_count(), 0u);
    EXPECT_EQ(pool.queued(), 0u);
}

TEST(BlockPool, EveryTwoHundredFiftySixthReleaseDeletesItsBlock) {
    block_pool pool;
    std::vector<void*> out;
    // All 258 blocks are taken before the first release. An acquire between the releases would
    // take queued blocks back and upset the counts below.
    for (int i = 0; i < 258; ++i) out.push_back(pool.acquire(100));
    for (int i = 0; i < 255; ++i) pool.release(out[i]);
    EXPECT_EQ(pool.queued(), 255u);
    pool.release(out[255]);  // 256th: deleted although there is room
    EXPECT_EQ(pool.queued(), 255u);
    pool.release(out[256]);  // 257th: queued, ring now full
    EXPECT_EQ(pool.queued(), 256u);
    pool.release(out[257]);  // ring full: deleted
    EXPECT_EQ(pool.queued(), 256u);

    // The 256 queued blocks serve 256 requests without the heap; the next
    // one needs a new block.
    vyn::test::counting_scope count;
    for (int i = 0; i < 256; ++i) out[i] = pool.acquire(100);
    EXPECT_EQ(count.allocations(), 0);
    out[256] = pool.acquire(100);
    EXPECT_EQ(count.allocations(), 1);
    for (int i = 0; i < 257; ++i) pool.release(out[i]);
}

// Blocks are looked at in the order they were released, so the 300 is judged before the 150. A
// block can fail by being too small (150 for 160) or too large (300 for 100, while 300 for 160 is
// still accepted). The search ends at the first fit, which is why 150 survives the second row.
TEST(BlockPool, FitWindowDeletesMisfitsAheadOfTheFirstFit) {
    struct row {
        std::size_t request;
        std::uint64_t got;    // capacity of the block handed out
        std::uint32_t left;   // blocks still queued afterwards
    };
    const row rows[] = {
        {100, 150, 0},  // 300 is too big for 100: deleted; 150 fits
        {160, 300, 1},  // 300 fits 160; 150 stays
        {400, 400, 0},  // neither fits: both deleted, a new block of 400
    };
    for (const row& r : rows) {
        block_pool pool;
        // A new block's capacity equals the request, so these two are exactly 300 and 150. Both
        // are acquired before either is released, otherwise the second request could meet the
        // first block in the queue.
        void* a = pool.acquire(300);
        void* b = pool.acquire(150);
        pool.release(a);
        pool.release(b);
        void* p = pool.acquire(r.request);
        // The capacity is read while p is held, because after the release the block may be deleted
        // or handed out again.
        EXPECT_EQ(capacity_of_payload(p), r.got) << r.request;
        EXPECT_EQ(pool.queued(), r.left) << r.request;
        pool.release(p);
    }
}

// If a new block were recorded with less than its need, the same request would reject it as too
// small and the pool would never help repeated requests of one size.
TEST(BlockPool, NewBlockCapacityIsTheNeedSoItIsReusableByTheSameNeed) {
    block_pool pool;
    void* p = pool.acquire(1051);
    EXPECT_EQ(capacity_of_payload(p), 1051u);
    void* block = block_pool::block_of(p);
    pool.release(p);
    void* q = pool.acquire(1051);
    EXPECT_EQ(block_pool::block_of(q), block);
    pool.release(q);
}

TEST(BlockPool, PayloadIsAlignedAndFindsItsBlockForEveryBlockAddress) {
    // The 64-byte alignment makes each offset a known remainder for all three alignments. The last
    // block starts at 56 and its payload at most 47 bytes later, so the arena has ample room.
    alignas(64) static unsigned char arena[256];
    for (std::size_t alignment : {8u, 16u, 32u}) {
        for (std::size_t offset = 0; offset < 64; offset += 8) {  // heap blocks are 8-aligned at least
            void* block = arena + offset;
            // The payload is the first aligned address that leaves 16 bytes for the header. With
            // offset 8 and alignment 32 the header ends at 24, so the payload lies at 32, which is
            // 24 bytes into the block.
            void* payload = block_pool::payload_of(block, alignment);
            auto pa = reinterpret_cast<std::uintptr_t>(payload);
            auto ba = reinterpret_cast<std::uintptr_t>(block);
            EXPECT_EQ(pa % alignment, 0u);
            EXPECT_GE(pa, ba + 16);                  // capacity word and back pointer fit below
            EXPECT_LT(pa, ba + 16 + alignment);
            EXPECT_EQ(block_pool::block_of(payload), block);
        }
    }
    block_pool pool;
    // At alignment 32 the payload starts at most 47 bytes into its block, so a need of 1075 still
    // leaves at least 1028 bytes for the 1024 written below.
    void* p = pool.acquire(1024 + 51, 32);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 32, 0u);
    std::memset(p, 0xAB, 1024);  // the payload holds what the rule promises
    pool.release(p);
}

// Each thread fills its blocks with its own index and checks them just before release. If two
// threads ever held the same block, one would find the other's index in it.
TEST(BlockPool, ManyThreadsShareOnePoolWithoutLosingOrSharingBlocks) {
    block_pool pool;
    std::atomic<int> corrupted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::vector<unsigned char*> held;
            for (int i = 0; i < 20000; ++i) {
                // The needs cycle through 64, 104 and 144, so threads meet blocks of other sizes
                // in the shared queue. The 48 bytes written fit the smallest of them.
                std::size_t need = 64 + (i % 3) * 40;
                auto* p = static_cast<unsigned char*>(pool.acquire(need));
                std::memset(p, t, 48);
                held.push_back(p);
                if (held.size() == 4 || i % 7 == 0) {
                    for (auto* h : held) {
                        for (int k = 0; k < 48; ++k)
                            if (h[k] != t) corrupted.fetch_add(1);
                        pool.release(h);
                    }
                    held.clear();
                }
            }
            for (auto* h : held) pool.release(h);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(corrupted.load(), 0);
    // The exact count depends on how the threads interleave, so only the upper bound can be
    // checked.
    EXPECT_LE(pool.queued(), block_pool::ring_size);
}

TEST(BlockPool, LastUserLeavingEmptiesThePool) {
    block_pool pool;
    pool.add_user();
    pool.add_user();
    // The block is queued while two users are registered. The first removal must leave it there
    // for the remaining user.
    pool.release(pool.acquire(64));
    pool.remove_user();
    EXPECT_EQ(pool.queued(), 1u);
    pool.remove_user();
    EXPECT_EQ(pool.queued(), 0u);
}

struct tracked {
    explicit tracked(int v) : value(v) {}
    int value;
    char pad[40];
};

TEST(PoolAllocator, SharedObjectsReturnTheirMemoryToThePool) {
    allocator<tracked> owner;  // owns its pool
    void* first;
    {
        // allocate_shared places the object and its reference counts in one allocation, so the end
        // of this scope returns exactly one block.
        auto a = std::allocate_shared<tracked>(owner, 1);
        first = a.get();
    }
    EXPECT_EQ(owner.pool()->queued(), 1u);
    vyn::test::counting_scope count;
    auto b = std::allocate_shared<tracked>(owner, 2);
    EXPECT_EQ(count.allocations(), 0);
    // The payload has the same address as before and the object sits at the same offset within it,
    // so the object addresses match too.
    EXPECT_EQ(static_cast<void*>(b.get()), first);
    EXPECT_EQ(b->value, 2);
}

TEST(PoolAllocator, UsesTheAllocatorRule) {
    block_pool pool;
    allocator<std::uint64_t> a(pool);
    std::uint64_t* p = a.allocate(10);
    // The need is 8 plus the size of the elements plus 19: ten 8-byte elements give 107, and zero
    // elements still give 27.
    EXPECT_EQ(capacity_of_payload(p), allocator_need(10, 8));
    EXPECT_EQ(allocator_need(10, 8), 8u + 80u + 19u);
    EXPECT_EQ(allocator_need(0, 1), 8u + 19u);
    a.deallocate(p, 10);
    // Converting to another element type keeps the same pool, which containers and shared pointers
    // rely on when they rebind the allocator.
    allocator<char> rebound(a);
    EXPECT_EQ(rebound.pool(), &pool);
}

}  // namespace
