// Block and macroblock writers against a bit-by-bit writer built from the printed code set:
// codes joined into wide puts, escapes, long runs and bits carried from one block to the next
// must give exactly the stream that writing every codeword on its own gives.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codecs/tavicor/common/tqc_code_tables.h"
#include "codecs/tavicor/encoder/tqc_macroblock.h"
#include "core/cpu/cpu_features.h"

namespace {

// Spells a codeword from its highest used bit down, the order in which the code set is printed and
// its bits enter the stream.
std::string printed(tqc_codeword c) {
    std::string s;
    for (int i = c.length - 1; i >= 0; --i) s += ((c.bits >> i) & 1) ? '1' : '0';
    return s;
}

std::string number(uint32_t v, uint32_t n) {  // least significant bit first
    std::string s;
    for (uint32_t i = 0; i < n; ++i) s += ((v >> i) & 1) ? '1' : '0';
    return s;
}

// Builds a DC code from its definition instead of the lookup tables. The size is the bit length of
// the magnitude, 0 for d = 0, which then has no extra bits. For d = -5 the size is 3 and the extra
// value -5 + 8 - 1 = 2, written 010.
std::string dc_reference(int d, bool luma) {
    const uint32_t magnitude = static_cast<uint32_t>(d < 0 ? -d : d);
    uint32_t size = 0;
    while (magnitude >> size) ++size;
    const uint32_t extra = d >= 0 ? static_cast<uint32_t>(d) : static_cast<uint32_t>(d + (1 << size) - 1);
    return printed((luma ? tqc_dc_luma_size_codes : tqc_dc_chroma_size_codes)[size]) + number(extra, size);
}

// Looks for the pair in the code set and appends the sign, 1 for negative. A pair that is not
// there becomes an escape with a 6-bit run and the level plus 2048 in 12 bits, so the level must
// lie within -2048 to 2047.
std::string ac_reference(uint32_t run, int level) {
    const uint32_t magnitude = static_cast<uint32_t>(level < 0 ? -level : level);
    for (const tqc_ac_codeword& c : tqc_ac_codes)
        if (c.run == run && c.level == magnitude) return printed(c.code) + (level < 0 ? "1" : "0");
    return printed(tqc_escape_code) + number(run, 6) + number(static_cast<uint32_t>(level + 2048), 12);
}

// Takes positions 1 to 63 in array order. Zeros only lengthen the run, so those after the last
// non-zero level produce no code; the end of block covers them. It is written even after a level
// at position 63.
std::string block_reference(const int16_t* block, bool luma) {
    std::string s = dc_reference(block[0], luma);
    uint32_t run = 0;
    for (int p = 1; p < 64; ++p) {
        if (block[p] == 0) {
            ++run;
            continue;
        }
        s += ac_reference(run, block[p]);
        run = 0;
    }
    return s + printed(tqc_end_of_block_code);
}

// The AC mask the transform hands the writers: bit 64 - p set for a non-zero position p.
uint64_t ac_mask(const int16_t* block) {
    uint64_t m = 0;
    // Position 1 lands on bit 63 and position 63 on bit 1; bit 0 stays clear. The leading zeros of
    // the mask thus equal the run before the first code.
    for (int p = 1; p < 64; ++p)
        if (block[p]) m |= uint64_t(1) << (64 - p);
    return m;
}

std::string bits_of(const std::vector<uint8_t>& buf, uint32_t count) {
    std::string s;
    for (uint32_t i = 0; i < count; ++i) s += ((buf[i >> 3] >> (i & 7)) & 1) ? '1' : '0';
    return s;
}

struct content {
    const char* name;
    double density;  // share of non-zero AC positions; below 0: any count of codes from 0 to 63
    int max_level;
};
// The macroblock test takes the first entry for its empty runs, so that entry must keep density 0.
// A level limit of 45 gives levels on both sides of 40, the highest that has a code of its own.
const content contents[] = {
    {"empty", 0.0, 1},
    {"sparse small", 0.1, 3},
    {"dense small", 0.6, 2},
    {"every position", 1.0, 1},
    {"mid levels", 0.4, 45},
    {"escapes everywhere", 0.7, 2047},
    {"long runs", 0.03, 20},
    // Code lists of every length, and their ends at register and group boundaries.
    {"every count", -1, 2047},
};

// Fills one block with a DC from -2047 to 2047 and random AC levels up to max_level in magnitude.
// The number of draws depends on the content, but a given seed repeats the same blocks.
void fill_block(std::mt19937& rng, const content& c, int16_t* block) {
    std::uniform_real_distribution<double> u(0, 1);
    block[0] = static_cast<int16_t>(static_cast<int>(rng() % 4095) - 2047);
    // An exact count: k positions of 63 drawn one by one.
    const int count = c.density < 0 ? static_cast<int>(rng() % 64) : 0;
    int left = count;
    for (int p = 1; p < 64; ++p) {
        int level = 0;
        // In count mode, position p is taken with chance left / (64 - p), where 64 - p positions
        // remain including this one. Once left equals that number every draw succeeds, and at 0
        // none does, so exactly count positions are filled. In density mode left is not read.
        const bool coded = c.density < 0 ? static_cast<int>(rng() % static_cast<uint32_t>(64 - p)) < left : u(rng) < c.density;
        if (coded) {
            --left;
            level = 1 + static_cast<int>(rng() % static_cast<uint32_t>(c.max_level));
            if (rng() & 1) level = -level;
        }
        block[p] = static_cast<int16_t>(level);
    }
}

// Writes 200 blocks through one bit writer, so a block may start at any bit offset. A wrong carry
// from one block to the next shows up in the comparison.
TEST(TqcBlockWriter, EqualsCodewordByCodeword) {
    const tqc_vlc_tables& t = tqc_shared_vlc_tables();
    for (const content& c : contents) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(11);
        // 63 escapes of 24 bits take 189 bytes, so 200 bytes per block leave 11 for the DC code
        // and the end of block.
        std::vector<uint8_t> buf(200 * 200 + 16);
        tqc_bit_writer w;
        tqc_bit_writer_init(&w, buf.data());
        std::string expected;
        for (int i = 0; i < 200; ++i) {
            alignas(32) int16_t block[64];
            fill_block(rng, c, block);
            // The fill stops before position 63, which keeps the level it was given. A run of 62
            // is longer than any in the code set, so a level there must be escaped.
            if (i == 0) std::fill(block + 1, block + 63, int16_t(0));  // one code after a run of 62
            const bool luma = i % 3 != 0;
            tqc_emit_block_a(&t, block, &w, ac_mask(block), luma);
            expected += block_reference(block, luma);
        }
        ASSERT_EQ(tqc_bit_writer_bit_count(&w), expected.size());
        EXPECT_EQ(bits_of(buf, tqc_bit_writer_bit_count(&w)), expected);
    }
}

