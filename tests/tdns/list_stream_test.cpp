#include "tdns/server/list_stream.h"

#include <gtest/gtest.h>

#include "tdns/wire/message_encoding.h"

using namespace vyn::tdns;

namespace {

std::string entry(size_t n, char seed) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = char('!' + (seed + i * 7) % 90);
    return s;
}

// Made a piece at a time, whatever the sizes of the entries and of the
// pieces, the list is the one text it always was: encoded from its start,
// or as it is.
TEST(ListStream, PiecesPutTogetherAreTheWholeList) {
    for (bool encoded : {true, false})
        for (size_t entry_size : {0u, 1u, 2u, 3u, 124u, 125u, 376u, 5000u})
            for (size_t count : {0u, 1u, 7u})
                for (size_t step : {1u, 2u, 64u, 1000u, 1u << 20}) {
                    SCOPED_TRACE(testing::Message() << encoded << " " << entry_size << " x " << count << " step " << step);
                    std::vector<text_piece> entries;
                    std::string whole = "<sources>";
                    for (size_t i = 0; i < count; ++i) {
                        entries.push_back(make_piece(entry(entry_size, char(i))));
                        whole += *entries.back();
                    }
                    whole += "</sources>";
                    list_stream list("<sources>", entries, "</sources>", encoded);
                    EXPECT_EQ(list.charge(), 19 + count * sizeof(text_piece));
                    std::string sent;
                    for (int guard = 0; !list.done() && guard < 100000; ++guard)
                        for (const auto& p : list.next(step)) sent += *p;
                    EXPECT_TRUE(list.done());
                    EXPECT_EQ(sent, encoded ? encode_message(whole) : whole);
                }
}

// A plain list sends the stored texts themselves, not copies.
TEST(ListStream, PlainListSharesTheStoredTexts) {
    const text_piece stored = make_piece(entry(300, 'x'));
    list_stream list("<sources>", {stored, stored}, "</sources>", false);
    size_t shared = 0;
    while (!list.done())
        for (const auto& p : list.next(100)) shared += p == stored;
    EXPECT_EQ(shared, 2u);
}

}  // namespace
