// The decoder against streams written bit by bit: every code of the table at any
// alignment, the AC reader's edge cases, and crafted pictures whose lengths,
// offsets, skip runs and codes no sound encoder writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "codecs/tavicor/common/tqc_bit_writer.h"
#include "codecs/tavicor/common/tqc_bitstream.h"
#include "codecs/tavicor/common/tqc_code_tables.h"
#include "codecs/tavicor/decoder/tqc_ac_reader.h"
#include "codecs/tavicor/decoder/tqc_decoder.h"

using namespace vyn::tavicor;

namespace {

// A bit stream built by hand in the decoder's order. The writer is set up on this object's own
// buffer, so helpers take the stream by reference. The zeroed 65536 bytes leave ample room: 300
// escapes of 24 bits need only 900.
struct stream {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 16, 0);
    tqc_bit_writer w;
    stream() { tqc_bit_writer_init(&w, bytes.data()); }
    // Table codes are bit-reversed before writing, while number() writes its value as it stands.
    // Skip-run codes go through number(), so they must not be reversed here.
    void code(tqc_codeword c) { tqc_bit_writer_put(&w, tqc_reverse_bits(c.bits, c.length), c.length); }
    void number(uint32_t v, uint32_t n) { tqc_bit_writer_put(&w, v, n); }
    // Writes the table's code when it has one for this run and magnitude, and an escape otherwise,
    // so a caller may pass what the table lacks. The table is searched by absolute level because
    // the sign travels in a bit of its own, 1 for negative.
    void pair(int run, int level) {
        for (const tqc_ac_codeword& c : tqc_ac_codes)
            if (c.run == run && c.level == std::abs(level)) {
                code(c.code);
                number(level < 0, 1);
                return;
            }
        escape(run, level);
    }
    // The run takes 6 bits and the level 12 bits with 2048 added, which allows runs 0..63 and
    // levels -2048..2047. Level -41 is written as 2007 and level 0 as 2048.
    void escape(int run, int level) {
        code(tqc_escape_code);
        number(static_cast<uint32_t>(run), 6);
        number(static_cast<uint32_t>(level + 2048), 12);
    }
    void eob() { code(tqc_end_of_block_code); }
    uint32_t bits() const { return tqc_bit_writer_bit_count(&w); }
    // Pads to a whole byte and returns a copy cut to the bytes written. bits() must be read before
    // this if a test needs the exact end, since the padding would otherwise count.
    std::vector<uint8_t> finish() {
        tqc_bit_writer_align(&w);
        return {bytes.begin(), bytes.begin() + tqc_bit_writer_byte_count(&w)};
    }
};

// What one block decode leaves behind: the levels in raster order, a mask with one bit for each
// row of eight that was coded (bit 0 is the top row) plus the damaged flag, and the bit position
// where reading stopped.
struct ac_result {
    int16_t block[tqc_block_stride];
    uint32_t mask;
    uint64_t end_bit;
};

// Decodes the AC part that starts at bit `start` of exactly-sized bytes.
ac_result read_ac(const std::vector<uint8_t>& bytes, uint32_t start) {
    // Zeroed first, so a place no code reaches compares as 0 in the tests.
    ac_result r{};
    tqc_cache_reader reader;
    tqc_reader_start(reader, bytes.data(), static_cast<uint32_t>(bytes.size()), start);
    r.mask = tqc_decode_coefficients(tqc_ac_reader_tables(), r.block, reader);
    r.end_bit = tqc_reader_bit_position(reader);
    return r;
}

}  // namespace