bool is_alpha(uint32_t mode) { return mode == tqc_mode_422_alpha || mode == tqc_mode_444_alpha; }
// Blocks 4 to 11 use the chroma DC codes; those before and after them use the luma ones.
bool luma_block(uint32_t b) { return b < 4 || b >= 12; }

// A macroblock of random kinds: each block empty, DC only, AC only or both.
void fill_macroblock(std::mt19937& rng, const content& c, uint32_t mode, uint32_t kind_bias, tqc_macroblock_state* s) {
    const tqc_block_order& order = tqc_block_order_of(mode);
    for (uint32_t i = 0; i < order.count; ++i) {
        const uint32_t b = order.index[i];
        int16_t* block = s->blocks[b];
        fill_block(rng, c, block);
        // Bit 1 of kind keeps the DC and bit 0 keeps the AC levels. A bias of 0 gives 3 for each
        // block, and 8 gives only 0, 1 or 2.
        const uint32_t kind = rng() % 8 < kind_bias ? rng() % 3 : 3;  // a bias towards blocks in full
        if (!(kind & 2)) block[0] = 0;
        if (!(kind & 1)) std::fill(block + 1, block + 64, int16_t(0));
        // The mask and the kind are taken from the final levels, not from the draw, because a kept
        // DC can be 0 and a kept AC part can be empty. The mask must come first, as the kind
        // depends on it.
        s->ac_masks[b] = ac_mask(block);
        s->kinds[b] = static_cast<uint8_t>(2 * (block[0] != 0) + (s->ac_masks[b] != 0));
    }
}

