// Engine A end to end: pictures of known content give the bytes the bitstream implies, in both
// framings, with fields, edges, 16-bit input and alpha; workers change nothing; the worst case
// stays inside its buffers.
#include <gtest/gtest.h>

#include <memory>

#include "codecs/tavicor/encoder/tqc_encoder.h"
#include "core/cpu/cpu_features.h"
#include "core/threads/async_worker.h"
#include "tqc_enc_test_pictures.h"

namespace {

using bytes = std::vector<uint8_t>;
using rgba = std::array<uint8_t, 4>;

struct engine_deleter {
    void operator()(tqc_encoder* e) const { tqc_encoder_free(e); }
};
using engine_ptr = std::unique_ptr<tqc_encoder, engine_deleter>;

struct config {
    uint32_t width, height;
    int32_t quality = 90;
    bool new_framing = true;
    bool auto_short_dc = false;
    uint32_t input = tqc_input_uyvy;
    uint32_t mode = 2;
    uint32_t cpu = vyn::cpu::features();
    async_worker** workers = nullptr;
};

engine_ptr make_engine(const config& c) {
    engine_ptr e(tqc_encoder_create());
    const uint64_t flags = c.cpu | (uint64_t(c.workers ? 4 : 0) << 32);
    EXPECT_TRUE(tqc_encoder_init(e.get(), c.width, c.height, c.quality, c.new_framing, c.auto_short_dc, c.input, c.mode, flags, c.workers));
    return e;
}

bytes encode(tqc_encoder* e, const tqc_picture& p, size_t capacity = 0) {
    if (!capacity) capacity = (size_t(p.width) + 16) * (p.height + 16) * 6 + 64;
    bytes out(capacity);
    const uint32_t n = tqc_encode_progressive(e, &p, out.data(), out.size());
    out.resize(n);
    return out;
}

bytes concat(std::initializer_list<bytes> parts) {
    bytes r;
    for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}
bytes le24(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)}; }
bytes unit(const std::string& bits) {
    const bytes b = pack_bits(bits);
    return concat({le24(uint32_t(b.size() + 3)), b});
}
bytes old_trailer(uint32_t w, uint32_t h) {
    return {uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0, 'F', 'C', 'Q', 'T'};
}
bytes new_header(int q, uint32_t w, uint32_t h, uint32_t mode, uint8_t byte6) {
    return {uint8_t(q + 100), uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), uint8_t(mode << 4), byte6, 0};
}

// Hand-written codes: luma/chroma DC size 10 with its extra bits, kind prefixes, end of block.
std::string dcl10(int d) { return "111111110" + lsb(uint32_t(d >= 0 ? d : d + 1023), 10); }
std::string dcc10(int d) { return "1111111110" + lsb(uint32_t(d >= 0 ? d : d + 1023), 10); }
const std::string eob = "0110", empty = "10", dc_only = "11", luma0 = "100", chroma0 = "00";
std::string times(const std::string& s, int n) {
    std::string r;
    while (n--) r += s;
    return r;
}

auto flat(uint8_t y, uint8_t u = 128, uint8_t v = 128, uint8_t a = 255) {
    return [=](uint32_t, uint32_t) { return rgba{y, u, v, a}; };
}

TEST(TqcEncoderStream, MidGreyRowsAreSkipRunsOnly) {
    for (uint32_t w : {32u, 224u, 1920u}) {
        test_picture t = make_uyvy(w, 16, flat(128));
        engine_ptr e = make_engine({w, 16});
        const uint32_t mbs = (w + 15) / 16;
        std::string bits;
        uint32_t n = mbs;
        for (; n >= 31; n -= 31) bits += "00000";
        const tqc_codeword c = tqc_skip_run_code(n);
        bits += lsb(c.bits, c.length);
        const bytes want = concat({new_header(90, w, 16, 2, 0), unit(bits)});
        EXPECT_EQ(encode(e.get(), t.pic), want) << w;
    }
    // 1920 pixels: three groups of five zero bits and the code for 27, L = 6
    test_picture t = make_uyvy(1920, 16, flat(128));
    engine_ptr e = make_engine({1920, 16});
    const bytes b = encode(e.get(), t.pic);
    ASSERT_EQ(b.size(), 14u);
    EXPECT_EQ(b[8], 6);
}

