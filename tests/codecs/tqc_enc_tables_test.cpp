/*
 * Checks the codec's variable-length codes, the lookup tables built from them and the bit writer,
 * mostly by comparing strings of '0' and '1'. One helper spells codewords whose first bit is the
 * highest, another spells words in writing order, whose first bit is the lowest, so both forms
 * meet as plain text. The code sets are tested for prefixes, coverage and ranges, then table
 * entries are read against literal rows and against the AC code set. The table tests share one
 * copy, built once and only read. The writer tests compare packed bytes with known values and with
 * a reference that sets single bits.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codecs/tavicor/common/tqc_bit_writer.h"
#include "codecs/tavicor/common/tqc_code_tables.h"

namespace {

// Counts down from bit length - 1, so leading zeros within the length are kept: bits 2 with length
// 3 gives "010". The index is signed because the loop ends by passing below 0.
std::string printed(tqc_codeword c) {
    std::string s;
    for (int i = c.length - 1; i >= 0; --i) s += ((c.bits >> i) & 1) ? '1' : '0';
    return s;
}

// Stream bits of a writing-order word, first bit first.
std::string stream(uint32_t code, uint32_t length) {
    std::string s;
    for (uint32_t i = 0; i < length; ++i) s += ((code >> i) & 1) ? '1' : '0';
    return s;
}

// Removes the spaces that separate the fields of an expected row, so "101 101" compares equal to
// "101101".
std::string strip(const char* t) {
    std::string s;
    for (; *t; ++t)
        if (*t != ' ') s += *t;
    return s;
}

struct code_set_case {
    const char* name;
    std::vector<std::string> codes;
    double unassigned;  // share of the code space that no codeword covers
};

std::vector<code_set_case> code_sets() {
    std::vector<code_set_case> sets;
    code_set_case luma{"dc luma", {}, 0}, chroma{"dc chroma", {}, 0};
    for (const auto& c : tqc_dc_luma_size_codes) luma.codes.push_back(printed(c));
    for (const auto& c : tqc_dc_chroma_size_codes) chroma.codes.push_back(printed(c));
    // AC: both signs of every pair, end of block and escape; only codes starting with twelve
    // zero bits are left free.
    code_set_case ac{"ac", {printed(tqc_end_of_block_code), printed(tqc_escape_code)}, 1.0 / 4096};
    // The sign bit comes after the pair's code. Both signed forms together cover the same share as
    // the unsigned code, since 2 * 2^-(n+1) is 2^-n.
    for (const auto& c : tqc_ac_codes) {
        ac.codes.push_back(printed(c.code) + "0");
        ac.codes.push_back(printed(c.code) + "1");
    }
    // The all-zero escape is listed as a codeword of its own. The run codes are held in writing
    // order, so they go through stream; printed would give them reversed.
    code_set_case skip{"skip run", {std::string(tqc_skip_run_escape_bits, '0')}, 0};
    for (uint32_t n = 0; n <= tqc_skip_run_max_code; ++n) {
        const tqc_codeword c = tqc_skip_run_code(n);
        skip.codes.push_back(stream(c.bits, c.length));
    }
    code_set_case kind{"block kind", {printed(tqc_kind_full_code), printed(tqc_kind_empty_code), printed(tqc_kind_dc_only_code)}, 0};
    sets = {luma, chroma, ac, skip, kind};
    return sets;
}

// Sums 2^-length over each set. For a prefix-free set this is the share of bit sequences that
// start with a codeword, so a sum of 1 leaves no gap: lengths 1, 2 and 2 give 1/2 + 1/4 + 1/4.
TEST(TqcCodeTables, CodeSetsArePrefixFreeAndCoverTheirSpace) {
    for (const auto& set : code_sets()) {
        SCOPED_TRACE(set.name);
        double kraft = 0;
        for (size_t i = 0; i < set.codes.size(); ++i) {
            kraft += std::ldexp(1.0, -static_cast<int>(set.codes[i].size()));
            for (size_t j = 0; j < set.codes.size(); ++j)
                if (i != j) {
                    // A match at position 0 means that code i starts code j. Two equal codewords
                    // fail here too, as each is a prefix of the other.
                    EXPECT_NE(set.codes[j].rfind(set.codes[i], 0), 0u) << set.codes[i] << " prefixes " << set.codes[j];
                }
        }
        EXPECT_DOUBLE_EQ(kraft, 1.0 - set.unassigned);
    }
}

TEST(TqcCodeTables, AcPairsAreDistinctAndInRange) {
    // Sized for runs 0 to 31 and levels 0 to 40. The three ASSERTs end the test before a pair
    // outside those ranges could index past the array.
    bool seen[32][41] = {};
    for (const auto& c : tqc_ac_codes) {
        ASSERT_LE(c.run, 31);
        ASSERT_GE(c.level, 1);
        ASSERT_LE(c.level, 40);
        EXPECT_FALSE(seen[c.run][c.level]) << int(c.run) << "," << int(c.level);
        seen[c.run][c.level] = true;
        // Only runs 0..2 reach levels above 5.
        if (c.level > 5) {
            EXPECT_LE(c.run, 2);
        }
    }
    EXPECT_EQ(tqc_ac_code_count, 121u);
}

// Builds the tables before the first test of the suite and frees them after the last. The tests
// share this copy, so none of them may change it.
class TqcVlcTables : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tables = new tqc_vlc_tables;
        tqc_build_vlc_tables(tables);
    }
    static void TearDownTestSuite() { delete tables; }
    static tqc_vlc_tables* tables;
};
tqc_vlc_tables* TqcVlcTables::tables = nullptr;

// A DC code is a size code followed by that many extra bits, least significant first. A positive d
// is sent as it is, a negative one as d + 2^size - 1: 5 gives 101, while -5 gives -5 + 7 = 2, sent
// as 010.
TEST_F(TqcVlcTables, DcEntries) {
    struct row { bool luma; int d; const char* bits; };
    const row rows[] = {
        {true, 0, "100"},          {false, 0, "00"},
        {true, 5, "101 101"},      {true, -5, "101 010"},
        {true, -1, "00 0"},        {true, 1, "00 1"},
        {false, 3, "10 11"},       {false, -3, "10 00"},
        // -2048 and its aliases code as -2047; d and d +- 4096 share a code.
        {true, -2048, "111111111 00000000000"}, {true, 2048, "111111111 00000000000"},
        {true, -2047, "111111111 00000000000"}, {true, 2047, "111111111 11111111111"},
        {false, 4095, "01 0"},     {false, -4095, "01 1"},
        {false, -2047, "1111111111 00000000000"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.d);
        const uint32_t i = tqc_dc_index(r.d);
        const uint32_t code = r.luma ? tables->dc_luma_code[i] : tables->dc_chroma_code[i];
        const uint32_t len = r.luma ? tables->dc_luma_length[i] : tables->dc_chroma_length[i];
        EXPECT_EQ(stream(code, len), strip(r.bits));
    }
    // The two copies of every differential agree.
    for (int d = -2047; d <= 2047; ++d) {
        // a and b lie 4096 apart for either sign: d = -1 gives 4095 and 8191, d = 1 gives 4097 and
        // 1.
        const uint32_t a = static_cast<uint32_t>(d + 4096), b = static_cast<uint32_t>(d < 0 ? d + 8192 : d);
        ASSERT_EQ(tables->dc_luma_code[a], tables->dc_luma_code[b]);
        ASSERT_EQ(tables->dc_chroma_length[a], tables->dc_chroma_length[b]);
    }
}

TEST_F(TqcVlcTables, AcEntries) {
    struct row { uint32_t run; int level; const char* bits; };
    const row rows[] = {
        {0, 1, "10 0"},
        {0, -1, "10 1"},
        {2, 11, "0000 0000 1100 1 0"},
        {1, 19, "0000 0000 1100 0 0"},
        {4, 4, "0000 0001 1101 0"},
        {31, 1, "0000 0000 0001 1011 0"},
        // escapes: 000001, run : 6, level + 2048 : 12, least significant bit first
        {32, 1, "000001 000001 100000000001"},
        {40, -3, "000001 000101 101111111110"},
        {0, -41, "000001 000000 111010111110"},
        {4, 5, "000001 001000 101000000001"},
        {0, 41, "000001 000000 100101000001"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.run << "," << r.level);
        // An AC entry holds the code's length in its low 8 bits and the code in writing order from
        // bit 8 up. A 24-bit escape therefore fills the 32 bits exactly.
        const uint32_t e = tables->ac_code[tqc_ac_index(r.run, r.level)];
        EXPECT_EQ(stream(e >> 8, e & 0xFF), strip(r.bits));
    }
    // -41 after run 0 carries 2007 in its level field.
    EXPECT_EQ((tables->ac_code[tqc_ac_index(0, -41)] >> 20) & 0xFFF, 2007u);
}

// Every entry, read back against the printed code set, gives its own run and level.
TEST_F(TqcVlcTables, EveryAcEntryReadsBackAsItsPair) {
    std::vector<std::pair<std::string, std::pair<int, int>>> book;
    for (const auto& c : tqc_ac_codes) book.push_back({printed(c.code), {c.run, c.level}});
    const std::string esc = printed(tqc_escape_code);
    for (uint32_t run = 0; run < 64; ++run)
        for (int level = -2048; level <= 2047; ++level) {
            // Level 0 has no code; zeros are carried by the run of the next non-zero level.
            if (level == 0) continue;
            const uint32_t e = tables->ac_code[tqc_ac_index(run, level)];
            const std::string s = stream(e >> 8, e & 0xFF);
            int got_run = -1, got_level = 0;
            if (s.rfind(esc, 0) == 0) {
                ASSERT_EQ(s.size(), 24u);
                // Behind 8 bits of length and 6 of escape code, the run starts at bit 14 and the
                // level, stored plus 2048, at bit 20.
                got_run = static_cast<int>((e >> 14) & 63);
                got_level = static_cast<int>((e >> 20) & 0xFFF) - 2048;
            } else {
                // The length must be the code plus one sign bit. If no code matches, got_run stays
                // -1 and the assertion below fails.
                for (const auto& [code, pair] : book)
                    if (s.size() == code.size() + 1 && s.rfind(code, 0) == 0) {
                        got_run = pair.first;
                        got_level = s.back() == '1' ? -pair.second : pair.second;
                    }
            }
            ASSERT_EQ(got_run, static_cast<int>(run)) << level;
            ASSERT_EQ(got_level, level) << run;
        }
}

// Compares the whole struct byte by byte, so tables that the tests above do not look up are
// covered as well.
TEST_F(TqcVlcTables, SharedTablesEqualAnEngineCopy) {
    const tqc_vlc_tables& shared = tqc_shared_vlc_tables();
    EXPECT_EQ(0, std::memcmp(&shared, tables, sizeof(tqc_vlc_tables)));
}

// With n + 1 written in k + 1 binary digits, the code is k zeros, a 1, then the k low digits,
// least significant first. For n = 4, n + 1 is 101, which gives 00, 1, 10. For n = 30, n + 1 has
// five digits, hence 4 + 1 + 4 = 9 bits.
TEST(TqcSkipRun, Codes) {
    const char* expected[] = {"1", "010", "011", "00100", "00110"};
    for (uint32_t n = 0; n < 5; ++n) {
        const tqc_codeword c = tqc_skip_run_code(n);
        EXPECT_EQ(stream(c.bits, c.length), expected[n]);
    }
    EXPECT_EQ(tqc_skip_run_code(30).length, 9);
}

TEST(TqcBitWriter, PacksLeastSignificantBitFirst) {
    uint8_t buf[8] = {};
    tqc_bit_writer w;
    tqc_bit_writer_init(&w, buf);
    tqc_bit_writer_put(&w, 0x5, 3);
    tqc_bit_writer_put(&w, 0x1F, 5);
    // The first put fills bits 0 to 2 and the second bits 3 to 7: 0x05 | 0x1F << 3 = 0xFD.
    EXPECT_EQ(buf[0], 0xFD);
    EXPECT_EQ(tqc_bit_writer_bit_count(&w), 8u);
    // A byte-aligned 32-bit put is allowed (the trailer magic).
    tqc_bit_writer_put(&w, 0x54514346, 32);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 1), 4), "FCQT");
}

// Mixes narrow puts, wide puts and alignments from a fixed seed, and checks the position after
// each put and the bytes at the end.
TEST(TqcBitWriter, MatchesABitByBitWriter) {
    std::mt19937 rng(7);
    std::vector<uint8_t> buf(4096 + 8), ref(4096 + 8);
    tqc_bit_writer w;
    tqc_bit_writer_init(&w, buf.data());
    uint32_t pos = 0;
    // One step adds at most 56 bits, so stopping 64 bits early keeps pos inside the 4096 bytes.
    while (pos < 4096 * 8 - 64) {
        if (rng() % 50 == 0) {
            tqc_bit_writer_align(&w);
            // Rounds up to a whole byte, 13 to 16, and leaves 16 alone. The reference is not
            // touched, so the skipped bits must be 0 in the writer's output.
            pos = (pos + 7) & ~7u;
            continue;
        }
        const bool wide = rng() % 3 == 0;
        // From any bit offset 0 to 7 within a byte, 25 bits end within 32 and 56 end within 64.
        const uint32_t n = wide ? 1 + rng() % 56 : 1 + rng() % 25;
        const uint64_t v = ((uint64_t(rng()) << 32) | rng()) & ((uint64_t(1) << n) - 1);
        if (wide)
            tqc_bit_writer_put_wide(&w, v, n);
        else
            tqc_bit_writer_put(&w, static_cast<uint32_t>(v), n);
        for (uint32_t i = 0; i < n; ++i, ++pos)
            if ((v >> i) & 1) ref[pos >> 3] |= static_cast<uint8_t>(1u << (pos & 7));
        ASSERT_EQ(tqc_bit_writer_bit_count(&w), pos);
    }
    EXPECT_EQ(tqc_bit_writer_byte_count(&w), (pos + 7) / 8);
    EXPECT_EQ(0, std::memcmp(buf.data(), ref.data(), (pos + 7) / 8));
    // Seeking back and writing over keeps what lies before the position.
    tqc_bit_writer_seek(&w, 16);
    // Bit 16 is the start of byte 2, so these 8 bits must replace that byte completely.
    tqc_bit_writer_put(&w, 0xAB, 8);
    EXPECT_EQ(buf[2], 0xAB);
    EXPECT_EQ(buf[1], ref[1]);
}

}  // namespace
