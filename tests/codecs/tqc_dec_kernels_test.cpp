// The decoder's inverse transform, DC fill and store kernels: vector paths equal
// the portable ones bit for bit, and the portable transform is a true inverse DCT.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "codecs/tavicor/common/tqc_bitstream.h"
#include "codecs/tavicor/decoder/tqc_decode_kernels.h"
#include "core/cpu/cpu_features.h"

using namespace vyn::tavicor;

namespace {

// One macroblock's worth of blocks. Block s starts at s * tqc_block_stride, counted in int16_t;
// its 64 values come first, and 8-bit samples take up the first 64 bytes of the same place. The
// alignment suits 32-byte vector access.
struct alignas(32) block_set {
    int16_t v[slot_count * tqc_block_stride];
};

// One flag set for each vector level this CPU has, so a machine with AVX-512 also runs the
// narrower paths. Without any of these features the list is empty and the loops over it compare
// nothing.
std::vector<uint32_t> vector_flag_sets() {
    std::vector<uint32_t> sets;
    const uint32_t have = vyn::cpu::detect();
    // Built from constants and not from `have`, so no wider feature slips in and picks a wider
    // kernel.
    if (have & vyn::cpu::sse41) sets.push_back(vyn::cpu::sse41 | vyn::cpu::vector_unit);
    // Keeps whatever else was detected and takes away AVX-512 alone, so that the AVX2 kernels are
    // chosen on newer CPUs as well.
    if (have & vyn::cpu::avx2) sets.push_back(have & ~vyn::cpu::avx512);
    if (have & vyn::cpu::avx512) sets.push_back(have);
    return sets;
}

// Quality 52 scales the matrix by 48, quality 99 by 1. A negative quality replaces the weights
// after the first with random 16-bit values, which forces the products to overflow in the same way
// in both versions.
void random_weights(std::mt19937& rng, uint16_t* w, int quality) {
    w[0] = 16;
    for (int k = 1; k < 64; ++k) w[k] = static_cast<uint16_t>((100 - quality) * tqc_intra_matrix[k]);
    if (quality < 0) for (int k = 1; k < 64; ++k) w[k] = static_cast<uint16_t>(rng());
}

// Coefficients of a few kinds: natural (small levels, DC in range), extreme and random bits.
void random_block(std::mt19937& rng, int16_t* b, uint32_t& mask, int kind) {
    // Bit r of the mask says that row r holds a coefficient. The DC at index 0 does not set a bit
    // itself.
    std::memset(b, 0, tqc_block_stride * sizeof(int16_t));
    mask = 0;
    const int codes = static_cast<int>(rng() % 20);
    b[0] = static_cast<int16_t>(kind == 2 ? static_cast<int16_t>(rng()) : static_cast<int16_t>(rng() % 2048));
    for (int i = 0; i < codes; ++i) {
        // Starts at 1 so the DC is left alone. A position may be drawn twice and the later level
        // wins, even a zero, so a mask bit can name a row that is empty.
        const int k = 1 + static_cast<int>(rng() % 63);
        b[k] = kind == 0 ? static_cast<int16_t>(static_cast<int>(rng() % 41) - 20)
                         : static_cast<int16_t>(static_cast<int>(rng() % 4096) - 2048);
        // Eight coefficients to a row: k = 13 lies in row 1 and sets bit 1.
        mask |= 1u << (k / 8);
    }
    if (kind == 2) mask = rng() & 0xFF;  // masks that disagree with the coefficients
}

}  // namespace