TEST(TqcEncoderStream, HeaderOfAFullHdPicture) {
    // 1920x1080 q 90 mode 2 full DC 8-bit
    test_picture t = make_uyvy(1920, 1080, flat(128));
    engine_ptr e = make_engine({1920, 1080});
    const bytes b = encode(e.get(), t.pic);
    EXPECT_EQ(bytes(b.begin(), b.begin() + 8), (bytes{0xBE, 0x80, 0x07, 0x38, 0x04, 0x20, 0x00, 0x00}));
    // the same from P216 in the short-DC mode: byte 6 is 0x07
    std::vector<uint16_t> y(1920 * 1080, 128 << 8), c(1920 * 1080, 128 << 8);
    tqc_picture p{1920, 1080, {reinterpret_cast<uint8_t*>(y.data()), reinterpret_cast<uint8_t*>(c.data())}, {3840, 3840}};
    config cfg{1920, 1080};
    cfg.input = tqc_input_p216, cfg.auto_short_dc = true;
    engine_ptr e16 = make_engine(cfg);
    const bytes b16 = encode(e16.get(), p);
    EXPECT_EQ(bytes(b16.begin(), b16.begin() + 8), (bytes{0xBE, 0x80, 0x07, 0x38, 0x04, 0x20, 0x07, 0x00}));
}

// Y = 235 everywhere: the first luma block differs from the predictor by -856, everything
// after it is empty.
TEST(TqcEncoderStream, FlatPictureNewFraming) {
    test_picture t = make_uyvy(32, 16, flat(235));
    engine_ptr e = make_engine({32, 16});
    const std::string mb0 = "1" "0" + dc_only + dcl10(-856) + times(empty, 7);
    const bytes want = concat({new_header(90, 32, 16, 2, 0), unit(mb0 + "010")});
    EXPECT_EQ(encode(e.get(), t.pic), want);
    // 16-bit source of the same picture: only the high-bit-depth flag differs
    std::vector<uint16_t> y(32 * 16, 235 << 8), c(32 * 16, 128 << 8);
    tqc_picture p{32, 16, {reinterpret_cast<uint8_t*>(y.data()), reinterpret_cast<uint8_t*>(c.data())}, {64, 64}};
    config cfg{32, 16};
    cfg.input = tqc_input_p216;
    engine_ptr e16 = make_engine(cfg);
    EXPECT_EQ(encode(e16.get(), p), concat({new_header(90, 32, 16, 2, 4), unit(mb0 + "010")}));
}

TEST(TqcEncoderStream, FlatPictureShortDc) {
    // short DC: predictor 128, Y DC 235, d = -107 (size 7); no trailing skip for a lone macroblock
    test_picture t = make_uyvy(16, 16, flat(235));
    config cfg{16, 16};
    cfg.auto_short_dc = true;
    engine_ptr e = make_engine(cfg);
    const std::string dc = "111110" + lsb(uint32_t(-107 + 127), 7);
    EXPECT_EQ(encode(e.get(), t.pic), concat({new_header(90, 16, 16, 2, 3), unit("1" "0" + dc_only + dc + times(empty, 7))}));
}

TEST(TqcEncoderStream, FlatPictureOldFraming) {
    test_picture t = make_uyvy(32, 16, flat(235));
    config cfg{32, 16};
    cfg.new_framing = false;
    engine_ptr e = make_engine(cfg);
    const std::string mb0 = dcl10(-856) + eob + times(luma0 + eob, 3) + times(chroma0 + eob, 4);
    const std::string mb1 = times(luma0 + eob, 4) + times(chroma0 + eob, 4);
    const bytes slices = concat({unit(mb0 + mb1), le24(3), le24(3), le24(3)});
    const bytes want = concat({{90}, le24(4), slices, old_trailer(32, 16)});
    EXPECT_EQ(encode(e.get(), t.pic), want);
}

