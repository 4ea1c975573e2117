// The light semaphore and the sequenced slot ring the UDP transport queues with.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "transport/common/light_semaphore.h"
#include "transport/common/sequenced_ring.h"

using vyn::transport::light_semaphore;
using vyn::transport::sequenced_ring;

// Expects a wait that gave up to leave nothing behind. If the failed wait_for kept its claim on
// the count, the next signal would only pay that claim back and the try_wait after it would fail.
TEST(LightSemaphore, TimeoutWithdrawsTheClaimAndLosesNoSignal) {
    light_semaphore s(0);
    EXPECT_FALSE(s.try_wait());
    EXPECT_FALSE(s.wait_for(20000000));
    s.signal();
    EXPECT_TRUE(s.try_wait());
    EXPECT_FALSE(s.try_wait());
    s.signal();
    s.signal();
    // Two signals given while nobody waits are kept, so the count is 2. Both timed waits succeed,
    // the first even with a timeout of zero, and the third finds nothing.
    EXPECT_TRUE(s.wait_for(0));
    EXPECT_TRUE(s.wait_for(1000000));
    EXPECT_FALSE(s.wait_for(0));
}

TEST(LightSemaphore, EverySignalIsTakenExactlyOnceUnderContention) {
    light_semaphore s(0);
    constexpr int producers = 4, per = 20000;
    std::atomic<int> taken{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < 4; ++c)
        threads.emplace_back([&, c] {
            // Consumers use only waits that return by themselves. No signal follows done, so a
            // plain wait here could sleep forever and block the join.
            while (!done.load()) {
                // Short timed waits race with signals on purpose.
                if (c % 2 ? s.wait_for(100000) : s.try_wait()) ++taken;
            }
        });
    std::vector<std::thread> senders;
    for (int p = 0; p < producers; ++p)
        senders.emplace_back([&] {
            for (int i = 0; i < per; ++i) s.signal();
        });
    // With the senders joined, all 4 * 20000 = 80000 signals have been given. A lost signal would
    // keep the next loop spinning; a surplus one shows in the two checks at the end.
    for (auto& t : senders) t.join();
    while (taken.load() < producers * per) std::this_thread::yield();
    done = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(taken.load(), producers * per);
    EXPECT_FALSE(s.try_wait());
}

TEST(LightSemaphore, OneBatchSignalWakesEverySleeperAndKeepsTheRest) {
    light_semaphore s(0);
    constexpr int sleepers = 3;
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < sleepers; ++i)
        threads.emplace_back([&] {
            s.wait();
            ++woken;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let them sleep
    // A batch of zero must neither wake a sleeper nor change the count. The next batch gives 3 + 2
    // = 5 in one call: three for the sleepers, two to be left over.
    s.signal(0);
    s.signal(sleepers + 2);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (woken.load() < sleepers && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    // The result is read before the rescue signals below, since those raise woken too and would
    // hide a missed wake-up.
    const int seen = woken.load();
    for (int i = seen; i < sleepers; ++i) s.signal();  // release the stuck ones, then fail
    for (auto& t : threads) t.join();
    EXPECT_EQ(seen, sleepers);
    if (seen == sleepers) {
        EXPECT_TRUE(s.try_wait());
        EXPECT_TRUE(s.try_wait());
        EXPECT_FALSE(s.try_wait());
    }
}

TEST(SequencedRing, KeepsOrderAndRefusesWhenFull) {
    sequenced_ring<int, 4> r;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(r.try_push(i));
    // The fifth push must fail without touching a slot: the pops below still have to give 0 to 3
    // and never 9.
    EXPECT_FALSE(r.try_push(9));
    int v = -1;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(r.try_pop(v));
        EXPECT_EQ(v, i);
    }
    EXPECT_FALSE(r.try_pop(v));
    // Many laps around the slots.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(r.try_push(i));
        ASSERT_TRUE(r.try_pop(v));
        EXPECT_EQ(v, i);
    }
}

TEST(SequencedRing, ManyProducersAndConsumersSeeEveryValueOnce) {
    sequenced_ring<uint32_t, 16> r;
    constexpr uint32_t producers = 4, per = 50000;
    // One counter for each of the 200000 values, indexed by the value itself.
    std::vector<std::atomic<uint8_t>> seen(producers * per);
    std::atomic<uint32_t> popped{0};
    std::vector<std::thread> threads;
    for (uint32_t p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (uint32_t i = 0; i < per; ++i) {
                // Producer p pushes p * 50000 + i, so the ranges never overlap: producer 2 covers
                // 100000 to 149999. Odd values use the blocking push and even ones retry, which
                // mixes both ways on one ring.
                if (i % 2) r.push_wait(p * per + i);
                else while (!r.try_push(p * per + i)) std::this_thread::yield();
            }
        });
    for (int c = 0; c < 2; ++c)
        threads.emplace_back([&] {
            uint32_t v;
            // Consumers stop on the shared total, not on an empty ring, because the ring may be
            // empty for a moment while producers still run.
            while (popped.load() < producers * per) {
                if (r.try_pop(v)) {
                    seen[v].fetch_add(1);
                    popped.fetch_add(1);
                } else {
                    std::this_thread::yield();
                }
            }
        });
    for (auto& t : threads) t.join();
    for (auto& s : seen) ASSERT_EQ(s.load(), 1);
}