TEST(TqcDecKernels, TransformsEqualPortable) {
    tqc_decode_kernels portable, vec;
    // No flags selects the portable kernels, the reference for each comparison.
    tqc_fill_decode_kernels(portable, 0);
    for (uint32_t flags : vector_flag_sets()) {
        tqc_fill_decode_kernels(vec, flags);
        // Seeded anew for each flag set, so they all get the same blocks and a failing iteration
        // can be compared between them.
        std::mt19937 rng(7);
        for (int iter = 0; iter < 6000; ++iter) {
            block_set a, b;
            uint32_t masks[4];
            int16_t* pa[4];
            int16_t* pb[4];
            uint16_t weights[64];
            // Random weights go with kind 2, the random-bits blocks; the other two kinds get
            // qualities from 52 to 99.
            random_weights(rng, weights, iter % 3 == 2 ? -1 : 52 + iter % 48);
            const int kind = iter % 3;
            for (int i = 0; i < 4; ++i) {
                random_block(rng, a.v + i * tqc_block_stride, masks[i], kind);
                pa[i] = a.v + i * tqc_block_stride;
                pb[i] = b.v + i * tqc_block_stride;
            }
            // The transforms work in place, so each version needs its own copy of the input.
            std::memcpy(b.v, a.v, sizeof a.v);
            // Bit depth alternates with a period of 2 and the kinds with a period of 3, so six
            // iterations cover each kind at both depths.
            const bool deep = iter & 1;
            (deep ? portable.idct_16bit : portable.idct_8bit)(4, pa, masks, weights);
            (deep ? vec.idct_16bit : vec.idct_8bit)(4, pb, masks, weights);
            // 128 bytes are the 64 values of a block. After the 8-bit transform the samples fill
            // the first half, and the bytes behind them must agree as well.
            for (int i = 0; i < 4; ++i)
                ASSERT_EQ(0, std::memcmp(pa[i], pb[i], 128)) << "flags " << flags << " iter " << iter << " block " << i;
        }
    }
}

namespace {

// A block whose codes sit in the given rows; stray codes land in rows the mask leaves out.
struct block_shape {
    const char* name;
    uint32_t rows;  // rows that receive codes (and their mask bits)
    bool extreme;   // levels across the whole 16-bit range
    bool stray;     // codes in rows that the mask does not name
};

// A code in rows 0 and 1 at most allows the shorter path, and "rows 0-2" is the nearest shape that
// does not. The stray shapes hold codes the mask leaves out, so the versions must agree on what a
// mask that says too little does to the result.
const block_shape block_shapes[] = {
    {"rows 0-1", 0x03, false, false},
    {"row 0", 0x01, false, false},
    {"row 1", 0x02, false, false},
    {"rows 0-1 extreme", 0x03, true, false},
    {"row 0 stray", 0x01, false, true},
    {"row 1 stray", 0x02, true, true},
    {"dc only", 0x00, false, true},
    {"rows 0-2", 0x07, false, false},
    {"dense", 0xFF, false, false},
    {"dense extreme", 0xFF, true, false},
};

void shaped_block(std::mt19937& rng, int16_t* b, uint32_t& mask, const block_shape& shape) {
    std::memset(b, 0, tqc_block_stride * sizeof(int16_t));
    // The DC is written whatever the shape. It covers all 16 bits for extreme shapes and 0 to 2047
    // otherwise.
    b[0] = static_cast<int16_t>(shape.extreme ? static_cast<int16_t>(rng()) : static_cast<int16_t>(rng() % 2048));
    mask = 0;
    for (int i = 0; i < 12; ++i) {
        const int r = static_cast<int>(rng() % 8), c = static_cast<int>(rng() % 8);
        // The shift binds tighter than the `&`: rows 0x02 with r = 1 gives 1, with r = 0 gives 0.
        const bool named = shape.rows >> r & 1;
        // A skipped draw is not repeated, so shapes with few rows get few codes, sometimes none.
        // The mask then names fewer rows than the shape allows.
        if (!named && !shape.stray) continue;
        // Leaves the DC written above in place and keeps it from setting the bit of row 0.
        if (r == 0 && c == 0) continue;
        b[8 * r + c] = shape.extreme ? static_cast<int16_t>(rng()) : static_cast<int16_t>(static_cast<int>(rng() % 41) - 20);
        if (named) mask |= 1u << r;
    }
}

}  // namespace

