// Fetch, chroma and transform kernels: each vector form equals the portable one bit for bit,
// and the portable forms give the values the layouts imply.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codecs/tavicor/encoder/tqc_fetch.h"
#include "codecs/tavicor/encoder/tqc_macroblock.h"
#include "codecs/tavicor/encoder/tqc_transform.h"
#include "core/cpu/cpu_features.h"
#include "tqc_enc_test_pictures.h"

namespace {

using vyn::cpu::vector_unit;
// Used only to ask the selectors for pointers. Nothing chosen with these flags is run, so they
// need not match the processor.
constexpr uint32_t all_vector = vyn::cpu::sse41 | vyn::cpu::avx2 | vyn::cpu::neon | vector_unit;

bool have_vector() { return (vyn::cpu::features() & vector_unit) != 0; }

// An input layout with the mode it is coded in: 2 for 4:2:2, 0 for 4:2:0, 7 for 4:2:2 with alpha.
struct layout_case {
    const char* name;
    uint32_t input_code, mode;
    bool alpha_plane;
};
// A layout appears once for each mode tried, because the selectors take both and may return a
// different kernel. PA16 has the input code of P216; the alpha plane and mode 7 set it apart.
const layout_case layouts[] = {
    {"UYVY 4:2:2", tqc_input_uyvy, 2, false}, {"UYVY 4:2:0", tqc_input_uyvy, 0, false},
    {"UYVA alpha", tqc_input_uyva, 7, true},  {"YUY2 4:2:2", tqc_input_yuy2, 2, false},
    {"YUY2 4:2:0", tqc_input_yuy2, 0, false}, {"P216 4:2:2", tqc_input_p216, 2, false},
    {"P216 4:2:0", tqc_input_p216, 0, false}, {"PA16 alpha", tqc_input_p216, 7, true},
    {"NV12", tqc_input_nv12, 0, false},       {"NV12 one buffer", tqc_input_nv12_buffer, 0, false},
    {"planar 4:2:2", tqc_input_planar422, 2, false},
};

using mb_t = std::array<int16_t, 1024>;

mb_t run(tqc_fetch_kernel k, const tqc_picture& p, uint32_t x, uint32_t y) {
    mb_t mb;
    // 0x5A5A is far above the largest sample, 2047, so it cannot pass for one. As all 1024 values
    // are compared, a vector form that writes more or less than the portable one also fails.
    mb.fill(0x5A5A);  // what a kernel leaves unwritten shows
    k(mb.data(), &p, x, y);
    return mb;
}

// What the transform hands the writer: the mode's blocks (scan order, DC as a difference), their
// masks and kinds, and the predictors carried to the next macroblock.
void expect_same_macroblock(const tqc_macroblock_state& want, const tqc_macroblock_state& got, uint32_t mode) {
    // Only the blocks this mode codes are compared; whatever the others hold is not part of the
    // result.
    const tqc_block_order& order = tqc_block_order_of(mode);
    // A failed ASSERT leaves only this helper, so callers in a loop test HasFatalFailure
    // afterwards.
    for (uint32_t i = 0; i < order.count; ++i) {
        const uint32_t b = order.index[i];
        ASSERT_EQ(0, std::memcmp(want.blocks[b], got.blocks[b], sizeof want.blocks[b])) << "block " << b;
        ASSERT_EQ(want.ac_masks[b], got.ac_masks[b]) << "block " << b;
        ASSERT_EQ(want.kinds[b], got.kinds[b]) << "block " << b;
    }
    ASSERT_EQ(0, std::memcmp(want.predictors, got.predictors, sizeof want.predictors));
}

// Both states of a comparison. Each keeps its own predictors, so an error in one macroblock
// carries on into the next and stays visible.
struct state_pair {
    tqc_macroblock_state portable, vector;
};

// Both states alike but for the kernels: the portable one from no flags, the other from `flags`.
std::unique_ptr<state_pair> make_states(const uint16_t* recip, bool short_dc, uint32_t flags = vyn::cpu::features()) {
    auto p = std::make_unique<state_pair>();
    tqc_macroblock_state_init(&p->portable, recip, true, short_dc, 0);
    tqc_macroblock_state_init(&p->vector, recip, true, short_dc, flags);
    return p;
}

// The processor's vector paths, widest first: everything, then without AVX-512 where it has it.
std::vector<uint32_t> wide_paths() {
    // Without any vector support the list still has one entry, for which the selectors may return
    // null; callers have to allow for that.
    const uint32_t f = vyn::cpu::features();
    std::vector<uint32_t> paths{f};
    if (f & vyn::cpu::avx512) paths.push_back(f & ~uint32_t(vyn::cpu::avx512));
    return paths;
}

TEST(TqcFetchKernels, VectorEqualsPortableOnRandomPictures) {
    if (!have_vector()) GTEST_SKIP() << "no vector unit on this processor";
    // every vector path: without AVX2, then everything the processor has
    for (const uint32_t flags : {vyn::cpu::features() & ~uint32_t(vyn::cpu::avx2), vyn::cpu::features()})
        for (const auto& l : layouts)
            for (auto [w, h] : {std::pair{35u, 37u}, {64u, 16u}, {48u, 41u}, {16u, 9u}}) {
                SCOPED_TRACE(testing::Message() << l.name << " " << w << "x" << h << " flags " << flags);
                for (uint32_t misalign : {0u, 1u, 3u}) {
                    // The seed is made from size and misalignment, so a failure repeats with the
                    // same picture.
                    test_picture t = make_random(l.input_code, l.alpha_plane, w, h, w * 7 + h + misalign, misalign);
                    const tqc_fetch_kernel fp = tqc_select_fetch_full(l.input_code, l.mode, 0), fv = tqc_select_fetch_full(l.input_code, l.mode, flags);
                    // Both kernels of a pair take the same picture, so reading a wrong byte shows
                    // as a wrong sample.
                    const tqc_fetch_kernel bp = tqc_select_fetch_bottom(l.input_code, l.mode, 0), bv = tqc_select_fetch_bottom(l.input_code, l.mode, flags);
                    ASSERT_TRUE(fp && fv && bp && bv);
                    for (uint32_t y = 0; y < h; y += 16)
                        for (uint32_t x = 0; x + 16 <= w; x += 16) {
                            // With 37 lines the macroblocks at y = 0 and 16 are whole and the one
                            // at 32 has 5 lines left, which goes to the bottom kernel. Columns
                            // short of 16 pixels are outside this test.
                            if (h - y >= 16)
                                ASSERT_EQ(run(fp, t.pic, x, y), run(fv, t.pic, x, y)) << x << "," << y;
                            else
                                ASSERT_EQ(run(bp, t.pic, x, y), run(bv, t.pic, x, y)) << x << "," << y;
                        }
                }
            }
}

// A fused fetch and transform does what the portable full fetch (with its chroma reduction) and
// the portable transform do, macroblock after macroblock along rows of random pictures with odd
// strides and starts.
TEST(TqcFetchKernels, FetchTransformEqualsFetchThenTransform) {
    struct fused_case {
        uint32_t input_code, mode;
        bool fused;  // where the processor has AVX2
    };
    // The last two rows expect no fused kernel on any processor, which keeps a selector from
    // returning one that does not fit.
    const fused_case cases[] = {
        {tqc_input_uyvy, tqc_mode_422, true}, {tqc_input_uyva, tqc_mode_422, true}, {tqc_input_yuy2, tqc_mode_422, true},
        {tqc_input_uyva, tqc_mode_422_alpha, true}, {tqc_input_uyvy, tqc_mode_420, true}, {tqc_input_yuy2, tqc_mode_420, true},
        {tqc_input_uyva, tqc_mode_420, true}, {tqc_input_p216, tqc_mode_422, true}, {tqc_input_p216, tqc_mode_420, true},
        {tqc_input_p216, tqc_mode_422_alpha, true}, {tqc_input_nv12, tqc_mode_420, true}, {tqc_input_nv12_buffer, tqc_mode_420, true},
        {tqc_input_planar422, tqc_mode_422, false},
        {tqc_input_yuy2, tqc_mode_422_alpha, false},
    };
    // Both bits are needed: AVX2 without the general vector bit must not yield a fused kernel.
    const bool avx2 = (vyn::cpu::features() & vector_unit) && (vyn::cpu::features() & vyn::cpu::avx2);
    for (const uint32_t flags : wide_paths())
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << flags << " input " << c.input_code << " mode " << c.mode);
        // There is no portable fused form. Null tells the caller to fetch, reduce chroma and
        // transform in separate steps, as the reference side below does.
        ASSERT_EQ(tqc_select_fetch_transform_full(c.input_code, c.mode, 0), nullptr);
        const tqc_fetch_transform_kernel fused = tqc_select_fetch_transform_full(c.input_code, c.mode, flags);
        ASSERT_EQ(fused != nullptr, c.fused && avx2);
        if (!fused) continue;
        // each path its own kernel, so both are checked
        if (flags & vyn::cpu::avx512) {
            // Were both pointers equal, one of the two paths would go unchecked while the test
            // still passed.
            ASSERT_NE(fused, tqc_select_fetch_transform_full(c.input_code, c.mode, flags & ~uint32_t(vyn::cpu::avx512)));
        }
        const tqc_fetch_kernel fetch = tqc_select_fetch_full(c.input_code, c.mode, 0);
        // Null where the mode keeps the chroma lines or the input brings them already halved,
        // hence the test before the call.
        const tqc_chroma_kernel chroma = tqc_select_chroma_reduce(c.input_code, c.mode, 0);
        for (uint32_t misalign : {0u, 1u, 3u})
            for (uint32_t quality : {60u, 90u, 99u}) {
                test_picture t = make_random(c.input_code, c.mode == tqc_mode_422_alpha, 64, 32, misalign * 100 + quality, misalign);
                alignas(32) uint16_t recip[64];
                // The short DC choice goes into the reciprocals here and into the states next;
                // both must agree. It is on for quality 60 and off for 90 and 99.
                tqc_build_reciprocals(recip, int32_t(quality), quality < 90);
                auto s = make_states(recip, quality < 90, flags);
                // The predictors are not reset between the two rows. Both states carry them over
                // alike, so the chain runs through all eight macroblocks.
                for (uint32_t y = 0; y < 32; y += 16)
                    for (uint32_t x = 0; x < 64; x += 16) {
                        // The fetch writes its samples straight into the state's blocks, which lie
                        // one after another, and the transform then works on them in place.
                        fetch(&s->portable.blocks[0][0], &t.pic, x, y);
                        if (chroma) chroma(&s->portable.blocks[0][0]);
                        s->portable.transform(&s->portable, c.mode);
                        // The fused kernel does the three steps above in one call, predictors and
                        // masks included.
                        fused(&s->vector, &t.pic, x, y);
                        expect_same_macroblock(s->portable, s->vector, c.mode);
                        if (HasFatalFailure()) return;
                    }
            }
    }
}