// 24x8: a bottom macroblock and a right-edge one. UYVY repeats its last pixel pair to the
// right (chroma 64 stays 512 across the block) and lower blocks are 1024.
TEST(TqcEncoderStream, EdgeMacroblocks) {
    test_picture t = make_uyvy(24, 8, flat(235, 64, 128));
    engine_ptr e = make_engine({24, 8});
    const std::string mb0 = "1" "0" + dc_only + dcl10(-856) + empty + dc_only + dcl10(856) + empty +  // Y0..Y3
                            dc_only + dcc10(512) + empty +                                            // Cb0 Cr0
                            dc_only + dcc10(-512) + empty;                                            // Cb1 Cr1
    const std::string mb1 = "1" "0" + dc_only + dcl10(-856) + dc_only + dcl10(856) + empty + empty +
                            dc_only + dcc10(512) + empty + dc_only + dcc10(-512) + empty;
    EXPECT_EQ(encode(e.get(), t.pic), concat({new_header(90, 24, 8, 2, 0), unit(mb0 + mb1)}));

    // old framing: slice 3 codes the right-edge column, predictors reset before it
    test_picture t16 = make_uyvy(24, 16, flat(235));
    config cfg{24, 16};
    cfg.new_framing = false;
    engine_ptr o = make_engine(cfg);
    const std::string full = dcl10(-856) + eob + times(luma0 + eob, 3) + times(chroma0 + eob, 4);
    const std::string edge = dcl10(-856) + eob + dcl10(856) + eob + dcl10(-856) + eob + dcl10(856) + eob + times(chroma0 + eob, 4);
    const bytes want = concat({{90}, le24(4), unit(full), le24(3), le24(3), unit(edge), old_trailer(24, 16)});
    EXPECT_EQ(encode(o.get(), t16.pic), want);
}

TEST(TqcEncoderStream, TwoFieldsInOneBuffer) {
    // even lines Y 235, odd lines Y 16
    test_picture t = make_uyvy(16, 32, [](uint32_t, uint32_t y) { return rgba{uint8_t(y % 2 ? 16 : 235), 128, 128, 0}; });
    config cfg{16, 16};
    cfg.new_framing = false;
    engine_ptr e = make_engine(cfg);
    bytes out(4096);
    const uint32_t n = tqc_encode_two_fields(e.get(), &t.pic, out.data(), out.size());
    out.resize(n);
    const bytes f1 = concat({unit(dcl10(-856) + eob + times(luma0 + eob, 3) + times(chroma0 + eob, 4)), le24(3), le24(3), le24(3), old_trailer(16, 16)});
    const bytes f2 = concat({unit(dcl10(1024 - 128) + eob + times(luma0 + eob, 3) + times(chroma0 + eob, 4)), le24(3), le24(3), le24(3), old_trailer(16, 16)});
    EXPECT_EQ(out, concat({{90}, le24(uint32_t(4 + f1.size())), f1, f2}));

    // a field alone: first of a pair -> offset = its size; second -> 4
    test_picture field = make_uyvy(16, 16, flat(235));
    bytes a(4096), b(4096);
    a.resize(tqc_encode_field(e.get(), &field.pic, a.data(), a.size(), false));
    b.resize(tqc_encode_field(e.get(), &field.pic, b.data(), b.size(), true));
    EXPECT_EQ(a, concat({{90}, le24(uint32_t(4 + f1.size())), f1}));
    EXPECT_EQ(b, concat({{90}, le24(4), f1}));
}

TEST(TqcEncoderStream, TwoFieldsOf420FramesNeedEvenFieldHeights) {
    // 20 wide (a right-edge column), planes exactly as large as the frame: a 30-line frame has
    // 15 chroma lines, which fields of 15 lines (8 chroma lines each) would overrun.
    struct row { uint32_t input, field_height; bool codes; };
    for (const row r : {row{tqc_input_nv12, 15, false}, row{tqc_input_nv12, 16, true}, row{tqc_input_nv12_buffer, 15, false},
                        row{tqc_input_nv12_buffer, 16, true}}) {
        SCOPED_TRACE(testing::Message() << r.input << " " << r.field_height);
        const uint32_t w = 20, h = 2 * r.field_height;
        bytes luma(size_t(w) * h, 100), chroma(size_t(w) * h / 2, 140);
        tqc_picture p{w, h, {}, {w, w}};
        if (r.input == tqc_input_nv12) {
            p.plane[0] = luma.data(), p.plane[1] = chroma.data();
        } else {
            luma.insert(luma.end(), chroma.begin(), chroma.end());
            p.plane[0] = luma.data();
        }
        config cfg{w, r.field_height};
        cfg.new_framing = false, cfg.input = r.input, cfg.mode = 0;
        engine_ptr e = make_engine(cfg);
        bytes out(8192);
        EXPECT_EQ(tqc_encode_two_fields(e.get(), &p, out.data(), out.size()) > 0, r.codes);
    }
}