TEST(TqcDecKernels, MixedBatchesEqualPortable) {
    // Every batch size up to a macroblock's 16 blocks, shapes mixed at random: the
    // vector paths sort blocks by shape, pair the lone ones and take a shorter path
    // for codes in rows 0 and 1 only, which must give what the full transform gives.
    tqc_decode_kernels portable, vec;
    tqc_fill_decode_kernels(portable, 0);
    for (uint32_t flags : vector_flag_sets()) {
        tqc_fill_decode_kernels(vec, flags);
        std::mt19937 rng(21);
        for (int iter = 0; iter < 4000; ++iter) {
            // Runs from 1 to 16 and starts over: iteration 15 gives 16 blocks, iteration 16 a
            // single one.
            const int count = 1 + iter % 16;
            block_set a, b;
            uint32_t masks[slot_count];
            int16_t* pa[slot_count];
            int16_t* pb[slot_count];
            const block_shape* shapes[slot_count];
            uint16_t weights[64];
            random_weights(rng, weights, iter % 4 == 3 ? -1 : 52 + iter % 48);
            // Some batches hold one shape only, the rest a mix.
            const int only = iter % 5 == 0 ? static_cast<int>(rng() % std::size(block_shapes)) : -1;
            for (int i = 0; i < count; ++i) {
                // Without a fixed shape each block draws its own. The pointer is kept so that a
                // failure can name the shape.
                shapes[i] = &block_shapes[only >= 0 ? only : rng() % std::size(block_shapes)];
                shaped_block(rng, a.v + i * tqc_block_stride, masks[i], *shapes[i]);
                pa[i] = a.v + i * tqc_block_stride;
                pb[i] = b.v + i * tqc_block_stride;
            }
            // Copies the whole set, including slots past `count` that were not filled, so both
            // sides start equal there and a write past the batch shows as a difference.
            std::memcpy(b.v, a.v, sizeof a.v);
            const bool deep = iter & 1;
            (deep ? portable.idct_16bit : portable.idct_8bit)(count, pa, masks, weights);
            (deep ? vec.idct_16bit : vec.idct_8bit)(count, pb, masks, weights);
            for (int i = 0; i < count; ++i)
                ASSERT_EQ(0, std::memcmp(pa[i], pb[i], 128))
                    << "flags " << flags << " iter " << iter << " block " << i << " of " << count << " (" << shapes[i]->name << ")";
            // The blocks after the batch stay untouched.
            ASSERT_EQ(0, std::memcmp(a.v + count * tqc_block_stride, b.v + count * tqc_block_stride,
                                     sizeof a.v - count * tqc_block_stride * sizeof(int16_t)));
        }
    }
}

TEST(TqcDecKernels, TransformInvertsTheDct) {
    // Levels at weight 16 (a step of one) against a float inverse of the
    // orthonormal DCT, whose coefficients are 8 times the levels.
    std::mt19937 rng(3);
    uint16_t weights[64];
    for (uint16_t& w : weights) w = 16;
    double total_error = 0;
    for (int iter = 0; iter < 300; ++iter) {
        alignas(32) int16_t block[tqc_block_stride] = {};
        uint32_t mask = 0;
        // The DC passes through at scale one, sqrt(1/8) * sqrt(1/8) * 8 = 1, so the block's mean
        // lies between 600 and 1399. An AC level of 30 moves a sample by at most 0.5 * 0.5 * 8 *
        // 30 = 60.
        block[0] = static_cast<int16_t>(600 + rng() % 800);
        for (int i = 0; i < 12; ++i) {
            const int k = 1 + static_cast<int>(rng() % 63);
            block[k] = static_cast<int16_t>(static_cast<int>(rng() % 61) - 30);
            mask |= 1u << (k / 8);
        }
        // Must be computed before the transform, which overwrites the levels with samples.
        double x[64];
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                double sum = 0;
                for (int u = 0; u < 8; ++u)
                    for (int v = 0; v < 8; ++v) {
                        // Scale factors of the orthonormal 8-point DCT: sqrt(1/8) for frequency
                        // zero, 1/2 for the others. u runs down the rows and v along them, so a
                        // transposed result would fail.
                        const double cu = u ? 0.5 : std::sqrt(0.125), cv = v ? 0.5 : std::sqrt(0.125);
                        sum += cu * cv * 8 * block[8 * u + v] * std::cos((2 * i + 1) * u * M_PI / 16) *
                               std::cos((2 * j + 1) * v * M_PI / 16);
                    }
                x[8 * i + j] = sum;
            }
        tqc_idct_block_16bit(block, mask, weights);
        for (int k = 0; k < 64; ++k) {
            ASSERT_NEAR(x[k], block[k], 1.5) << "iter " << iter << " sample " << k;
            // Summed over 300 * 64 = 19200 samples. The mean bound of 0.6 catches a general loss
            // of precision that the limit of 1.5 for a single sample would let through.
            total_error += std::fabs(x[k] - block[k]);
        }
    }
    EXPECT_LT(total_error / (300 * 64), 0.6);
}