// The fused kernels read no byte past a plane that ends at the last pixel of a full macroblock.
TEST(TqcFetchKernels, FetchTransformStaysInsideTightPlanes) {
    const std::pair<uint32_t, uint32_t> cases[] = {{tqc_input_uyvy, tqc_mode_422}, {tqc_input_yuy2, tqc_mode_422}, {tqc_input_uyva, tqc_mode_422_alpha},
                                                   {tqc_input_uyvy, tqc_mode_420}, {tqc_input_p216, tqc_mode_422}, {tqc_input_p216, tqc_mode_422_alpha},
                                                   {tqc_input_p216, tqc_mode_420},  {tqc_input_nv12, tqc_mode_420}};
    for (const uint32_t flags : wide_paths())
    for (auto [input, mode] : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << flags << " input " << input << " mode " << mode);
        const tqc_fetch_transform_kernel fused = tqc_select_fetch_transform_full(input, mode, flags);
        // Every pair listed has a fused kernel where AVX2 is present, so null speaks for the
        // processor and skipping the whole test loses nothing.
        if (!fused) GTEST_SKIP() << "no fused kernel on this processor";
        const bool p216 = input == tqc_input_p216, nv12 = input == tqc_input_nv12;
        for (auto [w, h] : {std::pair{16u, 16u}, {48u, 32u}}) {
            // each plane exactly as long as its rows: Y (or packed), Cb Cr, alpha
            const uint32_t strides[3] = {nv12 ? w : w * 2, p216 ? w * 2 : w, w * 2}, rows[3] = {h, nv12 ? h / 2 : h, h};
            std::unique_ptr<uint8_t[]> planes[3];
            tqc_picture pic{w, h, {}, {}};
            for (int i = 0; i < 3; ++i) {
                // Separate allocations without slack let a memory checker see a read past any one
                // plane.
                planes[i].reset(new uint8_t[size_t(strides[i]) * rows[i]]);
                // As bytes 0x40 and 0x20, or as the 16-bit samples 0x4040 and 0x2020 for P216.
                std::memset(planes[i].get(), i == 0 ? 0x40 : 0x20, size_t(strides[i]) * rows[i]);
                pic.plane[i] = planes[i].get();
                pic.stride[i] = strides[i];
            }
            alignas(32) uint16_t recip[64];
            // With the long DC a flat block's DC equals its sample value, so after the last
            // macroblock the predictors can be checked against the fill: 0x40 * 8 = 512, or 0x4040
            // >> 5 = 514.
            tqc_build_reciprocals(recip, 98, false);
            auto s = make_states(recip, false, flags);
            for (uint32_t y = 0; y < h; y += 16)
                for (uint32_t x = 0; x < w; x += 16) fused(&s->vector, &pic, x, y);
            // the flat pictures' DCs
            EXPECT_EQ(s->vector.predictors[0], p216 ? 0x4040 >> 5 : 0x40 * 8);
            // Alpha has its own predictor at index 3: 256 from bytes of 0x20, 257 from words of
            // 0x2020.
            if (mode == tqc_mode_422_alpha) {
                EXPECT_EQ(s->vector.predictors[3], p216 ? 0x2020 >> 5 : 0x20 * 8);
            }
        }
    }
}