TEST(TqcEncoderStream, OldFramingSlicesAndAlpha) {
    // 40 lines: slices 0, 1 and 2 hold one row each, slice 3 nothing
    test_picture t = make_uyvy(16, 40, flat(128), true);
    config cfg{16, 40};
    cfg.new_framing = false, cfg.input = tqc_input_uyva, cfg.mode = 7;
    engine_ptr e = make_engine(cfg);
    // alpha 255 -> 2040: A0 d = 1024 - 2040 = -1016, then the predictor holds
    const std::string row0 = times(luma0 + eob, 4) + times(chroma0 + eob, 4) + dcl10(-1016) + eob + times(luma0 + eob, 3);
    // the last row has 8 lines: the lower alpha blocks are 1024
    const std::string row2 = times(luma0 + eob, 4) + times(chroma0 + eob, 4) + dcl10(-1016) + eob + luma0 + eob + dcl10(1016) + eob + luma0 + eob;
    const bytes want = concat({{90}, le24(4), unit(row0), unit(row0), unit(row2), le24(3), old_trailer(16, 40)});
    EXPECT_EQ(encode(e.get(), t.pic), want);

    // new framing with an opaque alpha group, then a transparent-free macroblock that skips
    test_picture n = make_uyvy(32, 16, [](uint32_t x, uint32_t) { return rgba{128, 128, 128, uint8_t(x < 16 ? 255 : 255)}; }, true);
    config nc{32, 16};
    nc.input = tqc_input_uyva, nc.mode = 7;
    engine_ptr ne = make_engine(nc);
    const std::string mb0 = "1" "0" + times(empty, 8) + "0" + dc_only + dcl10(-1016) + times(empty, 3);
    EXPECT_EQ(encode(ne.get(), n.pic), concat({new_header(90, 32, 16, 7, 0), unit(mb0 + "010")}));
}

// Natural-ish content: workers give the same bytes as one thread, in both framings.
TEST(TqcEncoderStream, WorkersChangeNothing) {
    std::vector<async_worker_ptr> owned;
    async_worker* workers[4];
    for (auto& w : workers) {
        owned.emplace_back(async_worker::create(false, "tqcc"));
        w = owned.back().get();
    }
    for (bool new_framing : {true, false})
        for (auto [w, h] : {std::pair{1928u, 1088u}, {3840u, 2160u}}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << (new_framing ? " new" : " old"));
            std::mt19937 rng(w);
            test_picture t = make_uyvy(w, h, [&](uint32_t x, uint32_t y) {
                const uint8_t n = uint8_t(rng() % 8);
                return rgba{uint8_t((x / 7 + y / 3) % 200 + n + 16), uint8_t(100 + (x / 64) % 50), uint8_t(90 + (y / 32) % 60), 0};
            });
            config a{w, h};
            a.new_framing = new_framing, a.quality = 96;
            config b = a;
            b.workers = workers;
            engine_ptr ea = make_engine(a), eb = make_engine(b);
            const bytes one = encode(ea.get(), t.pic), four = encode(eb.get(), t.pic);
            ASSERT_GT(one.size(), 1000u);
            EXPECT_EQ(one, four);
            if (new_framing && h == 2160) {
                EXPECT_EQ(eb->slice_count, 5);
            }
        }
    // fewer workers: the old framing keeps its four slices, the new one has one band more
    std::mt19937 rng(7);
    test_picture t = make_uyvy(968, 200, [&](uint32_t x, uint32_t y) { return rgba{uint8_t((x * 3 + y) % 220 + rng() % 8 + 16), 128, uint8_t(90 + y % 60), 0}; });
    for (bool new_framing : {true, false})
        for (uint32_t count : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << count << (new_framing ? " new" : " old"));
            config a{968, 200};
            a.new_framing = new_framing, a.quality = 96;
            engine_ptr ea = make_engine(a), eb(tqc_encoder_create());
            ASSERT_TRUE(tqc_encoder_init(eb.get(), 968, 200, 96, new_framing, false, tqc_input_uyvy, 2, a.cpu | (uint64_t(count) << 32), workers));
            EXPECT_EQ(eb->slice_count, new_framing ? int32_t(count + 1) : 4);
            EXPECT_EQ(encode(ea.get(), t.pic), encode(eb.get(), t.pic));
        }
}

