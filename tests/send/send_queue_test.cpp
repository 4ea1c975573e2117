#include "send/server/queue_average.h"

#include <gtest/gtest.h>

using vyn::reference::send::next_queue_average;

namespace {

// The pop at which video is first dropped when `waiting` video entries stay
// behind every popped one; 0 when none is dropped within `limit` pops.
int first_drop(int waiting, int limit) {
    float average = 0;
    for (int pop = 1; pop <= limit; ++pop) {
        average = next_queue_average(average, waiting);
        if (average > 1.5f) return pop;
    }
    return 0;
}

TEST(SendQueue, DropPointsByEntriesWaiting) {
    struct row {
        int waiting, first_drop;
    };
    for (const row& r : {row{0, 0}, row{1, 0}, row{2, 138}, row{3, 69}, row{10, 17}})
        EXPECT_EQ(first_drop(r.waiting, 100000), r.first_drop) << r.waiting;
}

}  // namespace