// Each escape stands for tqc_skip_run_escape macroblocks. The remainder always follows, even when
// it is 0 and costs the single bit "1".
std::string skip_run_reference(uint32_t n) {
    std::string s;
    for (; n >= tqc_skip_run_escape; n -= tqc_skip_run_escape) s += "00000";
    const tqc_codeword c = tqc_skip_run_code(n);
    return s + number(c.bits, c.length);
}

// Empty blocks save 4 (chroma) or 5 bits under prefixes, DC-only ones 2, the others pay 1.
int savings_reference(const tqc_macroblock_state& s, uint32_t mode) {
    const tqc_block_order& order = tqc_block_order_of(mode);
    int sum = 0;
    for (uint32_t i = 0; i < order.count; ++i) {
        const uint32_t b = order.index[i];
        // An empty luma block in full is "100" for DC 0 plus the end of block, and the prefix "10"
        // replaces all of it. The chroma code for DC 0 is one bit shorter, so it saves one bit
        // less. A DC-only block trades its end of block for a two-bit prefix.
        sum += s.kinds[b] == tqc_block_empty ? (luma_block(b) ? 5 : 4) : s.kinds[b] == tqc_block_dc_only ? 2 : -1;
    }
    return sum;
}

// Spells a coded macroblock: the run of skipped ones before it, a bit for the form, the colour
// blocks, then the alpha part if the mode has one. It must not be called for a macroblock without
// coded blocks, which only lengthens the run.
std::string skip_macroblock_reference(const tqc_macroblock_state& s, uint32_t mode, uint32_t skipped) {
    const tqc_block_order& order = tqc_block_order_of(mode);
    // A tie goes to the prefixes: four full blocks and two DC-only ones give -4 + 4 = 0 and are
    // not written in full.
    const bool full = savings_reference(s, mode) < 0;
    std::string out = skip_run_reference(skipped) + (full ? "1" : "0");
    auto block = [&](uint32_t b) {
        if (full) return block_reference(s.blocks[b], luma_block(b));
        if (s.kinds[b] == tqc_block_empty) return std::string("10");
        std::string prefixed = s.kinds[b] == tqc_block_dc_only ? "11" : "0";
        prefixed += s.kinds[b] == tqc_block_dc_only ? dc_reference(s.blocks[b][0], luma_block(b)) : block_reference(s.blocks[b], luma_block(b));
        return prefixed;
    };
    // In the alpha modes the last four blocks of the order are the alpha ones.
    const uint32_t colour = is_alpha(mode) ? order.count - 4 : order.count;
    for (uint32_t i = 0; i < colour; ++i) out += block(order.index[i]);
    if (is_alpha(mode)) {
        bool empty = true;
        for (uint32_t i = colour; i < order.count; ++i) empty &= s.kinds[order.index[i]] == tqc_block_empty;
        // This bit is written in both forms. When it is 1 the four alpha blocks are left out, even
        // if the rest of the macroblock is in full.
        out += empty ? "1" : "0";
        if (!empty)
            for (uint32_t i = colour; i < order.count; ++i) out += block(order.index[i]);
    }
    return out;
}

struct writer_path {
    const char* name;
    tqc_macroblock_writer plain, skip;
    bool available;
};

// Lists the writers to compare. A vector path is called only when the processor reports both flags
// it needs; otherwise the test passes over it.
std::vector<writer_path> writer_paths() {
    std::vector<writer_path> paths{{"portable", tqc_emit_macroblock_a, tqc_write_macroblock_skip, true}};
#if defined(__x86_64__)
    const uint32_t f = vyn::cpu::features();
    paths.push_back({"avx2", tqc_emit_macroblock_a_avx2, tqc_write_macroblock_skip_avx2, (f & vyn::cpu::vector_unit) && (f & vyn::cpu::avx2)});
    paths.push_back({"avx512", tqc_emit_macroblock_a_avx512, tqc_write_macroblock_skip_avx512, (f & vyn::cpu::vector_unit) && (f & vyn::cpu::avx512)});
#endif
    return paths;
}

const uint32_t modes[] = {tqc_mode_420, tqc_mode_422, tqc_mode_444, tqc_mode_422_alpha, tqc_mode_444_alpha};