// Builds a block and its expected result side by side, then checks levels, row mask and end
// position. The seed is fixed and the generator's sequence is standard, so a failing iteration
// number leads back to the same stream.
TEST(TqcDecAcReader, RandomBlocksDecodeExactlyAtAnyAlignment) {
    std::mt19937 rng(5);
    for (int iter = 0; iter < 4000; ++iter) {
        stream s;
        const uint32_t lead = rng() % 40;
        // Puts 0..39 random bits ahead of the block in pieces of at most 16; 39 becomes 16, 16 and
        // 7. The reader must start behind them at any offset within a byte.
        for (uint32_t left = lead; left > 0;) {
            const uint32_t n = std::min(left, 16u);
            s.number(rng() & ((1u << n) - 1), n);
            left -= n;
        }
        int16_t expect[64] = {};
        uint32_t mask = 0;
        // Scan position 0 belongs to the DC, which the AC reader does not produce, so the first
        // code with run 0 lands on position 1.
        int next = 1;
        while (next < 64 && rng() % 12) {
            const bool table = rng() % 4 != 0;
            int run, level;
            if (table) {
                const tqc_ac_codeword& c = tqc_ac_codes[rng() % tqc_ac_code_count];
                run = c.run;
                level = (rng() & 1) ? -c.level : c.level;
            } else {
                run = static_cast<int>(rng() % 8);
                level = static_cast<int>(rng() % 4096) - 2048;
            }
            // A code that would pass position 63 is dropped before it is written, so stream and
            // expectation stay in step. At next = 60, run 3 still fits on 63 and run 4 ends the
            // block.
            if (next + run > 63) break;
            if (table) s.pair(run, level); else s.escape(run, level);
            expect[tqc_zigzag[next + run]] = static_cast<int16_t>(level);
            // The row is marked even when an escape drew level 0: the mask tells which rows were
            // coded, not which hold a nonzero level.
            mask |= 1u << (tqc_zigzag[next + run] / 8);
            next += run + 1;
        }
        s.eob();
        // Taken before the trailing bits are added. It counts the lead bits too, as the reader's
        // position is measured from the start of the data.
        const uint32_t end = s.bits();
        s.number(rng() & 0xFFFF, 16);  // whatever follows the block
        const std::vector<uint8_t> bytes = s.finish();
        const ac_result r = read_ac(bytes, lead);
        ASSERT_EQ(0, std::memcmp(expect, r.block, sizeof expect)) << "iter " << iter;
        ASSERT_EQ(mask, r.mask) << "iter " << iter;
        ASSERT_EQ(end, r.end_bit) << "iter " << iter;
    }
}

// Leads of 0..7 bits put each code at every offset within a byte, with both signs. The mask is
// compared whole, so a stray row bit or the damaged flag fails as well.
TEST(TqcDecAcReader, EveryCodeInBothSigns) {
    for (const tqc_ac_codeword& c : tqc_ac_codes)
        for (int sign : {1, -1})
            for (uint32_t lead = 0; lead < 8; ++lead) {
                stream s;
                s.number(0, lead);
                s.pair(c.run, sign * c.level);
                s.eob();
                const uint32_t end = s.bits();
                const ac_result r = read_ac(s.finish(), lead);
                const int raster = tqc_zigzag[1 + c.run];
                ASSERT_EQ(sign * c.level, r.block[raster]) << int(c.run) << "/" << int(c.level);
                ASSERT_EQ(end, r.end_bit) << int(c.run) << "/" << int(c.level);
                ASSERT_EQ(1u << (raster / 8), r.mask);
            }
}