TEST(TqcFetchKernels, ChromaReduceVectorEqualsPortable) {
    if (!have_vector()) GTEST_SKIP() << "no vector unit on this processor";
    std::mt19937 rng(3);
    const tqc_chroma_kernel p = tqc_select_chroma_reduce(0, 0, 0), v = tqc_select_chroma_reduce(0, 0, vyn::cpu::features());
    // Equal pointers would compare the portable form with itself.
    ASSERT_NE(p, v);
    for (int i = 0; i < 50; ++i) {
        mb_t a;
        // The whole 16-bit range and not just valid samples, so the forms must also agree on how
        // large sums behave.
        for (auto& s : a) s = static_cast<int16_t>(rng());
        mb_t b = a;
        p(a.data());
        v(b.data());
        // The whole array is compared, so a change outside the chroma blocks fails too.
        ASSERT_EQ(a, b);
    }
}

// Kernels never touch memory outside the picture: bottom and right kernels on pictures whose
// planes end exactly at the last pixel (ASan builds catch any overread).
TEST(TqcFetchKernels, EdgeKernelsStayInsideTightPlanes) {
    for (const auto& l : layouts)
        for (uint32_t flags : {0u, vyn::cpu::features()})
            for (auto [w, h] : {std::pair{21u, 19u}, {7u, 3u}, {30u, 17u}, {33u, 2u}}) {
                SCOPED_TRACE(testing::Message() << l.name << " " << w << "x" << h);
                if (l.input_code == tqc_input_nv12 || l.input_code == tqc_input_nv12_buffer) {
                    if (h % 2) continue;
                    if (w % 2) continue;
                }
                // planes of exactly the size the layout needs, each in its own allocation
                test_picture t;
                // Rounded up, so an odd width still owns its last chroma pair: 21 pixels take 11
                // pairs, or 44 bytes of UYVY.
                const uint32_t pairs = (w + 1) / 2;
                // Owns the planes while the picture holds bare pointers to them; it has to last
                // until the kernels have run.
                std::vector<std::unique_ptr<uint8_t[]>> keep;
                auto plane = [&](int i, uint32_t stride, uint32_t rows) {
                    keep.emplace_back(new uint8_t[size_t(stride) * rows]);
                    std::memset(keep.back().get(), 0x40, size_t(stride) * rows);
                    t.pic.plane[i] = keep.back().get();
                    t.pic.stride[i] = stride;
                };
                switch (l.input_code) {
                    case tqc_input_uyvy: case tqc_input_yuy2: plane(0, pairs * 4, h); break;
                    case tqc_input_uyva: plane(0, pairs * 4, h), plane(1, w, h); break;
                    // At an odd width the two strides differ: 21 pixels make 42 bytes of luma and
                    // 44 of chroma.
                    case tqc_input_p216: plane(0, w * 2, h), plane(1, pairs * 4, h); if (l.alpha_plane) plane(2, w * 2, h); break;
                    case tqc_input_nv12: plane(0, w, h), plane(1, w, h / 2); break;
                    case tqc_input_nv12_buffer: plane(0, w, h + h / 2); break;
                    case tqc_input_planar422: plane(0, w, h), plane(1, pairs, h), plane(2, pairs, h); break;
                }
                t.pic.width = w;
                t.pic.height = h;
                const tqc_fetch_kernel b = tqc_select_fetch_bottom(l.input_code, l.mode, flags), r = tqc_select_fetch_right(l.input_code, l.mode, flags);
                for (uint32_t y = 0; y < h; y += 16)
                    for (uint32_t x = 0; x < w; x += 16) {
                        // Left uninitialised because the samples are not looked at; the test is
                        // about which memory is read.
                        mb_t mb;
                        // The right edge is tested first, so a corner short both ways goes to the
                        // right kernel. For 21 x 19 the right kernel gets (16,0) and (16,16), the
                        // bottom one (0,16), and the whole macroblock at (0,0) is not fetched.
                        if (w - x < 16)
                            r(mb.data(), &t.pic, x, y);
                        else if (h - y < 16)
                            b(mb.data(), &t.pic, x, y);
                    }
            }
}

