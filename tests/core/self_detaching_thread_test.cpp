#include "core/threads/self_detaching_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The owner goes as soon as join returns, whether the run was still going
// (join waits for it) or had ended and let go (join returns at once): the
// run's work is seen, and the thread checker sees nothing touched late.
TEST(self_detaching_thread, the_owner_may_go_once_join_returns_in_either_order) {
    for (int i = 0; i < 200; ++i) {
        auto owner = std::make_unique<self_detaching_thread>();
        auto done = std::make_unique<int>(0);
        std::atomic<bool> ended{false};
        const bool join_first = i % 2 == 0;
        owner->start([&, target = done.get()] {
            if (join_first) std::this_thread::sleep_for(1ms);
            *target = i + 1;
            ended = true;
        });
        while (!join_first && !ended) std::this_thread::yield();
        owner->join();
        EXPECT_EQ(*done, i + 1);
        owner.reset();
        done.reset();
    }
}

TEST(self_detaching_thread, start_joins_the_run_still_going_first) {
    self_detaching_thread t;
    std::atomic<int> running{0}, most{0};
    auto run = [&] {
        int now = ++running;
        if (now > most) most = now;
        std::this_thread::sleep_for(5ms);
        --running;
    };
    for (int i = 0; i < 5; ++i) t.start(run);
    t.join();
    EXPECT_EQ(most, 1);
    EXPECT_EQ(running, 0);
}

}  // namespace
