// Engine B through its own interface: field structure, edges, fork-join equality, bounds.
#include <gtest/gtest.h>

#include <memory>

#include "codecs/tavicor/engine_b/tqc_emit_block_b.h"
#include "codecs/tavicor/engine_b/tqc_encoder_b.h"
#include "core/threads/async_worker.h"
#include "tqc_enc_test_pictures.h"

namespace {

using bytes = std::vector<uint8_t>;
using rgba = std::array<uint8_t, 4>;

// Owns an encoder for the length of a test. Members initialise in declaration order, so e is
// zeroed before the create call that sets ok fills it. The destructor frees even when creation
// failed.
struct engine_b {
    tqc_encoder_b e{};
    bool ok;
    engine_b(uint32_t layout, uint32_t w, uint32_t h, int32_t make_workers = 1) : ok(tqc_encoder_b_create(&e, layout, w, h, 98, 0, 0, make_workers, 0)) {}
    ~engine_b() { tqc_encoder_b_free(&e); }
};

// Three bytes, low byte first: le24(3) is 3, 0, 0.
bytes le24(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)}; }
bytes concat(std::initializer_list<bytes> parts) {
    bytes r;
    for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}
// A slice as it stands in the stream: its length, which counts its own three bytes, then the
// packed bits. An empty slice is therefore just le24(3).
bytes unit(const std::string& bits) {
    const bytes b = pack_bits(bits);
    return concat({le24(uint32_t(b.size() + 3)), b});
}
// A DC difference of ten bits behind its size prefix. Negative values are stored as d + 1023: -856
// becomes 167, with the top bit clear, while 856 stays 856 with the top bit set.
std::string dcl10(int d) { return "111111110" + lsb(uint32_t(d >= 0 ? d : d + 1023), 10); }
std::string times(const std::string& s, int n) {
    std::string r;
    while (n--) r += s;
    return r;
}
const std::string eob = "0110";

// The buffer is cut to the returned length, so a failed encode shows as an empty vector.
bytes frame(engine_b& b, const test_picture& t) {
    bytes out((t.pic.width + 16) * (t.pic.height + 16) * 6);
    out.resize(tqc_encoder_b_encode_frame(&b.e, out.data(), out.size(), t.pic.plane[0], t.pic.plane[1], t.pic.stride[0]));
    return out;
}

TEST(TqcEngineB, FlatFrameIsTwoFieldsWithoutTrailer) {
    test_picture t = make_uyvy(16, 32, [](uint32_t, uint32_t) { return rgba{235, 128, 128, 0}; });
    engine_b b(2, 16, 32);
    ASSERT_TRUE(b.ok);
    EXPECT_FALSE(b.e.parallel);
    // Luma 235 scales to 1880 and the prediction starts at 1024; the difference is prediction
    // minus value, hence -856. The other three luma blocks and the four chroma blocks differ by
    // zero and carry only their short DC code and the end of block.
    const std::string mb = dcl10(-856) + eob + times("100" + eob, 3) + times("00" + eob, 4);
    // One macroblock row per field fills the first slice; the other three are empty.
    const bytes field = concat({unit(mb), le24(3), le24(3), le24(3)});
    // The header is the quality byte and the offset of the second field, counted from the start of
    // the frame: 4 header bytes plus the first field.
    EXPECT_EQ(frame(b, t), concat({{98}, le24(uint32_t(4 + field.size())), field, field, {0, 0, 0, 0}}));
    // a second field given alone has 4 in bytes 1-3
    bytes out(4096);
    test_picture f = make_uyvy(16, 16, [](uint32_t, uint32_t) { return rgba{235, 128, 128, 0}; });
    out.resize(tqc_encoder_b_encode_field(&b.e, out.data(), out.size(), f.pic.plane[0], nullptr, f.pic.stride[0], 1));
    EXPECT_EQ(out, concat({{98}, le24(4), field, {0, 0, 0, 0}}));
}

TEST(TqcEngineB, NarrowPictureLivesInSliceThree) {
    // 8 pixels wide, 2 x 16-line fields of 2 macroblock rows: all in slice 3, predictors reset per row
    test_picture t = make_uyvy(8, 64, [](uint32_t, uint32_t) { return rgba{235, 128, 128, 0}; });
    engine_b b(2, 8, 64);
    const bytes out = frame(b, t);
    ASSERT_GT(out.size(), 20u);
    // Past the 4-byte header, slices 0 to 2 are bare lengths, so slice 3 begins at byte 13.
    EXPECT_EQ(bytes(out.begin() + 4, out.begin() + 13), concat({le24(3), le24(3), le24(3)}));
    // luma right of the picture is 1024: Y0 and Y2 at 1880 (d = -856, 856 ...), Y1 and Y3 at 1024
    const std::string mb = dcl10(-856) + eob + dcl10(856) + eob + dcl10(-856) + eob + dcl10(856) + eob + times("00" + eob, 4);
    // Both macroblock rows run on in one bit string; padding to a byte comes only after the
    // second.
    EXPECT_EQ(bytes(out.begin() + 13, out.begin() + 13 + unit(mb + mb).size()), unit(mb + mb));
}