TEST(TqcFetchKernels, SampleScale) {
    // UYVY Y 235, Cb = Cr = 128 -> luma 1880, chroma 1024
    test_picture t = make_uyvy(16, 16, [](uint32_t, uint32_t) { return std::array<uint8_t, 4>{235, 128, 128, 0}; });
    // Eight-bit samples are multiplied by 8: 235 becomes 1880 and 128 becomes 1024.
    for (uint32_t flags : {0u, vyn::cpu::features()}) {
        const mb_t mb = run(tqc_select_fetch_full(0, 2, flags), t.pic, 0, 0);
        // Luma fills the first 256 values; in 4:2:2 the next 128 are Cb, 8 wide and 16 lines high.
        for (int i = 0; i < 256; ++i) ASSERT_EQ(mb[i], 1880);
        for (int i = 256; i < 384; ++i) ASSERT_EQ(mb[i], 1024);
    }
    // P216: 65535 -> 2047, 32768 -> 1024
    std::vector<uint16_t> y(16 * 16, 65535), c(16 * 16, 32768);
    // Strides are in bytes, so 16 samples of 16 bits need 32.
    tqc_picture p{16, 16, {reinterpret_cast<uint8_t*>(y.data()), reinterpret_cast<uint8_t*>(c.data())}, {32, 32}};
    for (uint32_t flags : {0u, vyn::cpu::features()}) {
        const mb_t mb = run(tqc_select_fetch_full(16, 2, flags), p, 0, 0);
        // Sixteen-bit samples lose their low five bits, which brings them to the same 0 to 2047
        // scale as the 8-bit ones.
        EXPECT_EQ(mb[0], 2047);
        EXPECT_EQ(mb[300], 1024);
    }
}