TEST(TqcDecAcReader, EdgeCases) {
    struct edge {
        const char* name;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*write)(stream&);
        uint32_t mask;
        uint32_t bits;  // 0: not checked
        int raster;     // coefficient to check, or -1
        int value;
    };
    // Bit counts include the 4-bit end of block. An escape is 6 + 6 + 12 = 24 bits, giving 28; a
    // (0,1) pair with its sign is 3, so eight give 28 and three hundred give 904. Masks follow the
    // zigzag: run 3 from position 1 lands on position 4, raster 9, which is row 1 and mask 0x02.
    // Run 63 lands on 64, outside the block, and marks no row.
    const edge cases[] = {
        {"end of block only", [](stream& s) { s.eob(); }, 0, 4, -1, 0},
        {"eight (0,+1) codes", [](stream& s) { for (int i = 0; i < 8; ++i) s.pair(0, 1); s.eob(); }, 0x07, 28, tqc_zigzag[8], 1},
        {"escape of level 0 flags its row", [](stream& s) { s.escape(3, 0); s.eob(); }, 0x02, 28, 9, 0},
        {"run 63 lands past the block", [](stream& s) { s.escape(63, 5); s.eob(); }, 0, 28, -1, 0},
        {"codes after the block's end are dropped",
         [](stream& s) { s.escape(62, 5); s.pair(0, 1); s.pair(4, -2); s.eob(); }, 0x80, 0, 63, 5},
        {"level -41 escapes to 2007", [](stream& s) { s.code(tqc_escape_code); s.number(0, 6); s.number(2007, 12); s.eob(); }, 1, 28, 1, -41},
        {"pair (1,20) long code", [](stream& s) { s.code(tqc_code("0000 0000 1011 1")); s.number(0, 1); s.eob(); }, 0x02, 18, 8, 20},
        {"pair (2,6) negative", [](stream& s) { s.code(tqc_code("0000 0001 1000")); s.number(1, 1); s.eob(); }, 0x04, 17, 16, -6},
        // Many windows of short codes past the block's end: the reader runs on to the end of block.
        {"three hundred (0,-1) codes fill the block and drop the rest",
         [](stream& s) { for (int i = 0; i < 300; ++i) s.pair(0, -1); s.eob(); }, 0xFF, 904, 63, -1},
    };
    for (const edge& e : cases) {
        stream s;
        e.write(s);
        const ac_result r = read_ac(s.finish(), 0);
        EXPECT_EQ(e.mask, r.mask) << e.name;
        if (e.bits) {
            EXPECT_EQ(e.bits, r.end_bit) << e.name;
        }
        if (e.raster >= 0) {
            EXPECT_EQ(e.value, r.block[e.raster]) << e.name;
        }
    }
}

// Twelve zero bits match no code. The reader must flag the block yet keep what it decoded earlier,
// here the 3 at raster 1, and must not go on to the end of block written behind them.
TEST(TqcDecAcReader, TwelveZeroBitsEndTheBlockAsDamaged) {
    stream s;
    s.pair(0, 3);
    s.number(0, 12);
    s.eob();
    const ac_result r = read_ac(s.finish(), 0);
    EXPECT_TRUE(r.mask & tqc_ac_damaged);
    EXPECT_EQ(3, r.block[1]);
    // A block cut off by the end of the data reads zero bits and stops the same way.
    const ac_result cut = read_ac(std::vector<uint8_t>{0x01}, 0);
    EXPECT_TRUE(cut.mask & tqc_ac_damaged);
}

TEST(TqcDecAcReader, LaneWindowsPutTheLevelsOfTheirPairs) {
    // Every window of pairs (and end of block): the lane form, its levels taken
    // in order into the set lanes, writes what the pairs write within the 32
    // positions from the cursor, nothing else there, and moves the cursor alike.
    const tqc_ac_tables& t = tqc_ac_reader_tables();
    const tqc_ac_lane_tables& l = tqc_ac_reader_lane_tables();
    int windows = 0;
    for (uint32_t w = 0; w < tqc_ac_window_count; ++w) {
        // The kind sits in the bits above the low four. Windows of the other kinds are passed
        // over, as only these two are compared with the lane form.
        const uint32_t kind = t.used_kind[w] >> 4;
        if (kind != ac_pairs && kind != ac_end) continue;
        ++windows;
        const tqc_ac_window& e = t.window[w];
        // Longer than the 32 places compared, so an offset of 32 or more still has somewhere to
        // land without disturbing the result.
        int16_t pairs[96] = {}, lanes[96] = {};
        int used = 0;
        for (int i = 0; i < 3; ++i) {
            pairs[e.offset[i]] = e.level[i];
            // Only offsets below 32 have a lane, so the rest are left out of the count that the
            // set lanes must match.
            used += e.offset[i] < 32;
        }
        ASSERT_EQ(used, __builtin_popcount(l.window[w].lanes)) << "window " << w;
        const tqc_ac_lanes& x = l.window[w];
        int next = 0;
        for (int lane = 0; lane < 32; ++lane)
            if (x.lanes >> lane & 1) {
                // Checked before the read below, since a window carries at most three levels and a
                // fourth set lane would index past them.
                ASSERT_LT(next, 3) << "window " << w;
                lanes[lane] = x.level[next++];
            }
        for (int p = 0; p < 32; ++p) ASSERT_EQ(pairs[p], lanes[p]) << "window " << w << ", offset " << p;
        ASSERT_EQ(e.advance, x.advance) << "window " << w;
    }
    // Guards the test itself: if the filter above matched few windows or none, the loop would pass
    // without proving much.
    EXPECT_GT(windows, 4000);
}

