/*
 * Checks the packet scrambler, which works in place on a buffer and depends on the length, a seed
 * and a limit flag. The cases cover the mixing pair, which bytes are changed, the round trip, how
 * far a change spreads and the XOR helper, and one fixed vector pins the output bytes. Input comes
 * from seeded generators, so a failing case repeats exactly. Unscrambling has to get the same
 * length, seed and limit as scrambling did.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "transport/scramble/packet_scrambler.h"
#include "transport/scramble/scramble_constants.h"

using vyn::transport::packet_scrambler;
namespace keys = vyn::transport::scramble_keys;

namespace {

std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(g());
    return v;
}

TEST(PacketScrambler, MixingFunctionsAreInverse) {
    std::mt19937_64 g(7);
    for (int i = 0; i < 1000; ++i) {
        std::uint64_t x = g();
        EXPECT_EQ(packet_scrambler::inverse_mix(packet_scrambler::forward_mix(x)), x);
    }
    // Only an odd multiplier has an inverse modulo 2^64; with an even one different words would
    // collide and could not be recovered.
    EXPECT_EQ(keys::mix_multiplier & 1, 1u);
}

TEST(PacketScrambler, CoverageByLengthAndLimitFlag) {
    struct row {
        std::size_t len;
        std::uint32_t limit;
        std::size_t untouched_from;  // bytes from here on must pass unchanged
    };
    // With 7 bytes, less than one word, all may change. With 130 bytes the 16 whole words cover
    // 128 and the last 2 pass through. Limit 1 stops a 200-byte buffer at 128, while limit 0
    // covers all 200.
    const row rows[] = {
        {0, 0, 0}, {7, 0, 7}, {7, 1, 7}, {8, 0, 8}, {130, 0, 128}, {200, 1, 128}, {200, 0, 200},
    };
    for (const row& r : rows) {
        // The 16 spare bytes behind the stated length reveal a write past the end.
        auto in = random_bytes(r.len + 16, 3);
        auto out = in;
        packet_scrambler::scramble(out.data(), r.len, 0x12345678, r.limit);
        for (std::size_t i = r.untouched_from; i < in.size(); ++i)
            ASSERT_EQ(out[i], in[i]) << "len " << r.len << " limit " << r.limit << " byte " << i;
        // Every whole chained word differs from its input.
        std::size_t chained = (r.limit == 1 ? std::min<std::size_t>(r.len, 128) : r.len) / 8;
        for (std::size_t w = 0; w < chained; ++w)
            EXPECT_NE(std::memcmp(&out[8 * w], &in[8 * w], 8), 0) << r.len << " word " << w;
        packet_scrambler::unscramble(out.data(), r.len, 0x12345678, r.limit);
        EXPECT_EQ(out, in) << r.len;
    }
}

TEST(PacketScrambler, ShortBuffersOnlyPassThroughTheTable) {
    for (std::uint32_t limit : {0u, 1u}) {
        auto in = random_bytes(7, 9);
        auto out = in;
        packet_scrambler::scramble(out.data(), 7, 5960, limit);
        // The seed 5960 has no part in the expected bytes: below one word the result depends on
        // the table alone.
        for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i], in[i] ^ keys::table[i]);
    }
}

TEST(PacketScrambler, RoundTripAndKeyDependence) {
    // The lengths sit on and beside the word size and the 128-byte limit, where an error of one
    // would show.
    for (std::size_t len : {1u, 8u, 9u, 63u, 64u, 127u, 128u, 129u, 1000u}) {
        for (std::uint32_t limit : {0u, 1u, 2u}) {
            auto in = random_bytes(len, static_cast<std::uint32_t>(len));
            auto a = in;
            packet_scrambler::scramble(a.data(), len, 77, limit);
            auto b = a;
            packet_scrambler::unscramble(b.data(), len, 77, limit);
            EXPECT_EQ(b, in) << len << "/" << limit;
            // Below 8 bytes the seed is not used, so a wrong seed would still restore the input
            // and the check would fail.
            if (len >= 8) {
                auto wrong_seed = a;
                packet_scrambler::unscramble(wrong_seed.data(), len, 78, limit);
                EXPECT_NE(wrong_seed, in);
                auto wrong_len = a;
                packet_scrambler::unscramble(wrong_len.data(), len - 1, 77, limit);
                EXPECT_NE(wrong_len, in);
            }
        }
    }
}

TEST(PacketScrambler, AChangedWordChangesItselfAndTheNextWord) {
    auto in = random_bytes(64, 11);
    auto changed = in;
    changed[17] ^= 1;  // word 2
    auto a = in, b = changed;
    packet_scrambler::scramble(a.data(), 64, 1, 0);
    packet_scrambler::scramble(b.data(), 64, 1, 0);
    // Bytes 0 to 15 are words 0 and 1, ahead of the change, so the chaining runs forward only.
    // Words 4 to 7 are not checked.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), 16), 0);
    EXPECT_NE(std::memcmp(a.data() + 16, b.data() + 16, 8), 0);
    EXPECT_NE(std::memcmp(a.data() + 24, b.data() + 24, 8), 0);
}

TEST(PacketScrambler, XorBytesMatchesAPlainLoopAtEveryOffset) {
    auto src = random_bytes(300, 1);
    for (std::size_t off = 0; off < 9; ++off) {
        for (std::size_t n : {0u, 1u, 7u, 8u, 15u, 16u, 33u, 64u, 255u}) {
            auto dst = random_bytes(300, 2);
            auto want = dst;
            for (std::size_t i = 0; i < n; ++i) want[off + i] ^= src[i + 3];
            // The furthest access is byte 8 + 255 = 263 of 300. Comparing the whole buffer also
            // catches writes outside the n bytes.
            packet_scrambler::xor_bytes(dst.data() + off, src.data() + 3, n);
            EXPECT_EQ(dst, want) << off << "/" << n;
        }
    }
}

// Both ends of a connection must agree on these bytes; a change of the keys
// breaks every peer built before it.
TEST(PacketScrambler, GoldenVector) {
    std::uint8_t buf[24];
    for (int i = 0; i < 24; ++i) buf[i] = static_cast<std::uint8_t>(i);
    packet_scrambler::scramble(buf, 24, 0xCAFE, 0);
    const std::uint8_t want[24] = {0x0C, 0xE4, 0xD0, 0xCF, 0x1D, 0xCE, 0x3D, 0x78, 0xBE, 0xA8, 0x0E, 0xE6,
                                 0x42, 0xA5, 0x50, 0xEA, 0x9D, 0x3F, 0xD7, 0x05, 0x44, 0x6A, 0xE0, 0xB2};
    EXPECT_EQ(std::memcmp(buf, want, 24), 0);
}

}  // namespace