// Rows of a bottom macroblock: luma value = 8 * (line + 1).
TEST(TqcFetchKernels, BottomEdgeRepeatsOrFills) {
    // The picture height, the last line present in the second macroblock row, and whether its
    // lower eight lines are blank instead of repeated.
    struct row { uint32_t height; uint32_t repeated_from; bool lower_blank; };
    // The heights 24, 18, 19 and 28 leave 8, 2, 3 and 12 lines. With 8 or fewer, nothing of the
    // lower half exists and it is filled with 1024.
    const row rows[] = {{1080 % 16 + 16, 7, true}, {1090 % 16 + 16, 1, true}, {16 + 3, 2, true}, {16 + 12, 11, false}};
    for (const auto& r : rows)
        for (uint32_t flags : {0u, vyn::cpu::features()}) {
            SCOPED_TRACE(r.height);
            test_picture t = make_uyvy(16, r.height, [](uint32_t, uint32_t y) {
                return std::array<uint8_t, 4>{static_cast<uint8_t>(y % 16 + 1), static_cast<uint8_t>(100 + y % 16), 128, 0};
            });
            const mb_t mb = run(tqc_select_fetch_bottom(0, 2, flags), t.pic, 0, 16);
            const uint32_t lines = r.height - 16;
            for (uint32_t line = 0; line < 16; ++line) {
                const int16_t* luma = mb.data() + (line >> 3) * 128 + (line & 7) * 8;
                const int16_t* cb = mb.data() + 256 + line * 8;
                int16_t want_y, want_cb;
                if (line < lines) want_y = int16_t(8 * (line + 1)), want_cb = int16_t(8 * (100 + line));
                else if (r.lower_blank && line >= 8) want_y = want_cb = 1024;
                else want_y = int16_t(8 * (r.repeated_from + 1)), want_cb = int16_t(8 * (100 + r.repeated_from));
                EXPECT_EQ(luma[0], want_y) << line;
                // Offset 64 + 7 is the last pixel of the line, in the right-hand block; together
                // with offset 0 it covers both blocks.
                EXPECT_EQ(luma[64 + 7], want_y) << line;
                EXPECT_EQ(cb[5], want_cb) << line;
            }
        }
}