TEST(TqcDecKernels, DcOnlyBlocksFillAndTransform) {
    // The fill truncates where the 8-bit transform of an empty row mask rounds.
    uint16_t weights[64];
    for (uint16_t& w : weights) w = 16;
    // The 8-bit sample is the DC divided by 8. 1023 / 8 = 127.875 is cut to 127 by the fill and
    // rounded to 128 by the transform; 2047 / 8 = 255.875 would round to 256 and is held at 255.
    struct { int dc; int fill8; int idct8; } cases[] = {{1023, 127, 128}, {1024, 128, 128}, {0, 0, 0}, {2047, 255, 255}};
    for (const auto& c : cases) {
        alignas(32) int16_t b[tqc_block_stride] = {};
        tqc_fill_dc_8bit(b, c.dc);
        for (int k = 0; k < 64; ++k) ASSERT_EQ(c.fill8, reinterpret_cast<uint8_t*>(b)[k]) << c.dc;
        // The fill left samples in the block, which the transform would read as coefficients.
        std::memset(b, 0, sizeof b);
        b[0] = static_cast<int16_t>(c.dc);
        tqc_idct_block_8bit(b, 0, weights);
        for (int k = 0; k < 64; ++k) ASSERT_EQ(c.idct8, reinterpret_cast<uint8_t*>(b)[k]) << c.dc;
    }
    alignas(32) int16_t b[tqc_block_stride] = {};
    // At 16 bits the fill does not scale: the DC is stored as it is in all 64 values.
    tqc_fill_dc_16bit(b, 1024);
    for (int k = 0; k < 64; ++k) ASSERT_EQ(1024, b[k]);
}

namespace {

using store_pick = tqc_store_fn tqc_decode_kernels::*;

// Names a store by a pointer to member, so that the same entry can be called from the portable and
// the vector table. `deep` tells whether its samples are 16-bit values or bytes.
struct store_case {
    // Not just a label: the test below tells alpha, opaque and two-plane stores by the first
    // letter (a, o, t), so a new entry has to keep to that.
    const char* name;
    store_pick pick;
    bool deep;
};

const store_case store_cases[] = {
    {"uyvy_420", &tqc_decode_kernels::uyvy_420, false}, {"uyvy_422", &tqc_decode_kernels::uyvy_422, false},
    {"p216_420", &tqc_decode_kernels::p216_420, true},  {"p216_422", &tqc_decode_kernels::p216_422, true},
    {"alpha8", &tqc_decode_kernels::alpha8, false},     {"alpha16", &tqc_decode_kernels::alpha16, true},
    {"opaque8", &tqc_decode_kernels::opaque8, false},   {"opaque16", &tqc_decode_kernels::opaque16, true},
    {"two_plane_422", &tqc_decode_kernels::two_plane_422, false},
};

void random_samples(std::mt19937& rng, block_set& b, bool deep) {
    for (int s = 0; s < slot_count; ++s)
        for (int k = 0; k < 64; ++k) {
            // Deep samples stay within 11 bits, 0 to 2047; the 8-bit ones use the full byte range
            // and fill just the first 64 bytes of the slot.
            if (deep) b.v[s * tqc_block_stride + k] = static_cast<int16_t>(rng() % 2048);
            else reinterpret_cast<uint8_t*>(b.v + s * tqc_block_stride)[k] = static_cast<uint8_t>(rng());
        }
}

}  // namespace