// Runs the plain and the skip writer on the same macroblocks, each into its own buffer, and
// collects the expected bits alongside. Seeding by mode alone gives every path the same input for
// a given mode and content.
TEST(TqcMacroblockWriter, EveryPathEqualsCodewordByCodeword) {
    const tqc_vlc_tables& t = tqc_shared_vlc_tables();
    for (const writer_path& path : writer_paths()) {
        if (!path.available) continue;
        for (const uint32_t mode : modes)
            for (const content& c : contents) {
                SCOPED_TRACE(testing::Message() << path.name << ", mode " << mode << ", " << c.name);
                std::mt19937 rng(5 + mode);
                auto s = std::make_unique<tqc_macroblock_state>();
                // The count of skipped macroblocks lives in this state and carries over from call
                // to call, so it has to start at 0.
                std::memset(static_cast<void*>(s.get()), 0, sizeof *s);
                std::vector<uint8_t> plain_buf(100 * 4096), skip_buf(100 * 4096);
                tqc_bit_writer plain, skip;
                tqc_bit_writer_init(&plain, plain_buf.data());
                tqc_bit_writer_init(&skip, skip_buf.data());
                std::string plain_expected, skip_expected;
                uint32_t skipped = 0;
                for (int i = 0; i < 100; ++i) {
                    // Every fourth macroblock has only empty blocks; runs of them pass 31 at times.
                    const bool empty_run = i % 4 == 0 || (i >= 40 && i < 80);
                    // Macroblocks 40 to 80 are all forced empty, a run of at least 41, which needs
                    // an escape. For the others, i % 9 moves the bias through 0 to 8.
                    fill_macroblock(rng, empty_run ? contents[0] : c, mode, empty_run ? 8 : i % 9, s.get());
                    if (empty_run) {
                        const tqc_block_order& order = tqc_block_order_of(mode);
                        for (uint32_t k = 0; k < order.count; ++k) {
                            // Density 0 clears only the AC levels; a random DC can remain. The DC
                            // and the kind are reset together so that they agree.
                            s->blocks[order.index[k]][0] = 0;
                            s->kinds[order.index[k]] = tqc_block_empty;
                        }
                    }
                    path.plain(s.get(), &t, mode, &plain);
                    plain_expected += [&] {
                        std::string m;
                        const tqc_block_order& order = tqc_block_order_of(mode);
                        for (uint32_t k = 0; k < order.count; ++k) m += block_reference(s->blocks[order.index[k]], luma_block(order.index[k]));
                        return m;
                    }();
                    const int expected_savings = savings_reference(*s, mode);
                    bool coded = false;
                    // Decided from the kinds rather than from empty_run, since random content can
                    // also leave every block empty.
                    for (uint32_t k = 0; k < tqc_block_order_of(mode).count; ++k) coded |= s->kinds[tqc_block_order_of(mode).index[k]] != 0;
                    path.skip(s.get(), &t, mode, &skip);
                    EXPECT_EQ(s->savings, expected_savings);
                    // An empty macroblock adds no bits yet. It is only counted, and the count goes
                    // out in front of the next coded one.
                    if (!coded) {
                        ++skipped;
                        EXPECT_EQ(s->skipped, skipped);
                        continue;
                    }
                    skip_expected += skip_macroblock_reference(*s, mode, skipped);
                    skipped = 0;
                    EXPECT_EQ(s->skipped, 0u);
                }
                // The lengths are compared first, and a mismatch ends the test before the long bit
                // strings are built and printed.
                ASSERT_EQ(tqc_bit_writer_bit_count(&plain), plain_expected.size());
                EXPECT_EQ(bits_of(plain_buf, tqc_bit_writer_bit_count(&plain)), plain_expected);
                ASSERT_EQ(tqc_bit_writer_bit_count(&skip), skip_expected.size());
                EXPECT_EQ(bits_of(skip_buf, tqc_bit_writer_bit_count(&skip)), skip_expected);
                // The run left at the end goes out on its own.
                tqc_write_skip_run(s.get(), &skip);
                // With no macroblock pending, the run of 0 is still expected as one bit.
                EXPECT_EQ(bits_of(skip_buf, tqc_bit_writer_bit_count(&skip)), skip_expected + skip_run_reference(skipped));
            }
    }
}

}  // namespace