TEST(TqcFetchKernels, RightEdgeUyvyRepeatsThePairYuy2Fills) {
    // 6 picture pixels with distinct values; U = 10 * pair + 1, V = 10 * pair + 2
    auto value = [](uint32_t x, uint32_t) {
        return std::array<uint8_t, 4>{static_cast<uint8_t>(20 + x), static_cast<uint8_t>(10 * (x / 2) + 1), static_cast<uint8_t>(10 * (x / 2) + 2), 0};
    };
    // 22 pixels leave 6 for the macroblock at x = 16.
    test_picture t = make_uyvy(22, 16, value);
    const mb_t u = run(tqc_fetch_uyvy_right, t.pic, 16, 0);
    for (int k = 0; k < 16; ++k) {
        // Pixels 8 to 15 of the first line are in the second block, 64 values on: k = 9 is at 65.
        const int16_t got = u[(k & 7) + (k >> 3) * 64];
        // Pixels 6 and 7 repeat the last pair, picture pixels 20 and 21, giving 320 and 328. The
        // block from pixel 8 on has no picture in it and is 1024.
        const int16_t want = k < 6 ? int16_t(8 * (20 + 16 + k)) : k < 8 ? int16_t(8 * (20 + 16 + 4 + (k & 1))) : int16_t(1024);
        EXPECT_EQ(got, want) << k;
    }
    for (int j = 0; j < 8; ++j) {
        // Pairs 8, 9 and 10 exist; beyond them pair 10 repeats, so U stays at 8 * 101 = 808.
        const int pair = 8 + std::min(j, 2);
        EXPECT_EQ(u[256 + j], 8 * (10 * pair + 1)) << j;
        EXPECT_EQ(u[512 + j], 8 * (10 * pair + 2)) << j;
    }
    // YUY2 of the same content: luma 6..15 and chroma 3..7 are 1024
    test_picture y = t;
    // Reorders each group from U Y V Y to Y U Y V, reading from t and writing to the copy, so no
    // byte is overwritten before it is read.
    for (size_t i = 0; i + 3 < y.plane[0].size(); i += 4) {
        const uint8_t U = t.plane[0][i], Y0 = t.plane[0][i + 1], V = t.plane[0][i + 2], Y1 = t.plane[0][i + 3];
        y.plane[0][i] = Y0, y.plane[0][i + 1] = U, y.plane[0][i + 2] = Y1, y.plane[0][i + 3] = V;
    }
    // Copying the test picture copied the pointer as well, which still leads to the UYVY bytes of
    // t; it has to be aimed at the copy's own buffer.
    y.pic.plane[0] = y.plane[0].data();
    const mb_t v = run(tqc_fetch_yuy2_right, y.pic, 16, 0);
    for (int k = 6; k < 16; ++k) EXPECT_EQ(v[(k & 7) + (k >> 3) * 64], 1024) << k;
    for (int j = 3; j < 8; ++j) EXPECT_EQ(v[256 + j], 1024) << j;
    // The last real pair is still fetched, 8 * 101 = 808, which shows that the fill begins no
    // earlier than pair 3.
    EXPECT_EQ(v[256 + 2], 8 * (10 * 10 + 1));
}

TEST(TqcFetchKernels, ChromaReduceAverages) {
    mb_t mb{};
    // The first two Cb lines of a 4:2:2 macroblock, which become the first line of the 4:2:0 one:
    // (800 + 808) / 2 = 804.
    for (int j = 0; j < 8; ++j) mb[256 + j] = 800, mb[256 + 8 + j] = 808;
    tqc_chroma_422_to_420_portable(mb.data());
    EXPECT_EQ(mb[256], 804);
}

TEST(TqcFetchSelectors, CombinationsWithoutKernels) {
    // `full` is the answer expected of the full, bottom and right selectors alike, since an input
    // and mode need all three or none; `post` is whether a chroma reduction follows.
    struct row { uint32_t input, mode; bool full, post; };
    // Mode 0 shows all three outcomes: inputs 0, 2 and 17 fetch and then reduce, 257 and 8 only
    // fetch, and 258 has no kernel.
    const row rows[] = {
        {8, 2, false, false}, {0, 4, false, false}, {0, 9, false, false}, {16, 4, false, false}, {0, 7, false, false},
        {258, 0, false, false}, {0, 0, true, true}, {17, 0, true, true}, {257, 0, true, false}, {8, 0, true, false},
        {0, 2, true, false}, {258, 2, true, false}, {17, 7, true, false}, {16, 7, true, false}, {2, 0, true, true},
    };
    for (const auto& r : rows)
        for (uint32_t flags : {0u, all_vector}) {
            SCOPED_TRACE(testing::Message() << r.input << "/" << r.mode);
            EXPECT_EQ(tqc_select_fetch_full(r.input, r.mode, flags) != nullptr, r.full);
            EXPECT_EQ(tqc_select_fetch_bottom(r.input, r.mode, flags) != nullptr, r.full);
            EXPECT_EQ(tqc_select_fetch_right(r.input, r.mode, flags) != nullptr, r.full);
            EXPECT_EQ(tqc_select_chroma_reduce(r.input, r.mode, flags) != nullptr, r.post);
        }
}

// --- transform ---

std::array<int16_t, 64> random_block(std::mt19937& rng, int kind) {
    std::array<int16_t, 64> b;
    // Drawn for every kind, though only the smooth one uses it, so the generator moves on by this
    // step whichever kind is asked for.
    const int base = static_cast<int>(rng() % 2048);
    for (int i = 0; i < 64; ++i) {
        switch (kind) {
            case 0: b[i] = static_cast<int16_t>(rng() % 2048); break;                  // noise
            // Stays within 10 of the base and is clamped to the sample range, which leaves small
            // coefficients for the quantiser to drop.
            case 1: b[i] = static_cast<int16_t>(std::clamp(base + int(rng() % 21) - 10, 0, 2047)); break;  // smooth
            // Four 4 x 4 quadrants alternating between 2047 and 0, the largest steps the sample
            // range allows. Any kind above 1 lands here, so callers drawing from 0 to 3 get this
            // one twice as often.
            default: b[i] = static_cast<int16_t>((i % 8 < 4) == (i / 8 < 4) ? 2047 : 0);   // edges
        }
    }
    return b;
}

