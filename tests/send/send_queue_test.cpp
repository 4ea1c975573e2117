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

#include "send/server/send_vectors.h"

namespace {

using vyn::reference::gather_piece;
using vyn::reference::send::cut_send_vectors;

std::vector<std::size_t> lengths(const std::vector<iovec>& v) {
    std::vector<std::size_t> out;
    for (const auto& e : v) out.push_back(e.iov_len);
    return out;
}

TEST(SendVectors, EntriesOfAtMost4096AndTheExactNextByte) {
    static std::uint8_t header[12], typed[57], a[5000], b[3000];
    const std::vector<gather_piece> pieces = {{header, 12}, {typed, 57}, {a, 5000}, {b, 3000}};
    std::vector<iovec> v;
    cut_send_vectors(pieces, 0, 4096, 1024, v);
    EXPECT_EQ(lengths(v), (std::vector<std::size_t>{12, 57, 4096, 904, 3000}));
    // After 100 bytes went, the next call starts 31 bytes into the first payload piece.
    cut_send_vectors(pieces, 100, 4096, 1024, v);
    EXPECT_EQ(lengths(v), (std::vector<std::size_t>{4096, 873, 3000}));
    EXPECT_EQ(v[0].iov_base, a + 31);
    EXPECT_EQ(v[2].iov_base, b);
    cut_send_vectors(pieces, 12 + 57 + 5000 + 3000, 4096, 1024, v);
    EXPECT_TRUE(v.empty());
}

TEST(SendVectors, MoreThanOneCallsWorthIsCutAtTheLimit) {
    static std::vector<std::uint8_t> big(6u << 20);
    const std::vector<gather_piece> pieces = {{big.data(), big.size()}};
    std::vector<iovec> v;
    cut_send_vectors(pieces, 0, 4096, 1024, v);
    ASSERT_EQ(v.size(), 1024u);  // 4 MiB in this call
    cut_send_vectors(pieces, 1024 * 4096, 4096, 1024, v);
    EXPECT_EQ(v.size(), 512u);
    EXPECT_EQ(v[0].iov_base, big.data() + 1024 * 4096);
}

}  // namespace