TEST(TqcDecKernels, StoresEqualPortableAndStayInsideTheirRows) {
    tqc_decode_kernels portable, vec;
    tqc_fill_decode_kernels(portable, 0);
    const auto sets = vector_flag_sets();
    std::mt19937 rng(11);
    for (const store_case& c : store_cases) {
        for (uint32_t flags : sets) {
            tqc_fill_decode_kernels(vec, flags);
            for (int width = 1; width <= 16; ++width)
                for (int lines : {1, 7, 8, 9, 16}) {
                    block_set blocks;
                    random_samples(rng, blocks, c.deep);
                    // The widest row here takes 32 bytes, which leaves 48 bytes behind each row to
                    // show writes that run over.
                    const int stride = 80;
                    // Three planes of 80 * 16 + 8 = 1288 bytes each. The 8 spare bytes leave room
                    // for the shift by one below, and 0xEE marks what was not written.
                    std::vector<uint8_t> a(3 * (stride * 16 + 8), 0xEE), b(a.size(), 0xEE);
                    auto target = [&](std::vector<uint8_t>& buf) {
                        uint8_t* base = buf.data() + 1;  // misaligned rows
                        return tqc_store_target{base, base + stride * 16 + 8, base + 2 * (stride * 16 + 8),
                                                stride, stride, stride, lines, width};
                    };
                    (portable.*c.pick)(blocks.v, target(a));
                    (vec.*c.pick)(blocks.v, target(b));
                    ASSERT_EQ(a, b) << c.name << " width " << width << " lines " << lines;
                    // Nothing past the macroblock's pixels: UYVY rounds up to a pair.
                    const bool alpha = c.name[0] == 'a' || c.name[0] == 'o';
                    const bool two_plane = c.name[0] == 't';
                    // Alpha and opaque stores write the third plane. For the other stores the
                    // checks below look at the first plane, and their chroma is covered by the
                    // comparison of the whole buffers above.
                    const int plane = alpha ? 2 : 0;
                    // Width 5 gives 5 bytes for alpha8, 10 for alpha16 and p216, and 4 * 3 = 12
                    // for UYVY, where the last pair is written whole.
                    const int bytes = alpha || two_plane ? width * (c.deep ? 2 : 1)
                                      : c.deep          ? 2 * width
                                                        : 4 * ((width + 1) / 2);
                    // Looking at `a` is enough, since it has just been found equal to `b`.
                    const uint8_t* p = a.data() + 1 + plane * (stride * 16 + 8);
                    for (int r = 0; r < 16; ++r)
                        for (int x = bytes; x < stride; ++x)
                            ASSERT_EQ(0xEE, p[r * stride + x]) << c.name << " width " << width << " row " << r;
                    for (int r = lines; r < 16; ++r) ASSERT_EQ(0xEE, p[r * stride]) << c.name;
                    if (c.name[0] == 'o') {
                        for (int r = 0; r < lines; ++r)
                            for (int x = 0; x < bytes; ++x) ASSERT_EQ(0xFF, p[r * stride + x]) << c.name << " width " << width;
                    }
                }
        }
    }
}

TEST(TqcDecKernels, SixteenBitStoresWithoutChromaPlaneWriteLumaOnly) {
    tqc_decode_kernels portable, vec;
    tqc_fill_decode_kernels(portable, 0);
    std::mt19937 rng(13);
    for (uint32_t flags : vector_flag_sets()) {
        tqc_fill_decode_kernels(vec, flags);
        // A null chroma pointer is allowed for these two stores and means luma alone. Both
        // versions must then leave it unused.
        for (store_pick pick : {&tqc_decode_kernels::p216_420, &tqc_decode_kernels::p216_422})
            for (int lines : {16, 9}) {
                block_set blocks;
                random_samples(rng, blocks, true);
                // Rows of 40 bytes hold 32 bytes of luma, so the last 8 must keep their marker.
                std::vector<uint8_t> a(16 * 40, 0xEE), b(a.size(), 0xEE);
                (portable.*pick)(blocks.v, tqc_store_target{a.data(), nullptr, nullptr, 40, 0, 0, lines, 16});
                (vec.*pick)(blocks.v, tqc_store_target{b.data(), nullptr, nullptr, 40, 0, 0, lines, 16});
                ASSERT_EQ(a, b) << "lines " << lines;
            }
    }
}