TEST(TqcTransform, VectorEqualsPortable) {
    if (!have_vector()) GTEST_SKIP() << "no vector unit on this processor";
    std::mt19937 rng(11);
    // One mask holds the path to SSE4.1, the other allows all the processor has.
    const uint32_t masks[] = {vyn::cpu::sse41 | vector_unit, vyn::cpu::features()};
    for (uint32_t mask : masks) {
        // Masking the detected features keeps a kernel the processor cannot run from being chosen.
        const tqc_transform_kernels v = tqc_select_transform_kernels(vyn::cpu::features() & mask);
        ASSERT_NE(v.fdct_quantize, tqc_fdct_quantize_portable);
        for (int i = 0; i < 3000; ++i) {
            alignas(32) uint16_t recip[64];
            tqc_build_reciprocals(recip, 52 + int(rng() % 48), rng() % 2);
            // Every third round replaces the table with arbitrary reciprocals up to 32767, so
            // equality is tested beyond the values a real quality gives.
            if (i % 3 == 0)
                for (auto& r : recip) r = static_cast<uint16_t>(rng() % 32768);
            auto a = random_block(rng, i % 3), b = a;
            tqc_fdct_quantize_portable(a.data(), recip);
            v.fdct_quantize(b.data(), recip);
            ASSERT_EQ(a, b) << i;
            // zigzag on sparse and dense blocks
            for (auto& s : a)
                if (rng() % 3) s = 0;
            // Both copies must start from the same thinned block, as the zigzag reorders in place.
            b = a;
            // The returned mask marks the non-zero positions, so both the order and the mask are
            // compared.
            const uint64_t za = tqc_zigzag_block_portable(a.data()), zb = v.zigzag(b.data());
            ASSERT_EQ(za, zb);
            ASSERT_EQ(a, b);
        }
    }
}

TEST(TqcTransform, PairedKernelEqualsPortable) {
    const tqc_transform_kernels v = tqc_select_transform_kernels(vyn::cpu::features());
    // Null where the processor has no kernel that takes two blocks at once.
    if (!v.pair) GTEST_SKIP() << "no paired transform on this processor";
    std::mt19937 rng(12);
    for (int i = 0; i < 3000; ++i) {
        alignas(32) uint16_t recip[64];
        tqc_build_reciprocals(recip, 52 + int(rng() % 48), rng() % 2);
        // The two blocks are of different kinds, so mixing up the halves of a wide register cannot
        // go unnoticed.
        auto a = random_block(rng, i % 3), b = random_block(rng, (i + 1) % 3);
        auto pa = a, pb = b;
        // The reference does the two blocks one after the other, with transform and zigzag as
        // separate calls; the paired kernel does all of it at once.
        tqc_fdct_quantize_portable(pa.data(), recip);
        tqc_fdct_quantize_portable(pb.data(), recip);
        const uint64_t za = tqc_zigzag_block_portable(pa.data()), zb = tqc_zigzag_block_portable(pb.data());
        uint64_t va = 0, vb = 0;
        v.pair(a.data(), b.data(), recip, &va, &vb);
        ASSERT_EQ(a, pa) << i;
        ASSERT_EQ(b, pb) << i;
        ASSERT_EQ(va, za);
        ASSERT_EQ(vb, zb);
    }
}