TEST(TqcDecAcReader, ScanOrderOutputMatchesRasterOutput) {
    // The same codes through both outputs: equal levels at every place, equal end
    // bits; the scan output's rows name only its lone codes, the rest come from
    // the levels. Runs far past the block and a long tail of short codes keep its
    // positions inside its buffer (ASan sees a write past it).
    std::mt19937 rng(9);
    for (int iter = 0; iter < 2000; ++iter) {
        stream s;
        // One iteration in ten may run to 300 codes, the others to 40. Unlike the random blocks
        // above, nothing stops at position 63, so many streams overrun the block on purpose.
        const int codes = 1 + static_cast<int>(rng() % (iter % 10 == 0 ? 300 : 40));
        for (int i = 0; i < codes; ++i) {
            if (rng() % 8 == 0) {
                const int level = rng() % 4 ? static_cast<int>(rng() % 4096) - 2048 : 0;  // level 0 names its row
                s.escape(static_cast<int>(rng() % 64), level);
            } else {
                const tqc_ac_codeword& c = tqc_ac_codes[rng() % tqc_ac_code_count];
                s.pair(c.run, (rng() & 1) ? -c.level : c.level);
            }
        }
        s.eob();
        s.number(rng() & 0xFFFF, 16);
        const std::vector<uint8_t> bytes = s.finish();
        const ac_result raster = read_ac(bytes, 0);
        std::vector<int16_t> scan(tqc_ac_scan_stride, 0);  // exactly the buffer the reader may write
        tqc_cache_reader reader;
        tqc_reader_start(reader, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
        tqc_ac_to_scan out{scan.data(), tqc_ac_reader_tables()};
        const uint32_t lone_rows = tqc_read_ac(tqc_ac_reader_tables(), out, reader);
        ASSERT_EQ(raster.end_bit, tqc_reader_bit_position(reader)) << "iter " << iter;
        // The scan output reports fewer rows than the raster mask. The missing ones are rebuilt
        // below from nonzero levels; an escape of level 0 leaves no such trace, so its row has to
        // be in this value already.
        uint32_t rows = lone_rows & 0xFF;
        for (int p = 1; p < 64; ++p) {
            ASSERT_EQ(raster.block[tqc_zigzag[p]], scan[p]) << "iter " << iter << " position " << p;
            if (scan[p]) rows |= 1u << (tqc_zigzag[p] / 8);
        }
        // The damaged flag lies outside the low eight bits, so it is added back before the whole
        // masks are compared.
        ASSERT_EQ(raster.mask, rows | (lone_rows & tqc_ac_damaged)) << "iter " << iter;
    }
}

// ---- Pictures ----

namespace {

// Output of one decode. At depth 0 colour holds packed UYVY and chroma goes unused; at depth 16
// colour holds the luma and chroma its own plane.
struct planes {
    std::vector<uint8_t> colour, chroma, alpha;
};

// The digit selects the picture format given to the decoder's create call, and should agree with
// the one in a new-framing header.
struct picture_case {
    const char* name;
    uint32_t digit;
    int width, height;
    std::vector<uint8_t> bytes;
};

// Decodes with the output filled two ways first: equal results show that every
// sample was written.
int decode_twice(tqc_decoder& d, const picture_case& c, uint32_t depth, planes* out) {
    planes p[2];
    int result[2];
    const int bpp = 2;
    for (int k = 0; k < 2; ++k) {
        // UYVY rows hold whole pixel pairs, P216 luma rows two bytes a pixel.
        const size_t s0 = size_t(c.width + 1) / 2 * 4, luma = depth ? size_t(2) * c.width : s0;
        // Rows are packed without padding. At width 17 a UYVY row is 9 pairs of 4 bytes, 36 in
        // all, while a 16-bit luma row is 34.
        p[k].colour.assign(luma * c.height, k ? 0xFF : 0x00);
        p[k].chroma.assign(s0 * c.height, k ? 0xFF : 0x00);
        p[k].alpha.assign(size_t(c.width) * c.height * (depth ? 2 : 1), k ? 0xFF : 0x00);
        std::vector<uint8_t> exact = c.bytes;  // exactly sized, so ASan sees any over-read
        // Both passes use the same decoder, so equal results also show that the first decode left
        // nothing behind that changes the second.
        result[k] = tqc_decode_picture(&d, exact.data(), exact.size(), p[k].colour.data(), int32_t(luma),
                                       depth ? p[k].chroma.data() : nullptr, int32_t(s0), p[k].alpha.data(),
                                       c.width * (depth ? 2 : 1), depth);
    }
    (void)bpp;
    EXPECT_EQ(result[0], result[1]) << c.name;
    EXPECT_EQ(p[0].colour, p[1].colour) << c.name << ": colour not fully written";
    EXPECT_EQ(p[0].alpha, p[1].alpha) << c.name << ": alpha not fully written";
    // At depth 0 the decoder was given no chroma plane, so the two buffers still hold their
    // different fills and would never compare equal.
    if (depth) {
        EXPECT_EQ(p[0].chroma, p[1].chroma) << c.name << ": chroma not fully written";
    }
    if (out) *out = p[0];
    return result[0];
}

// Eight bytes: quality plus 100, width and height with the low byte first, the digit in the high
// four bits, flags, and a zero. The first row unit therefore starts at byte 8, which the tests
// below patch directly.
std::vector<uint8_t> new_header(int quality, int width, int height, uint32_t digit, bool short_dc) {
    return {uint8_t(quality + 100), uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8),
            uint8_t(digit << 4), uint8_t(short_dc ? 3 : 0), 0};
}

void append_u24(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x >> 16));
}