// A field of 540 lines is 33 whole macroblock rows and 12 lines over. The whole rows split 9, 8,
// 8, 8, and the partial row goes to the second slice, making it 9 as well.
TEST(TqcEngineB, FieldOf540LinesCodesItsBottomRowInSliceOne) {
    test_picture t = make_uyvy(32, 1080, [](uint32_t, uint32_t) { return rgba{128, 128, 128, 0}; });
    engine_b b(2, 32, 1080);
    const bytes out = frame(b, t);
    // grey: every block is "100 0110" / "00 0110"; slice lengths follow the row counts 9, 9 + bottom, 8, 8
    size_t pos = 4;
    std::vector<uint32_t> lengths;
    // Each length includes its own bytes, so adding it to pos lands on the next slice.
    for (int s = 0; s < 4; ++s) {
        lengths.push_back(out[pos] | (out[pos + 1] << 8) | (out[pos + 2] << 16));
        pos += lengths.back();
    }
    // A macroblock takes 4 * 7 + 4 * 6 = 52 bits and a row of two takes 104. Nine rows are 936
    // bits, 117 bytes, 120 with the length; eight rows are 107.
    const uint32_t mb_bits = 4 * 7 + 4 * 6, row = 2 * mb_bits;
    auto bytes_for = [&](uint32_t rows) { return 3 + (rows * row + 7) / 8; };
    EXPECT_EQ(lengths, (std::vector<uint32_t>{bytes_for(9), bytes_for(9), bytes_for(8), bytes_for(8)}));
    // After the first field's four slices pos is 4 + 120 + 120 + 107 + 107 = 458, which the header
    // must give as the start of the second field.
    EXPECT_EQ(out[1] | (out[2] << 8) | (out[3] << 16), int(pos));
}

TEST(TqcEngineB, FrameOneLineOverWholeRowsCodesNoExtraRow) {
    // 97 lines: fields of 48 lines (the last line is dropped), so slice 3 holds only the right
    // column; the frame must code exactly as its first 96 lines do.
    auto content = [](uint32_t x, uint32_t y) { return rgba{uint8_t(x * 7 + y * 3), uint8_t(x * 5), uint8_t(y * 9), 0}; };
    test_picture t97 = make_uyvy(40, 97, content), t96 = make_uyvy(40, 96, content);
    // 40 pixels are two whole macroblocks and a right column of 8. The content depends on x and y
    // alone, so both pictures share their first 96 lines.
    engine_b b97(0, 40, 97), b96(0, 40, 96);
    ASSERT_TRUE(b97.ok && b96.ok);
    EXPECT_EQ(frame(b97, t97), frame(b96, t96));
}

TEST(TqcEngineB, ForkJoinEqualsInlineSlices) {
    std::mt19937 rng(4);
    test_picture t = make_uyvy(3840, 2160, [&](uint32_t x, uint32_t y) {
        return rgba{uint8_t((x + y) / 20 + rng() % 9), uint8_t(100 + x / 100), uint8_t(120 + y / 90), uint8_t(x / 16)};
    }, true);
    // Only the make_workers argument differs, so a difference in output can come only from how the
    // slices are run.
    engine_b with(7, 3840, 2160, 1), without(7, 3840, 2160, 0);
    ASSERT_TRUE(with.ok && without.ok);
    ASSERT_TRUE(with.e.parallel);
    EXPECT_NE(with.e.workers[0], nullptr);
    EXPECT_EQ(without.e.workers[0], nullptr);
    const bytes a = frame(with, t), b = frame(without, t);
    // Guards the comparison: two failed encodes would both be empty and equal.
    ASSERT_GT(a.size(), 100000u);
    EXPECT_EQ(a, b);
}

