/*
 * Checks how reference-counted messages are built, filled, gathered for sending and handed back to
 * their pools. A message carries a 12-byte wire header, a typed header and a payload that is
 * growable, taken from a block pool, or a list of pieces held elsewhere. The tests make one
 * through a factory, write with append, extend or reserve, read it back through the accessors or
 * gather, and drop it with release. The tests share message_pool(), so its release counter is
 * compared as a difference and the allocation tests run some warm-up rounds first.
 */
#include "core/messages/stream_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/memory/process_pools.h"
#include "core/messages/buffer_pack.h"
#include "support/counting_allocator.h"

VYN_COUNTING_OPERATOR_NEW()

using namespace vyn::reference;
using Processing::VYN::Plugins::Lib::memory::message_pool;

namespace {

// Gives back one reference instead of deleting, because the blocks go back to pools and other
// holders may remain. unique_ptr does not call its deleter on null, so the result of a refused
// make can be held too.
struct message_deleter {
    void operator()(stream_buffer* m) const { m->release(); }
};
using message_ptr = std::unique_ptr<stream_buffer, message_deleter>;

// A version or typed header size of 0 asks for the default. Type 0 then gets version 7 with 57
// bytes, while an explicit version 2 is kept and yields 48 bytes.
TEST(StreamBuffer, DefaultVersionsAndTypedHeaderSizes) {
    struct row {
        std::uint16_t type, version;
        std::uint16_t want_version;
        std::uint32_t want_size;
    };
    const row rows[] = {
        {0, 0, 7, 57}, {0, 2, 2, 48}, {0, 3, 3, 57},
        {1, 0, 5, 33}, {1, 1, 1, 24},
        {2, 0, 3, 8},  {2, 1, 1, 8},
    };
    for (const row& r : rows) {
        message_ptr m(stream_buffer::make(r.type, r.version, 0, 0, 0));
        ASSERT_TRUE(m);
        auto h = m->header();
        EXPECT_EQ(h.version, r.want_version) << r.type << "/" << r.version;
        EXPECT_EQ(h.type, r.type);
        EXPECT_EQ(h.type_header_size, r.want_size);
        EXPECT_EQ(m->type_header_size(), r.want_size);
        EXPECT_EQ(h.payload_size, 0u);
    }
    // An explicit typed header size wins over the one derived from the version: 57 + 20 stays 77.
    message_ptr given(stream_buffer::make(0, 7, 57 + 20, 0, 0));
    EXPECT_EQ(given->type_header_size(), 77u);
}

TEST(StreamBuffer, FreshMessageFlagsAndDuration) {
    message_ptr m(stream_buffer::make(1, 0, 0, 16, 0));
    for (unsigned i = 0; i < flag_count; ++i)
        EXPECT_EQ(*m->flag(i), i == keyframe ? 1 : 0) << i;
    EXPECT_EQ(m->flag()[keyframe], 1);
    // The time field starts as 1/0, so a reader has to check the denominator before dividing.
    EXPECT_EQ(m->time_field()->numerator, 1u);
    EXPECT_EQ(m->time_field()->denominator, 0u);
    EXPECT_EQ(m->ref_count(), 1u);
}

TEST(StreamBuffer, TypedHeaderIsZeroFilledWhateverTheBlockHeld) {
    // Dirty a message block, then take it again from the pool.
    stream_buffer* a = stream_buffer::make(0, 0, 0, 0, 0);
    std::memset(a->type_header(), 0xEE, a->type_header_size());
    a->release();
    // 57 is the size just dirtied and 200 goes past it, so clearing only the default size would
    // not be enough.
    for (std::uint32_t size : {57u, 200u}) {
        message_ptr m(stream_buffer::make(0, 0, size, 0, 0));
        for (std::uint32_t i = 0; i < size; ++i) ASSERT_EQ(m->type_header()[i], 0) << i;
    }
}

// Scatter messages point at the caller's bytes instead of copying them, as the pointer comparisons
// below show. The bytes must therefore outlive the message, and the owner handle is the means to
// ensure that. Here it is a plain int whose use count makes the held reference visible.
TEST(StreamBuffer, ScatterPiecesAndGather) {
    std::vector<std::uint8_t> a(100, 1), b(28, 2);
    payload_piece pieces[] = {{a.data(), 100}, {b.data(), 28}};
    auto owner = std::make_shared<int>(5);
    message_ptr m(stream_buffer::make_scatter(0, 0, 0, pieces, 2, owner));
    EXPECT_EQ(m->payload_size(), 128u);
    EXPECT_EQ(m->segment_count(), 2u);
    EXPECT_EQ(owner.use_count(), 2);  // the message keeps the owner alive

    std::vector<gather_piece> g;
    // An empty entry argument selects the message's own headers and payload: 12 + 57 + 100 + 28 =
    // 197 bytes in four pieces.
    m->gather({}, g);
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g[0].data, m->wire_header());
    EXPECT_EQ(g[0].size, 12u);
    EXPECT_EQ(g[1].data, m->type_header());
    EXPECT_EQ(g[1].size, 57u);
    EXPECT_EQ(g[2].data, a.data());
    EXPECT_EQ(g[2].size, 100u);
    EXPECT_EQ(g[3].size, 28u);
    EXPECT_EQ(m->wire_size(), 12u + 57u + 128u);
    // The last release must drop the owner as well, or the caller's memory would stay pinned.
    m.reset();
    EXPECT_EQ(owner.use_count(), 1);
}