// The whole macroblock step over runs of macroblocks, so the DC predictions chain: each mode's
// block order, blocks of every kind (flat ones give empty and DC-only kinds), any reciprocals.
TEST(TqcTransform, MacroblockKernelEqualsPortable) {
    if (!tqc_select_transform_kernels(vyn::cpu::features()).macroblock) GTEST_SKIP() << "no macroblock kernel on this processor";
    std::mt19937 rng(13);
    for (const uint32_t flags : wide_paths())
    for (uint32_t mode : {tqc_mode_420, tqc_mode_422, tqc_mode_444, tqc_mode_422_alpha, tqc_mode_444_alpha}) {
        for (int run = 0; run < 40; ++run) {
            SCOPED_TRACE(testing::Message() << "flags " << flags << " mode " << mode << " run " << run);
            alignas(32) uint16_t recip[64];
            // The same choice builds the table and both states, because the DC scale and the
            // prediction have to agree.
            const bool short_dc = run % 2;
            tqc_build_reciprocals(recip, 52 + int(rng() % 48), short_dc);
            if (run % 5 == 0)
                for (auto& r : recip) r = static_cast<uint16_t>(rng() % 32768);
            auto s = make_states(recip, short_dc, flags);
            if (flags & vyn::cpu::avx512) {
                ASSERT_NE(s->vector.transform, tqc_select_transform_kernels(flags & ~uint32_t(vyn::cpu::avx512)).macroblock);
            }
            // Six macroblocks go through the same pair of states, so from the second on the DC
            // differences depend on predictors left by the one before.
            for (int mb = 0; mb < 6; ++mb) {
                // All 16 blocks are filled for every mode, including those a mode does not code.
                for (int b = 0; b < 16; ++b) {
                    auto block = random_block(rng, int(rng() % 4));
                    // About a quarter of the blocks are made flat. They have no AC coefficients,
                    // which leads to the kinds that noise would hardly reach.
                    if (rng() % 4 == 0) block.fill(static_cast<int16_t>(rng() % 2048));
                    std::memcpy(s->portable.blocks[b], block.data(), sizeof block);
                    std::memcpy(s->vector.blocks[b], block.data(), sizeof block);
                }
                s->portable.transform(&s->portable, mode);
                s->vector.transform(&s->vector, mode);
                expect_same_macroblock(s->portable, s->vector, mode);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// The fixed-point transform stays within one unit of the exact orthonormal DCT / 8.
TEST(TqcTransform, CloseToTheExactTransform) {
    std::mt19937 rng(5);
    alignas(32) uint16_t one[64];
    for (auto& r : one) r = 32767;  // level = F for F >= 0 ... near-identity quantiser
    for (int n = 0; n < 500; ++n) {
        auto b = random_block(rng, n % 3);
        double exact[64];
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                // Computed straight from the definition, as a reference that shares nothing with
                // the fixed-point code.
                double s = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        s += b[y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
                // The orthonormal factors are 0.5, or the root of 1/8 for index 0. After the
                // further division by 8 a flat block of value s has DC s, the scale the quantiser
                // expects.
                exact[v * 8 + u] = s * (u ? 0.5 : std::sqrt(0.125)) * (v ? 0.5 : std::sqrt(0.125)) / 8;
            }
        tqc_fdct_quantize_portable(b.data(), one);
        // The exact value is not whole, so the margin covers rounding to an integer as well as the
        // error of the transform. Results are compared in row order, before any zigzag.
        for (int k = 0; k < 64; ++k) ASSERT_NEAR(b[k], exact[k], 1.5) << n << " at " << k;
    }
}

TEST(TqcTransform, FlatBlocks) {
    alignas(32) uint16_t recip[64];
    tqc_build_reciprocals(recip, 98, false);
    // The ends of the sample range, mid-grey and the scaled 235. Each must come back as its own DC
    // with no stray AC level.
    for (int16_t s : {0, 1024, 1880, 2047}) {
        std::array<int16_t, 64> b;
        b.fill(s);
        tqc_fdct_quantize_portable(b.data(), recip);
        EXPECT_EQ(b[0], s);
        for (int k = 1; k < 64; ++k) ASSERT_EQ(b[k], 0) << s << " at " << k;
    }
    // With the short DC the same block comes out divided by 8: 1024 gives 128.
    tqc_build_reciprocals(recip, 98, true);
    std::array<int16_t, 64> b;
    b.fill(1024);
    tqc_fdct_quantize_portable(b.data(), recip);
    EXPECT_EQ(b[0], 128);
}

TEST(TqcTransform, Reciprocals) {
    struct row { int q; uint16_t m16, m19, m83; };
    // The values follow 32768 * 16 / ((100 - q) * M), rounded. For q = 98 and M = 19 that is
    // 524288 / 38 = 13797. For q = 99 and M = 16 it would be 32768, which is held to 32767 to stay
    // within a signed 16-bit word.
    const row rows[] = {{98, 16384, 13797, 3158}, {90, 3277, 2759, 632}, {99, 32767, 27594, 6317}};
    for (const auto& r : rows) {
        uint16_t recip[64];
        float single[64];
        tqc_build_reciprocals(recip, r.q, false, single);
        EXPECT_EQ(recip[1], r.m16);   // M = 16
        EXPECT_EQ(recip[2], r.m19);   // M = 19
        EXPECT_EQ(recip[63], r.m83);  // M = 83
        // The long DC entry is the same at each quality: the DC is not quantised by it.
        EXPECT_EQ(recip[0], 32767);
        // The floating-point table holds the same factor without the 32768 scale: 0.5 for q = 98,
        // where the fixed one is 16384.
        EXPECT_FLOAT_EQ(single[1], float(32.0 / (2.0 * (100 - r.q) * 16)));
    }
}

}  // namespace