TEST(TqcDecKernels, UyvyStoreOrderAndChromaLines) {
    block_set b;
    // Each byte tells its origin: 16 times the slot, plus the column, plus 8 on odd rows of the
    // block.
    for (int s = 0; s < slot_count; ++s)
        for (int k = 0; k < 64; ++k) reinterpret_cast<uint8_t*>(b.v + s * tqc_block_stride)[k] = static_cast<uint8_t>(16 * s + k % 16);
    uint8_t out[16][32];
    tqc_store_target t{&out[0][0], nullptr, nullptr, 32, 0, 0, 16, 16};
    tqc_store_uyvy_420_portable(b.v, t);
    // Pair 1 of line 0: Cb0[1], Y0[2], Cr0[1], Y0[3]; lines 0 and 1 share chroma.
    EXPECT_EQ(16 * slot_cb0 + 1, out[0][4]);
    // Luma of pixel x sits at byte 2 * x + 1, so pixel 2 is byte 5; Cb and Cr of its pair are at
    // bytes 4 and 6.
    EXPECT_EQ(16 * slot_y0 + 2, out[0][5]);
    EXPECT_EQ(16 * slot_cr0 + 1, out[0][6]);
    EXPECT_EQ(16 * slot_y0 + 3, out[0][7]);
    // In 4:2:0 one chroma line serves two picture lines.
    EXPECT_EQ(out[0][4], out[1][4]);
    EXPECT_EQ(out[0][6], out[1][6]);
    // Pixel 8 comes from the top-right luma block, line 8 from the bottom-left.
    EXPECT_EQ(16 * slot_y1 + 0, out[0][17]);
    EXPECT_EQ(16 * slot_y2 + 0, out[8][1]);
    tqc_store_uyvy_422_portable(b.v, t);
    EXPECT_EQ(16 * slot_cb1 + 0, out[8][0]);
    EXPECT_EQ(16 * slot_cr1 + 8, out[9][2]);
}

TEST(TqcDecKernels, TwoPlaneStoreTakesTheUpperChromaLineOfEachPair) {
    block_set b;
    // The value rises by 4 from one row to the next, so taking the lower line of a pair would be
    // off by 4 and averaging the two lines by 2.
    for (int s = 0; s < slot_count; ++s)
        for (int k = 0; k < 64; ++k) reinterpret_cast<uint8_t*>(b.v + s * tqc_block_stride)[k] = static_cast<uint8_t>(16 * s + k % 64 / 2);
    tqc_decode_kernels portable;
    tqc_fill_decode_kernels(portable, 0);
    std::vector<tqc_decode_kernels> tables{portable};
    // The portable table comes first and the vector ones after it; here each is checked against
    // computed values, not against another version.
    for (uint32_t flags : vector_flag_sets()) tqc_fill_decode_kernels(tables.emplace_back(), flags);
    for (const tqc_decode_kernels& k : tables)
        for (int lines : {16, 9}) {
            // Both planes have 4 spare bytes per row, and chroma has a ninth row that must stay
            // untouched even for 16 lines.
            uint8_t luma[16][20], chroma[9][20];
            std::memset(luma, 0xEE, sizeof luma);
            std::memset(chroma, 0xEE, sizeof chroma);
            k.two_plane_422(b.v, tqc_store_target{&luma[0][0], &chroma[0][0], nullptr, 20, 20, 0, lines, 16});
            auto sample = [&](int slot, int line, int x) { return 16 * slot + (8 * (line & 7) + x) / 2; };
            for (int r = 0; r < lines; ++r)
                for (int x = 0; x < 16; ++x) {
                    // Relies on the right-hand luma block following the left-hand one in slot
                    // order.
                    const int slot = (r < 8 ? slot_y0 : slot_y2) + x / 8;
                    ASSERT_EQ(sample(slot, r, x % 8), luma[r][x]) << "line " << r << " pixel " << x;
                }
            // Chroma line j is decoded line 2j; nine lines give four chroma lines.
            for (int j = 0; j < lines / 2; ++j)
                for (int i = 0; i < 8; ++i) {
                    const int slot = 2 * j < 8 ? slot_cb0 : slot_cb1;
                    ASSERT_EQ(sample(slot, 2 * j, i), chroma[j][2 * i]) << "chroma line " << j;
                    ASSERT_EQ(sample(slot + 1, 2 * j, i), chroma[j][2 * i + 1]) << "chroma line " << j;
                }
            // For 16 lines this is the spare row alone, for 9 lines rows 4 to 8.
            for (int j = lines / 2; j < 9; ++j) ASSERT_EQ(0xEE, chroma[j][0]) << "lines " << lines;
            for (int j = 0; j < 9; ++j) ASSERT_EQ(0xEE, chroma[j][16]);
        }
}