// Without pieces there is still one segment, with null data and no bytes. gather leaves it out,
// but code that walks the segments itself has to accept the null pointer.
TEST(StreamBuffer, ScatterWithoutPiecesGathersOnlyTheHeaders) {
    message_ptr m(stream_buffer::make_scatter(2, 0, 0, nullptr, 0));
    EXPECT_EQ(m->segment_count(), 1u);
    EXPECT_EQ(m->segment_data(0), nullptr);
    EXPECT_EQ(m->payload_size(), 0u);
    std::vector<gather_piece> g;
    m->gather({}, g);
    EXPECT_EQ(g.size(), 2u);
}

TEST(StreamBuffer, GatherAndWireSizeUseTheEntryCopies) {
    message_ptr m(stream_buffer::make(0, 0, 0, 64, 0));
    std::uint8_t payload[64] = {};
    ASSERT_TRUE(m->append(payload, 64));
    // A copy lowered to a 48-byte typed header, and a payload copy.
    std::uint8_t header[12];
    // The fields are version, type, typed header size and payload size. The sizes are taken from
    // this copy and not from the message, so 48 gives 12 + 48 + 64 = 124 bytes against 133 for the
    // message's own header.
    wire_header_fields{2, 0, 48, 64}.write(header);
    std::uint8_t typed[48] = {}, pcopy[64] = {};
    EXPECT_EQ(m->wire_size({header, typed, nullptr}), 12u + 48u + 64u);
    EXPECT_EQ(m->wire_size(), 12u + 57u + 64u);
    std::vector<gather_piece> g;
    m->gather({header, typed, pcopy}, g);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0].data, header);
    EXPECT_EQ(g[1].data, typed);
    EXPECT_EQ(g[1].size, 48u);
    EXPECT_EQ(g[2].data, pcopy);
    EXPECT_EQ(g[2].size, 64u);
}

TEST(StreamBuffer, GrowablePayloadOperations) {
    message_ptr m(stream_buffer::make(2, 0, 0, 10, 6));  // capacity 16
    EXPECT_EQ(m->reserve(0), nullptr);
    EXPECT_EQ(m->payload_size(), 0u);
    std::uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_TRUE(m->append(ten, 10));
    // 10 + 10 exceeds the capacity of 16, so the payload has to grow. Segment pointers fetched
    // before such a call may be stale afterwards.
    ASSERT_TRUE(m->append(ten, 10));  // grows to exactly 20, keeps the first 10
    EXPECT_EQ(m->payload_size(), 20u);
    EXPECT_EQ(m->segment_size(0), 20u);
    EXPECT_EQ(std::memcmp(m->segment_data(0), ten, 10), 0);
    EXPECT_EQ(std::memcmp(m->segment_data(0) + 10, ten, 10), 0);
    // extend counts the new bytes at once and returns where they begin, here offset 20; filling
    // them is left to the caller.
    std::uint8_t* p = m->extend(5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, m->segment_data(0) + 20);
    EXPECT_EQ(m->payload_size(), 25u);
    // reserve sets the size instead of adding to it, so 25 becomes 3.
    ASSERT_NE(m->reserve(3), nullptr);
    EXPECT_EQ(m->payload_size(), 3u);
    EXPECT_FALSE(m->payload_done());
}

