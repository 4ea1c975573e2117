#include "tdns/server/outgoing_text.h"

#include <gtest/gtest.h>

#include "tdns/wire/message_encoding.h"

using namespace vyn::tdns;

namespace {

std::string joined(const outgoing_text& t) {
    std::string s;
    for (const auto& p : t) s += *p;
    return s;
}

std::string filler(size_t n, char seed) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = char('!' + (seed + i * 7) % 90);
    return s;
}

// Shared parts start at every place in the Base64 group and around the key
// table's wrap, are shorter than, as long as and longer than what is worth
// sharing, and follow each other directly.
TEST(EncodedTextBuilder, PiecesPutTogetherAreTheEncodedWhole) {
    for (size_t prefix : {0u, 1u, 2u, 3u, 122u, 124u, 125u, 126u, 374u, 375u, 376u})
        for (size_t shared : {0u, 1u, 255u, 258u, 259u, 1000u, 5001u}) {
            SCOPED_TRACE(testing::Message() << "prefix " << prefix << " shared " << shared);
            piece_cache cache;
            encoded_text_builder b;
            const std::string head = filler(prefix, 'a'), part = filler(shared, 'b'), tail = filler(7, 'c');
            b.append(head);
            b.append_shared(part, 0, cache);
            b.append_shared(part, 1, cache);
            b.append(tail);
            EXPECT_EQ(joined(b.finish()), encode_message(head + part + part + tail));
        }
    encoded_text_builder empty;
    EXPECT_EQ(joined(empty.finish()), "");
}

// Texts that hold a part at the same place hold one piece for it; a text
// where it sits elsewhere in the cycle gets its own, still correct.
TEST(EncodedTextBuilder, TextsWithAPartAtOnePlaceShareItsPiece) {
    piece_cache cache;
    const std::string part = filler(100000, 'x');
    auto build = [&](const std::string& head) {
        encoded_text_builder b;
        b.append(head);
        b.append_shared(part, 7, cache);
        b.append("</end>");
        return b.finish();
    };
    const auto one = build(std::string(63, 'a')), two = build(std::string(63, 'b')), moved = build(std::string(64, 'c'));
    auto biggest = [](const outgoing_text& t) {
        const std::string* big = nullptr;
        for (const auto& p : t)
            if (!big || p->size() > big->size()) big = p.get();
        return big;
    };
    EXPECT_EQ(biggest(one), biggest(two));
    EXPECT_GT(biggest(one)->size(), part.size());
    EXPECT_NE(biggest(one), biggest(moved));
    EXPECT_EQ(joined(two), encode_message(std::string(63, 'b') + part + "</end>"));
    EXPECT_EQ(joined(moved), encode_message(std::string(64, 'c') + part + "</end>"));
}

}  // namespace