TEST(TqcDecKernels, SixteenBitStoresShiftByFive) {
    block_set b;
    // 2047 is the largest 11-bit sample, and 2047 * 32 = 65504 is the largest value these stores
    // give for it.
    for (int s = 0; s < slot_count; ++s)
        for (int k = 0; k < 64; ++k) b.v[s * tqc_block_stride + k] = 2047;
    uint16_t luma[16][16], chroma[16][16], alpha[16][16];
    tqc_store_target t{reinterpret_cast<uint8_t*>(luma), reinterpret_cast<uint8_t*>(chroma),
                       reinterpret_cast<uint8_t*>(alpha), 32, 32, 32, 16, 16};
    tqc_store_p216_422_portable(b.v, t);
    tqc_store_alpha16_portable(b.v, t);
    EXPECT_EQ(65504, luma[15][15]);
    EXPECT_EQ(65504, chroma[3][7]);
    EXPECT_EQ(65504, alpha[9][9]);
    // Writes over the alpha plane stored above. Opaque is full 65535, not the 65504 that a shifted
    // sample reaches.
    tqc_store_opaque16_portable(b.v, t);
    EXPECT_EQ(65535, alpha[9][9]);
}

TEST(TqcDecKernels, WideAlignedRowsStoreTheSameBytes) {
    // Wide, aligned rows take the path that writes around the cache.
    tqc_decode_kernels portable, vec;
    tqc_fill_decode_kernels(portable, 0);
    std::mt19937 rng(12);
    for (uint32_t flags : vector_flag_sets()) {
        tqc_fill_decode_kernels(vec, flags);
        for (store_pick pick : {&tqc_decode_kernels::uyvy_420, &tqc_decode_kernels::uyvy_422}) {
            block_set blocks;
            random_samples(rng, blocks, false);
            // 3840 is 60 * 64, so once the first row is aligned to 64 bytes the others are too.
            const ptrdiff_t stride = 3840;
            std::vector<uint8_t> a(stride * 16 + 64, 0), b(a.size(), 0);
            // Moves on by 1 to 64 bytes, for instance 48 when the address is 16 past a boundary;
            // an aligned buffer moves by the full 64. The 64 extra bytes in the buffer cover this.
            uint8_t* pa = a.data() + (64 - reinterpret_cast<uintptr_t>(a.data()) % 64);
            uint8_t* pb = b.data() + (64 - reinterpret_cast<uintptr_t>(b.data()) % 64);
            // The buffers are not cleared in between, so after the run with 7 lines the rows from
            // 7 on must still hold what the 16-line run stored.
            for (int lines : {16, 7}) {
                (portable.*pick)(blocks.v, tqc_store_target{pa, nullptr, nullptr, stride, 0, 0, lines, 16});
                (vec.*pick)(blocks.v, tqc_store_target{pb, nullptr, nullptr, stride, 0, 0, lines, 16});
                // `finish` may be null, for tables that need no closing step. Where it is set it
                // has to run after the stores and before the bytes are compared.
                if (vec.finish) vec.finish();
                ASSERT_EQ(0, std::memcmp(pa, pb, size_t(stride) * 16)) << "lines " << lines;
            }
        }
    }
}