TEST(StreamBuffer, PooledPayloadStaysWithinItsCapacity) {
    // Declared before the message so that it is destroyed after it; the last release still needs
    // the pool to take the payload block back.
    block_pool payloads;
    message_ptr m(stream_buffer::make_pooled(1, 0, 0, 32, payloads));
    std::uint8_t bytes[32] = {};
    EXPECT_TRUE(m->append(bytes, 20));
    EXPECT_TRUE(m->append(bytes, 12));
    EXPECT_EQ(m->payload_size(), 32u);
    EXPECT_FALSE(m->append(bytes, 1));  // would run past the block
    EXPECT_EQ(m->payload_size(), 32u);
    EXPECT_EQ(m->reserve(33), nullptr);
    EXPECT_NE(m->reserve(8), nullptr);
    EXPECT_EQ(m->payload_size(), 8u);
}

TEST(StreamBuffer, HugeExtendsAreRefusedWithoutWrapping) {
    // A count near the top of size_t must not wrap the new size back into range.
    const std::size_t huge[] = {SIZE_MAX, SIZE_MAX - 9, std::size_t(1) << 63};
    block_pool payloads;
    message_ptr pooled(stream_buffer::make_pooled(1, 0, 0, 32, payloads));
    message_ptr growable(stream_buffer::make(2, 0, 0, 10, 6));
    for (stream_buffer* m : {pooled.get(), growable.get()}) {
        // Starting from 10 bytes makes the sums wrap: 10 + (SIZE_MAX - 9) is 0 and 10 + SIZE_MAX
        // is 9, and both would pass a plain comparison with the capacity.
        ASSERT_NE(m->extend(10), nullptr);
        for (std::size_t n : huge) {
            EXPECT_EQ(m->extend(n), nullptr) << n;
            // The source is far shorter than n, so the refusal has to come before any byte is
            // copied.
            EXPECT_FALSE(m->append("x", n)) << n;
        }
        EXPECT_EQ(m->payload_size(), 10u);
        EXPECT_EQ(m->segment_size(0), 10u);
    }
}

TEST(StreamBuffer, LastReleaseReturnsPayloadAndMessageBlocks) {
    block_pool payloads;
    stream_buffer* m = stream_buffer::make_pooled(0, 0, 0, 1000, payloads);
    // With two references the first release must return nothing; only the second one gives both
    // blocks back.
    m->add_ref();
    std::uint32_t payload_releases = payloads.release_count();
    std::uint32_t message_releases = message_pool().release_count();
    m->release();
    EXPECT_EQ(payloads.release_count(), payload_releases);
    m->release();
    EXPECT_EQ(payloads.release_count(), payload_releases + 1);
    EXPECT_EQ(message_pool().release_count(), message_releases + 1);
}

TEST(StreamBuffer, FromHeaderTakesTheReceivedFields) {
    std::uint8_t h[12];
    wire_header_fields{0x8000 | 7, 0, 60, 1000}.write(h);
    // The second argument is room beyond the announced payload: 1000 + 32 = 1032 bytes. The
    // payload itself starts empty, so the single extend below can take all of it.
    message_ptr m(stream_buffer::from_header(h, 32));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->version(), 0x8000 | 7);  // scrambled bit kept
    EXPECT_EQ(m->type_header_size(), 60u);
    EXPECT_FALSE(m->payload_done());
    // Room for payload + extra without growing.
    std::uint8_t* p = m->extend(1032);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(m->payload_size(), 1032u);
}

TEST(StreamBuffer, FromHeaderRefusesOversizedHeadersWithoutAllocating) {
    struct row {
        std::uint32_t type_header, payload, extra;
    };
    // In 32 bits 0xFFFFFFF0 + 32 wraps to 16, which would pass for a tiny payload, so the sizes
    // must be checked before they are added in that width.
    const row rows[] = {
        {0xFFFFFFFFu, 10, 0},                            // 4 GiB typed header
        {57, 0xFFFFFFF0u, 32},                           // payload + extra would wrap in 32 bits
        {stream_buffer::max_type_header_size + 1, 0, 0},
        {57, stream_buffer::max_payload_size + 1, 0},
    };
    for (const row& r : rows) {
        std::uint8_t h[12];
        wire_header_fields{7, 0, r.type_header, r.payload}.write(h);
        // Opened after the header is written and anew for each row, so one row's count cannot hide
        // in another's.
        vyn::test::counting_scope count;
        EXPECT_EQ(stream_buffer::from_header(h, r.extra), nullptr) << r.type_header << " " << r.payload;
        EXPECT_EQ(count.allocations(), 0);
    }
    std::uint8_t h[12];
    // The limit itself is still accepted; the row above fails at one byte more.
    wire_header_fields{3, 2, stream_buffer::max_type_header_size, 0}.write(h);
    message_ptr at_limit(stream_buffer::from_header(h));
    EXPECT_TRUE(at_limit);
}