TEST(TqcEngineB, OverflowRecodesButNeverBelow52) {
    std::mt19937 rng(8);
    test_picture t = make_uyvy(64, 64, [&](uint32_t, uint32_t) { uint32_t r = rng(); return rgba{uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16), 0}; });
    engine_b b(2, 64, 64);
    // Frame limits are halved for each field and rounded down: 4 becomes 2, and the target 3
    // becomes 1.
    tqc_encoder_b_set_max_size(&b.e, 4);  // 2 bytes a field: far below any coding
    tqc_encoder_b_set_target_size(&b.e, 3);
    EXPECT_EQ(b.e.max_field_bytes, 2);
    EXPECT_EQ(b.e.rate.target, 1);
    const bytes first = frame(b, t);
    EXPECT_EQ(tqc_encoder_b_quality(&b.e), 52);
    EXPECT_EQ(first[0], 52);
    // The second frame starts at the floor and overflows again; the quality must stay at 52.
    frame(b, t);
    EXPECT_EQ(tqc_encoder_b_quality(&b.e), 52);
    // a moderate maximum re-codes once at the estimated quality
    engine_b m(2, 64, 64);
    // 4000 bytes a field is too little for this noise at 98 but within reach above the floor, so
    // the result must land strictly between the two.
    tqc_encoder_b_set_max_size(&m.e, 2 * 4000);
    const bytes again = frame(m, t);
    EXPECT_LT(again[0], 98);
    EXPECT_GT(again[0], 52);
}

// The worst picture at quality 99 never writes outside the buffer it is given.
TEST(TqcEngineB, WorstCaseStaysInsideItsBuffers) {
    std::mt19937 rng(9);
    test_picture t = make_uyvy(3840, 2160, [&](uint32_t, uint32_t) { uint32_t r = rng(); return rgba{uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16), uint8_t(r >> 24)}; }, true);
    engine_b b(7, 3840, 2160);
    tqc_encoder_b_set_quality(&b.e, 99);
    const size_t cap = ((3840 + 16) * (2160 + 16) * 6 + 15) & ~size_t(15);
    // Allocated at exactly the capacity passed in, so a memory checker sees a write beyond it.
    std::unique_ptr<uint8_t[]> out(new uint8_t[cap]);
    const uint32_t n = tqc_encoder_b_encode_frame(&b.e, out.get(), cap, t.pic.plane[0], t.pic.plane[1], t.pic.stride[0]);
    EXPECT_LE(n, cap);
    std::unique_ptr<uint8_t[]> small(new uint8_t[50000]);
    // With far too little room the encoder must return 0 and not a cut-off frame.
    EXPECT_EQ(tqc_encoder_b_encode_frame(&b.e, small.get(), 50000, t.pic.plane[0], t.pic.plane[1], t.pic.stride[0]), 0u);
}

TEST(TqcEngineB, RefusesWhatItDoesNotImplement) {
    tqc_encoder_b e{};
    // Each call differs from an accepted one in a single argument, so each refusal has one cause.
    // The struct is freed once at the end, after four failed creates.
    EXPECT_FALSE(tqc_encoder_b_create(&e, 2, 64, 64, 98, 1, 0, 0, 0));
    EXPECT_FALSE(tqc_encoder_b_create(&e, 2, 64, 64, 98, 0, 1, 0, 0));
    EXPECT_FALSE(tqc_encoder_b_create(&e, 2, 64, 64, 98, 0, 0, 0, 1));
    EXPECT_FALSE(tqc_encoder_b_create(&e, 4, 64, 64, 98, 0, 0, 0, 0));
    tqc_encoder_b_free(&e);
}

TEST(TqcEmitBlockB, CodesAsTheSharedTables) {
    // DC 0 in a luma block, then +1 at position 1 and -3 after a run of 40 (an escape)
    int16_t block[64] = {};
    block[1] = 1;
    // Positions 2 to 41 are zero, which gives the run of 40.
    block[42] = -3;
    uint8_t out[16] = {};
    tqc_compact_writer w;
    tqc_compact_writer_init(&w, out);
    // Bit n of the mask stands for position n + 1, since DC has no bit: bits 0 and 41 mark
    // positions 1 and 42.
    tqc_emit_block_b(&w, true, block, (uint64_t(1) << 0) | (uint64_t(1) << 41));
    const uint8_t* end = tqc_compact_finish(&w);
    // In order: DC of size zero, +1 with its sign bit, the escape, the run, the level, the end of
    // block. Run and level go low bit first: 000101 is 40, and 101111111110 is 2045, that is -3 +
    // 2048.
    const std::string bits = "100" "100" "000001" "000101" "101111111110" "0110";
    EXPECT_EQ(bytes(static_cast<const uint8_t*>(out), end), pack_bits(bits));
}

}  // namespace