// A row unit holding the given bits (written by f), with its length.
template <class F>
void append_row(std::vector<uint8_t>& v, F f) {
    // Three bytes are reserved up front and filled in once the size is known. The length counts
    // those three bytes, so a unit with no data has length 3.
    stream s;
    s.number(0, 24);
    f(s);
    std::vector<uint8_t> unit = s.finish();
    const uint32_t length = uint32_t(unit.size());
    unit[0] = uint8_t(length);
    unit[1] = uint8_t(length >> 8);
    unit[2] = uint8_t(length >> 16);
    v.insert(v.end(), unit.begin(), unit.end());
}

// A skip-run code for n (0..30) followed by nothing.
void skip_code(stream& s, uint32_t n) {
    const tqc_codeword c = tqc_skip_run_code(n);
    s.number(c.bits, c.length);
}

std::vector<uint8_t> grey_new_picture(int width, int height, uint32_t digit) {
    std::vector<uint8_t> v = new_header(90, width, height, digit, false);
    const uint32_t mbs = uint32_t(width + 15) / 16;
    for (int r = 0; r < (height + 15) / 16; ++r)
        append_row(v, [&](stream& s) {
            uint32_t n = mbs;
            // Five zero bits stand for 31 skipped macroblocks, and a closing code of 0..30 always
            // follows. A count of 31 thus becomes one group and then the code for 0.
            while (n > 30) { s.number(0, 5); n -= 31; }
            skip_code(s, n);
        });
    return v;
}

}  // namespace