TEST(StreamBuffer, PooledMessagesMakeNoHeapAllocationInSteadyState) {
    block_pool payloads;
    auto cycle = [&] {
        stream_buffer* m = stream_buffer::make_pooled(0, 0, 0, 4096, payloads);
        m->extend(4096);
        m->add_ref();
        m->release();
        m->release();
    };
    // These rounds let the pools acquire the blocks that later rounds reuse, so their allocations
    // stay out of the count.
    for (int i = 0; i < 10; ++i) cycle();
    // 4096 rounds meet the every-256th rule 16 times, and the bound leaves one spare: 17 for each
    // pool, 34 together.
    const int n = 4096;
    vyn::test::counting_scope count;
    for (int i = 0; i < n; ++i) cycle();
    // Only the every-256th-release rule of each of the two pools makes a
    // block anew.
    EXPECT_LE(count.allocations(), 2 * (n / 256 + 1));
}

TEST(StreamBuffer, ScatterMessagesMakeNoHeapAllocationInSteadyState) {
    std::vector<std::uint8_t> a(100, 1), b(28, 2);
    const payload_piece pieces[] = {{a.data(), 100}, {b.data(), 28}};
    auto owner = std::make_shared<int>(5);
    // No payload block is involved, so only the message pool may allocate. Holding two pieces and
    // a shared owner must not cost heap memory either.
    auto cycle = [&] { stream_buffer::make_scatter(0, 0, 0, pieces, 2, owner)->release(); };
    for (int i = 0; i < 10; ++i) cycle();
    const int n = 4096;
    vyn::test::counting_scope count;
    for (int i = 0; i < n; ++i) cycle();
    EXPECT_LE(count.allocations(), n / 256 + 1);  // the message pool's every-256th rule
}

TEST(StreamBuffer, ManyScatterPiecesGatherInOrder) {
    std::vector<std::uint8_t> bytes(64);
    std::vector<payload_piece> pieces;
    // Piece i starts at byte i and is i + 1 long, so a swapped piece shows in both pointer and
    // size. The sizes 1 to 9 add up to 45, and the two headers bring the gather list to 11.
    for (std::uint32_t i = 0; i < 9; ++i) pieces.push_back({bytes.data() + i, i + 1});
    message_ptr m(stream_buffer::make_scatter(1, 0, 0, pieces.data(), pieces.size()));
    EXPECT_EQ(m->segment_count(), 9u);
    EXPECT_EQ(m->payload_size(), 45u);
    std::vector<gather_piece> g;
    m->gather({}, g);
    ASSERT_EQ(g.size(), 11u);
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(g[i + 2].data, bytes.data() + i);
        EXPECT_EQ(g[i + 2].size, i + 1);
    }
    // An index past the last segment yields null and 0, so it needs no bounds check by the caller.
    EXPECT_EQ(m->segment_data(9), nullptr);
    EXPECT_EQ(m->segment_size(9), 0u);
}

TEST(BufferPack, ValidityAndOwnership) {
    buffer_pack empty;
    EXPECT_EQ(empty.kind, 0);
    EXPECT_TRUE(empty.owns);
    EXPECT_FALSE(empty.valid());

    stream_buffer* m = stream_buffer::make(0, 0, 0, 0, 0);
    {
        buffer_pack p;
        // Kind 0 without ownership: a message in slot 3 alone is enough to make the pack valid.
        p.reset(0, false);
        p.slots[3] = m;
        EXPECT_TRUE(p.valid());
        p.kind = 1;
        EXPECT_FALSE(p.valid());  // audio looks at slot 0 only
        p.kind = 5;
        EXPECT_FALSE(p.valid());
    }
    EXPECT_EQ(m->ref_count(), 1u);  // owns false: nothing released
    m->add_ref();
    {
        // An owning pack releases once per filled slot, even when two slots hold the same message,
        // so each slot needs a reference of its own. The count is 2 before this block, 3 inside it
        // and 1 after it.
        buffer_pack p;
        p.slots[0] = m;
        p.slots[2] = m;
        m->add_ref();
    }
    EXPECT_EQ(m->ref_count(), 1u);
    m->release();
}

}  // namespace
