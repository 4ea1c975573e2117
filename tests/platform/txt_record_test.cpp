// TXT records: building with replacement and limits, reading keys and values.
#include <gtest/gtest.h>

#include <string>

#include "platform/dnssd/dnssd.h"

using namespace vyn::dnssd;

TEST(TxtRecord, BuildsItemsInOrderAndReplacesKeys) {
    txt_record t;
    txt_create(&t, 0, nullptr);
    ASSERT_EQ(txt_set_value(&t, "n", 3, "abc"), no_error);
    ASSERT_EQ(txt_set_value(&t, "groups", 6, "public"), no_error);
    ASSERT_EQ(txt_set_value(&t, "routing", 0, nullptr), no_error);
    ASSERT_EQ(txt_set_value(&t, "n", 2, "xy"), no_error);  // replaced, moved to the end
    const std::string bytes(static_cast<const char*>(txt_get_bytes_ptr(&t)), txt_get_length(&t));
    // Each item is a length byte and its text: (1 + 13) + (1 + 7) + (1 + 4) = 27. A key set
    // without a value has no equals sign.
    EXPECT_EQ(bytes, std::string("\x0dgroups=public\x07routing\x04n=xy", 27));
    txt_deallocate(&t);
    EXPECT_EQ(txt_get_length(&t), 0);
}

TEST(TxtRecord, RefusesItemsOver255BytesAndBadKeys) {
    txt_record t;
    txt_create(&t, 0, nullptr);
    const std::string long_value(250, 'v');
    EXPECT_EQ(txt_set_value(&t, "groups", 248, long_value.data()), no_error);  // 6 + 1 + 248 = 255
    EXPECT_EQ(txt_set_value(&t, "n", 254, long_value.data()), error_invalid);     // 1 + 1 + 254 = 256
    EXPECT_EQ(txt_set_value(&t, "", 1, "x"), error_invalid);
    EXPECT_EQ(txt_set_value(&t, "a=b", 1, "x"), error_invalid);
    // The 255-byte item plus its length byte. The three refused calls have added nothing.
    EXPECT_EQ(txt_get_length(&t), 256);
    txt_deallocate(&t);
}

TEST(TxtRecord, ReadsKeysValuesAndKeyOnlyItems) {
    // The literal is split before BAD because B, A and D are hex digits and would be read as part
    // of \x07. That last item claims 7 bytes where 4 are left, and the keys before it must still
    // be found.
    static const char bytes[] = "\x0dgroups=public\x07routing\x02n=\x07" "BAD\x01";
    const std::string txt(bytes, sizeof bytes - 1);
    const uint16_t n = static_cast<uint16_t>(txt.size());
    uint8_t length = 99;
    const void* v = txt_get_value_ptr(n, txt.data(), "GROUPS", &length);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(v), length), "public");
    EXPECT_TRUE(txt_contains_key(n, txt.data(), "routing"));
    // A key without "=" gives null, though it is present; "n=" below gives a pointer with length
    // 0. That difference tells no value from an empty one.
    EXPECT_EQ(txt_get_value_ptr(n, txt.data(), "routing", &length), nullptr);
    v = txt_get_value_ptr(n, txt.data(), "n", &length);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(txt_contains_key(n, txt.data(), "route"));
    // A string claiming more bytes than are left ends the scan.
    const std::string cut("\x09" "abc", 4);
    // The length byte says 9 and only 3 bytes follow.
    EXPECT_FALSE(txt_contains_key(4, cut.data(), "abc"));
}