TEST(TqcDecPicture, GreyNewFramingRowsAreSkipRunsOnly) {
    const picture_case c{"grey", 2, 1920, 32, grey_new_picture(1920, 32, 2)};
    // 120 macroblocks: three groups of five zero bits, then the 9-bit code for 27.
    EXPECT_EQ(6u, c.bytes[8] | c.bytes[9] << 8 | c.bytes[10] << 16);
    tqc_decoder d;
    ASSERT_TRUE(tqc_decoder_create(&d, 2, 1920, 32, true));
    planes p;
    EXPECT_EQ(tqc_decode_ok, decode_twice(d, c, 0, &p));
    // Macroblocks that are skipped come out mid-grey, 128 in each UYVY byte or 32768 in 16 bits,
    // and alpha is opaque although this format carries none.
    for (uint8_t b : p.colour) ASSERT_EQ(128, b);
    for (uint8_t b : p.alpha) ASSERT_EQ(255, b);
    EXPECT_EQ(tqc_decode_ok, decode_twice(d, c, 16, &p));
    for (size_t i = 0; i < p.colour.size(); i += 2) ASSERT_EQ(32768, p.colour[i] | p.colour[i + 1] << 8);
    tqc_decoder_destroy(&d);
}

TEST(TqcDecPicture, ProbeForHighBitDepth) {
    std::vector<uint8_t> v = new_header(90, 64, 16, 2, true);
    // The flag is added to the short DC bits already there, 3 becoming 7, so the probe has to test
    // its own bit and not the whole byte.
    v[6] |= 4;
    EXPECT_TRUE(tqc_is_high_bit_depth(v.data(), v.size()));
    v[0] = 199;  // outside the new-header range the probe looks for a trailer
    EXPECT_FALSE(tqc_is_high_bit_depth(v.data(), v.size()));
    std::vector<uint8_t> old(20, 0);
    old[0] = 90;
    // In the old framing the flag stands in the byte just before the four that close the picture.
    old[15] = 4;
    const uint8_t magic[4] = {'F', 'C', 'Q', 'T'};
    std::memcpy(old.data() + 16, magic, 4);
    EXPECT_TRUE(tqc_is_high_bit_depth(old.data(), old.size()));
    // Same bytes, shorter stated size: the trailer is no longer part of the picture, so the answer
    // has to follow the size.
    EXPECT_FALSE(tqc_is_high_bit_depth(old.data(), 1));
    EXPECT_FALSE(tqc_is_high_bit_depth(old.data(), 0));
}

TEST(TqcDecPicture, CreateRefusesWhatItCannotDecode) {
    tqc_decoder d;
    EXPECT_FALSE(tqc_decoder_create(&d, 3, 64, 64, true));
    EXPECT_FALSE(tqc_decoder_create(&d, 2, 0, 64, true));
    EXPECT_FALSE(tqc_decoder_create(&d, 2, 64, -1, true));
    EXPECT_FALSE(tqc_decoder_create(&d, 2, 1 << 20, 64, true));
    tqc_decoder_destroy(&d);  // harmless on a refused decoder
    ASSERT_TRUE(tqc_decoder_create(&d, 2, 64, 16, true));
    uint8_t out[64 * 2 * 16];
    const uint8_t b = 150;
    // Each of the three calls has one unusable argument: no data, a depth of 4, then no output
    // plane. That is refused outright, unlike a damaged picture, which is still decoded and
    // written.
    EXPECT_EQ(tqc_decode_refused, tqc_decode_picture(&d, &b, 0, out, 128, nullptr, 0, nullptr, 0, 0));
    EXPECT_EQ(tqc_decode_refused, tqc_decode_picture(&d, &b, 1, out, 128, nullptr, 0, nullptr, 0, 4));
    EXPECT_EQ(tqc_decode_refused, tqc_decode_picture(&d, &b, 1, nullptr, 128, nullptr, 0, nullptr, 0, 0));
    tqc_decoder_destroy(&d);
}