TEST(TqcEncoderStream, WorkersCodeNoisyAlphaAtTheQualityOneThreadDoes) {
    // noise with alpha at q99 costs about 5.7 bytes a pixel: a quarter of it is more than a
    // byte a pixel, yet the whole fits the sender's buffer of 6 bytes a pixel
    std::vector<async_worker_ptr> owned;
    async_worker* workers[4];
    for (auto& w : workers) {
        owned.emplace_back(async_worker::create(false, "tqcc"));
        w = owned.back().get();
    }
    test_picture t = make_random(tqc_input_uyva, true, 256, 64, 3);
    for (bool new_framing : {true, false}) {
        SCOPED_TRACE(new_framing ? "new" : "old");
        config a{256, 64};
        a.new_framing = new_framing, a.quality = 99, a.input = tqc_input_uyva, a.mode = 7;
        config b = a;
        b.workers = workers;
        engine_ptr ea = make_engine(a), eb = make_engine(b);
        const bytes one = encode(ea.get(), t.pic), four = encode(eb.get(), t.pic);
        ASSERT_GT(one.size(), size_t(256 * 64 * 5));
        EXPECT_EQ(one[0], new_framing ? 199 : 99);
        EXPECT_EQ(one, four);
    }
}

TEST(TqcEncoderStream, WorkersCodeNarrowNoisyPicturesAsOneThreadDoes) {
    // Slice buffers hold a share of the picture; a slice holding far more (the old framing's
    // slice 3 with the whole right-edge column) must still keep the quality.
    std::vector<async_worker_ptr> owned;
    async_worker* workers[4];
    for (auto& w : workers) {
        owned.emplace_back(async_worker::create(false, "tqcc"));
        w = owned.back().get();
    }
    // In the new framing rows are claimed: with one worker, noise of more than two bytes a pixel
    // cannot fit the two buffers, whoever claims what; the rows that outgrow a buffer are coded
    // again by whichever participant places them.
    struct row { uint32_t width, height; bool new_framing; uint32_t workers; };
    for (const row r : {row{47, 79, false, 4}, row{3, 38, false, 4}, row{1024, 96, true, 1}}) {
        SCOPED_TRACE(testing::Message() << r.width << "x" << r.height << (r.new_framing ? " new" : " old"));
        test_picture t = make_random(tqc_input_uyvy, false, r.width, r.height, r.width);
        config a{r.width, r.height};
        a.new_framing = r.new_framing, a.quality = 98;
        engine_ptr ea = make_engine(a), eb(tqc_encoder_create());
        ASSERT_TRUE(tqc_encoder_init(eb.get(), r.width, r.height, 98, r.new_framing, false, tqc_input_uyvy, 2,
                                     a.cpu | (uint64_t(r.workers) << 32), workers));
        const bytes one = encode(ea.get(), t.pic), four = encode(eb.get(), t.pic);
        ASSERT_FALSE(one.empty());
        if (r.new_framing) {
            ASSERT_GT(one.size(), size_t(2) * r.width * r.height);
        }
        EXPECT_EQ(one[0], r.new_framing ? 198 : 98);
        EXPECT_EQ(one, four);
    }
}

// The whole pipeline on the vector kernels gives the bytes of the portable one, for every
// layout, with edges on both sides and rows that start at odd addresses.
TEST(TqcEncoderStream, VectorPathsGiveThePortableBytes) {
    struct layout { uint32_t input, mode; bool alpha; };
    const layout layouts[] = {{tqc_input_uyvy, 2, false}, {tqc_input_uyvy, 0, false}, {tqc_input_uyva, 7, true}, {tqc_input_yuy2, 2, false},
                              {tqc_input_p216, 2, false}, {tqc_input_p216, 7, true}, {tqc_input_nv12, 0, false}, {tqc_input_nv12_buffer, 0, false}};
    for (const auto& l : layouts)
        for (bool new_framing : {true, false}) {
            SCOPED_TRACE(testing::Message() << l.input << "/" << l.mode << (new_framing ? " new" : " old"));
            test_picture t = make_random(l.input, l.alpha, 330, 86, l.input + l.mode, 1);
            // smooth the random bytes a little so that blocks have runs and small levels
            for (int i = 0; i < 3; ++i)
                for (auto& plane : t.plane)
                    for (size_t k = 2; k < plane.size(); ++k) plane[k] = uint8_t((plane[k] + plane[k - 2]) / 2);
            config a{330, 86};
            a.new_framing = new_framing, a.input = l.input, a.mode = l.mode, a.quality = 95, a.cpu = 0;
            config b = a;
            b.cpu = vyn::cpu::features();
            engine_ptr ea = make_engine(a), eb = make_engine(b);
            const bytes pa = encode(ea.get(), t.pic), pb = encode(eb.get(), t.pic);
            ASSERT_GT(pa.size(), 1000u);
            EXPECT_EQ(pa, pb);
        }
}