TEST(TqcDecPicture, HostileStreamsStayInsideAndWriteEverySample) {
    std::vector<picture_case> cases;
    auto grey = grey_new_picture(40, 40, 7);
    cases.push_back({"sound grey picture", 7, 40, 40, grey});
    cases.push_back({"sound grey picture, one pixel", 2, 1, 1, grey_new_picture(1, 1, 2)});
    cases.push_back({"sound grey picture, odd size", 0, 17, 3, grey_new_picture(17, 3, 0)});
    cases.push_back({"first byte only", 7, 40, 40, {150}});
    cases.push_back({"header only", 7, 40, 40, new_header(90, 40, 40, 7, false)});
    {
        auto v = grey;
        // A length includes its own three bytes, so 0 is impossible, and a decoder stepping by it
        // would never leave this unit.
        v[8] = 0; v[9] = 0; v[10] = 0;  // a row unit of length 0
        cases.push_back({"row length 0", 7, 40, 40, v});
    }
    {
        auto v = grey;
        v[8] = 0xFF; v[9] = 0xFF; v[10] = 0xFF;  // past the end
        cases.push_back({"row length past the end", 7, 40, 40, v});
    }
    {
        auto v = new_header(90, 40, 40, 7, false);
        // Skips 3 x 31 + 30 = 123 macroblocks where a 40-pixel row has only 3.
        append_row(v, [](stream& s) { s.number(0, 5); s.number(0, 5); s.number(0, 5); skip_code(s, 30); });
        cases.push_back({"skip run longer than the row", 7, 40, 40, v});
    }
    {
        auto v = new_header(90, 40, 16, 2, false);
        append_row(v, [](stream& s) {
            skip_code(s, 0);
            s.number(1, 1);  // F = 1: blocks coded in full
            // Two escapes of run 63 move the position from 1 to 65 and then to 129, so the pair
            // after them also falls outside the block.
            for (int b = 0; b < 8; ++b) { s.code(tqc_code("100")); s.escape(63, 1); s.escape(63, 1); s.pair(0, 1); s.eob(); }
            skip_code(s, 0);
            s.number(0, 1);  // F = 0: kind prefixes, then twelve zero bits where AC codes belong
            for (int b = 0; b < 8; ++b) { s.number(0, 1); s.code(tqc_code("100")); s.number(0, 12); }
        });
        cases.push_back({"codes past position 63 and twelve zero bits", 2, 40, 16, v});
    }
    {
        // The old framing starts with four bytes, the first without the 100 that new_header adds.
        // Slices follow from byte 4, each led by its length; 3 means a slice with no data.
        std::vector<uint8_t> v = {90, 4, 0, 0};
        for (int i = 0; i < 4; ++i) append_u24(v, 3);
        cases.push_back({"old framing, empty slices", 2, 40, 40, v});
        auto w = v;
        w[1] = 0xF0;  // second field offset past the end
        cases.push_back({"old framing, field offset past the end", 2, 40, 40, w});
        auto x = v;
        x[4] = 0xFF; x[5] = 0xFF; x[6] = 0xFF;
        cases.push_back({"old framing, slice past the end", 2, 40, 40, x});
        auto y = v;
        // A length of 1 would end the slice inside its own length field.
        y[4] = 1; y[5] = 0; y[6] = 0;
        cases.push_back({"old framing, slice length below 3", 2, 40, 40, y});
        cases.push_back({"legacy framing, truncated header", 0, 40, 40, {10, 4}});
    }
    {
        std::vector<uint8_t> v = {95, 4, 0, 0};
        std::mt19937 rng(1);
        for (int i = 0; i < 4; ++i) {
            // 200 random bytes plus the three of the length itself. The lengths are sound, so the
            // damage lies in the slice data alone.
            append_u24(v, 203);
            for (int k = 0; k < 200; ++k) v.push_back(uint8_t(rng()));
        }
        cases.push_back({"old framing, random slice data", 9, 40, 40, v});
        cases.push_back({"old framing, random slice data, 4:2:0", 0, 40, 40, v});
    }
    for (const picture_case& c : cases)
        for (uint32_t depth : {0u, 16u}) {
            tqc_decoder d;
            ASSERT_TRUE(tqc_decoder_create(&d, c.digit, c.width, c.height, true));
            const int r = decode_twice(d, c, depth, nullptr);
            const std::string name = c.name;
            // The name decides the expected result: a leading "sound" must decode cleanly, "empty
            // slices" is left open, and any other case must report damage. Renaming a case can
            // change what is checked.
            if (name.find("sound") == 0) {
                EXPECT_EQ(tqc_decode_ok, r) << c.name;
            } else if (name.find("empty slices") == std::string::npos) {
                EXPECT_EQ(tqc_decode_damaged, r) << c.name;
            }
            tqc_decoder_destroy(&d);
        }
}