TEST(TqcEncoderStream, ParticipantsForWorkers) {
    async_worker* fake[4] = {};
    // null workers are never posted to here: only the set-up is looked at
    struct row { uint32_t height; bool new_framing; int32_t slices; uint32_t claimed_rows; };
    // the new framing: the caller and each worker claim rows, no more of them than rows; the old
    // framing keeps its four interleaved slices
    const row rows[] = {{2160, true, 5, 135}, {48, true, 3, 3}, {16, true, 1, 1}, {2160, false, 4, 0}, {40, false, 4, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.height << (r.new_framing ? " new" : " old"));
        engine_ptr e(tqc_encoder_create());
        ASSERT_TRUE(tqc_encoder_init(e.get(), 3840, r.height, 90, r.new_framing, false, 0, 2, uint64_t(4) << 32, fake));
        EXPECT_EQ(e->slice_count, r.slices);
        EXPECT_EQ(e->rows != nullptr, r.new_framing);
        if (r.new_framing) {
            EXPECT_EQ(e->row_count, r.claimed_rows);
        }
    }
    EXPECT_FALSE(tqc_encoder_wants_workers(1920, 1080));
    EXPECT_TRUE(tqc_encoder_wants_workers(1920, 1088));
}

// Noise at quality 99 needs more than the output the callers size: the engine re-codes at the
// lowest quality or fails, and never writes past either buffer (the sanitizer build checks).
TEST(TqcEncoderStream, WorstCaseStaysInsideItsBuffers) {
    std::vector<async_worker_ptr> owned;
    async_worker* workers[4];
    for (auto& w : workers) {
        owned.emplace_back(async_worker::create(false, "tqcc"));
        w = owned.back().get();
    }
    std::mt19937 rng(99);
    test_picture t = make_uyvy(3840, 2160, [&](uint32_t, uint32_t) { uint32_t r = rng(); return rgba{uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16), 0}; });
    for (bool new_framing : {true, false}) {
        config c{3840, 2160};
        c.quality = 99, c.new_framing = new_framing, c.workers = workers;
        engine_ptr e = make_engine(c);
        // the callers' rule fits noise at quality 99, exactly, with nothing spare behind it
        const size_t cap = ((3840 + 16) * (2160 + 16) * 4 + 15) & ~size_t(15);
        std::unique_ptr<uint8_t[]> out(new uint8_t[cap]);
        const uint32_t n = tqc_encode_progressive(e.get(), &t.pic, out.get(), cap);
        EXPECT_GT(n, 0u);
        EXPECT_LE(n, cap);
        // a buffer of 1.5 bytes a pixel holds it only at the lowest quality
        const size_t less = 3840 * 2160 * 3 / 2;
        std::unique_ptr<uint8_t[]> mid(new uint8_t[less]);
        const uint32_t m = tqc_encode_progressive(e.get(), &t.pic, mid.get(), less);
        EXPECT_GT(m, 0u);
        EXPECT_LE(m, less);
        EXPECT_EQ(e->quality, 52);
        // a tiny buffer fails cleanly
        std::unique_ptr<uint8_t[]> small(new uint8_t[100000]);
        EXPECT_EQ(tqc_encode_progressive(e.get(), &t.pic, small.get(), 100000), 0u);
    }
}

TEST(TqcEncoderInit, RefusesWhatItCannotCode) {
    struct row { int32_t quality; uint32_t input, mode; };
    const row rows[] = {{0, 0, 2}, {50, 0, 2}, {100, 0, 2}, {90, 0, 3}, {90, 8, 2}, {90, 0, 9}};
    for (const auto& r : rows) {
        engine_ptr e(tqc_encoder_create());
        EXPECT_FALSE(tqc_encoder_init(e.get(), 64, 64, r.quality, true, false, r.input, r.mode, 0, nullptr)) << r.quality << " " << r.mode;
    }
}

}  // namespace
