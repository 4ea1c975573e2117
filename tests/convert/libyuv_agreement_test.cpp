// The kernels against libyuv's counterparts on random pictures of even sizes:
// byte for byte where both move bytes, within 3 levels for YUV to RGB (the
// luma gains differ: 74/64 here), alpha bytes equal.
#include <libyuv.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "convert/decoded_rgb_kernels.h"
#include "convert/delivery_repack_kernels.h"
#include "convert/fill_repack_kernels.h"
#include "convert/high_depth_rgb_kernels.h"
#include "convert/plane_sample_kernels.h"
#include "convert/gray_alpha_kernels.h"
#include "convert/plane_utilities.h"
#include "convert/repack_kernels.h"
#include "convert/uyvy_unpack_kernels.h"
#include "convert/yuv_rgb_601_kernels.h"
#include "convert/yuv_rgb_kernels.h"

using namespace vyn::convert;

namespace {

// pad is added to the row length to form a stride, so rows need not be contiguous.
struct shape { int32_t w, h, pad; };
// Widths are even because the chroma strides use w / 2. 130 leaves two pixels after steps of 16,
// 32 or 64, which exercises the tail code, and its pad of 17 makes the luma stride odd, 147 bytes.
const shape shapes[] = {{2, 2, 0}, {16, 4, 3}, {64, 6, 0}, {130, 10, 17}, {640, 8, 64}};

// Padding is filled with random bytes too, so a kernel that reads it as picture data is likely to
// differ from libyuv. The callers' generators have fixed seeds, so a failure repeats; adding a
// plane changes the contents of those drawn after it.
std::vector<uint8_t> random_plane(int32_t stride, int32_t rows, std::mt19937& g) {
    std::vector<uint8_t> p(size_t(stride) * size_t(rows));
    for (auto& b : p) b = uint8_t(g());
    return p;
}

// Largest difference over the colour bytes, and whether the fourth bytes agree.
void expect_close(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& theirs, int32_t w, int32_t h,
                  int32_t stride, const std::string& what, bool blue_too = true) {
    // Bytes past 4 * w are not looked at, so callers may reuse their buffers from one kernel to
    // the next without clearing the padding.
    int worst = 0;
    bool alpha_equal = true;
    for (int32_t r = 0; r < h; ++r)
        for (int32_t x = 0; x < 4 * w; ++x) {
            const size_t i = size_t(r) * size_t(stride) + size_t(x);
            // Byte 3 of a pixel is alpha and must match exactly. With blue_too false, byte 0 is
            // skipped, which is blue only in B, G, R, A order; an RGBA picture has to be swapped
            // first.
            if (x % 4 == 3)
                alpha_equal &= ours[i] == theirs[i];
            else if (blue_too || x % 4 != 0)
                worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
        }
    EXPECT_LE(worst, 3) << what;
    EXPECT_TRUE(alpha_equal) << what;
}

}  // namespace

TEST(LibyuvAgreement, PlaneUtilitiesAndRepacksGiveTheSameBytes) {
    std::mt19937 g(11);
    for (const shape s : shapes) {
        // Strides in bytes for luma, one chroma plane and a packed 4:2:2 row. For 130x10 with pad
        // 17 they are 147, 82 and 277. Interleaved chroma also uses ls, because w / 2 pairs take w
        // bytes.
        const int32_t w = s.w, h = s.h, ls = w + s.pad, cs = w / 2 + s.pad, ps = 2 * w + s.pad;
        const auto y = random_plane(ls, h, g), u = random_plane(cs, h / 2, g), v = random_plane(cs, h / 2, g);
        const auto uv = random_plane(ls, h / 2, g), packed = random_plane(ps, h, g);
        // Runs both functions on buffers filled with 0xEE and compares them whole, padding
        // included, so a kernel that writes past the end of its rows fails even when the picture
        // is right.
        auto same = [&](const char* what, auto ours, auto theirs, size_t bytes) {
            std::vector<uint8_t> a(bytes, 0xEE), b(bytes, 0xEE);
            ours(a.data());
            theirs(b.data());
            EXPECT_EQ(a, b) << what << " " << w << "x" << h;
        };
        same("fill_plane_u8", [&](uint8_t* d) { fill_plane_u8(d, ls, w, h, 77); },
             [&](uint8_t* d) { libyuv::SetPlane(d, ls, w, h, 77); }, size_t(ls) * h);
        same("copy_plane_u8", [&](uint8_t* d) { copy_plane_u8(y.data(), ls, d, ls, w, h); },
             [&](uint8_t* d) { libyuv::CopyPlane(y.data(), ls, d, ls, w, h); }, size_t(ls) * h);
        // libyuv counts 16-bit strides in words, so the byte stride must be even for ws / 2 to be
        // exact. Doubling the padded width ensures that even when pad is 17.
        const int32_t ws = 2 * (w + s.pad);  // 16-bit rows: an even stride
        const auto words = random_plane(ws, h, g);
        same("copy_plane_u16", [&](uint8_t* d) { copy_plane_u16(words.data(), ws, d, ws, w, h); },
             [&](uint8_t* d) {
                 libyuv::CopyPlane_16(reinterpret_cast<const uint16_t*>(words.data()), ws / 2,
                                      reinterpret_cast<uint16_t*>(d), ws / 2, w, h);
             },
             size_t(ws) * h);
        // Luma and chroma share one buffer, with chroma starting at ls * h. Only h / 2 chroma rows
        // are written, so the last quarter of the buffer must stay 0xEE on both sides.
        same("copy_nv12",
             [&](uint8_t* d) { copy_nv12(y.data(), ls, uv.data(), ls, d, ls, d + size_t(ls) * h, ls, w, h); },
             [&](uint8_t* d) { libyuv::NV12Copy(y.data(), ls, uv.data(), ls, d, ls, d + size_t(ls) * h, ls, w, h); },
             size_t(ls) * h * 2);
        // The interleaved output is checked along with luma, so swapped Cb and Cr would show as a
        // mismatch.
        same("i420_to_nv12",
             [&](uint8_t* d) {
                 i420_to_nv12(y.data(), ls, u.data(), cs, v.data(), cs, d, ls, d + size_t(ls) * h, ls, w, h);
             },
             [&](uint8_t* d) {
                 libyuv::I420ToNV12(y.data(), ls, u.data(), cs, v.data(), cs, d, ls, d + size_t(ls) * h, ls, w, h);
             },
             size_t(ls) * h * 2);
        // Chroma has h / 2 rows here, so two output rows draw on the same chroma row.
        same("i420_to_uyvy", [&](uint8_t* d) { i420_to_uyvy(y.data(), ls, u.data(), cs, v.data(), cs, d, ps, w, h); },
             [&](uint8_t* d) { libyuv::I420ToUYVY(y.data(), ls, u.data(), cs, v.data(), cs, d, ps, w, h); },
             size_t(ps) * h);
        // The alpha plane is the luma of a packed UYVY picture, bytes 1 and 3 of each four, so
        // libyuv's luma extraction is the counterpart.
        same("alpha_plane_from_uyvy", [&](uint8_t* d) { alpha_plane_from_uyvy(packed.data(), ps, d, ls, w, h); },
             [&](uint8_t* d) { libyuv::UYVYToY(packed.data(), ps, d, ls, w, h); }, size_t(ls) * h);
        // Exchanges the two bytes of every 16-bit unit, which turns Y, Cb, Y, Cr into Cb, Y, Cr,
        // Y.
        static const uint8_t swap[16] = {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14};
        // ARGBShuffle counts 4-byte pixels, and four bytes hold two packed 4:2:2 pixels, hence the
        // width w / 2.
        same("yuy2_to_uyvy", [&](uint8_t* d) { yuy2_to_uyvy(packed.data(), ps, d, ps, w, h); },
             [&](uint8_t* d) { libyuv::ARGBShuffle(packed.data(), ps, d, ps, swap, w / 2, h); }, size_t(ps) * h);
    }
}

TEST(LibyuvAgreement, YuvToRgbWithinThreeLevelsAlphaEqual) {
    std::mt19937 g(12);
    for (const shape s : shapes) {
        const int32_t w = s.w, h = s.h, ls = w + s.pad, cs = w / 2 + s.pad, ds = 4 * w + s.pad;
        const auto y = random_plane(ls, h, g), a = random_plane(ls, h, g);
        // Chroma has h rows for the 4:2:2 kernels; the 4:2:0 ones use the first h / 2 of them.
        const auto u = random_plane(cs, h, g), v = random_plane(cs, h, g);
        const size_t bytes = size_t(ds) * h;
        std::vector<uint8_t> ours(bytes), theirs(bytes);
        const std::string size = " " + std::to_string(w) + "x" + std::to_string(h);

        i420_to_bgra_709(y.data(), ls, u.data(), cs, v.data(), cs, ours.data(), ds, w, h);
        // libyuv names its formats by word, so on a little-endian machine ARGB lies in memory as
        // B, G, R, A and ABGR as R, G, B, A. That is why the bgra kernels are paired with ToARGB
        // and the rgba kernels with ToABGR.
        libyuv::H420ToARGB(y.data(), ls, u.data(), cs, v.data(), cs, theirs.data(), ds, w, h);
        expect_close(ours, theirs, w, h, ds, "i420_to_bgra_709" + size);
        i420_to_rgba_709(y.data(), ls, u.data(), cs, v.data(), cs, ours.data(), ds, w, h);
        libyuv::H420ToABGR(y.data(), ls, u.data(), cs, v.data(), cs, theirs.data(), ds, w, h);
        expect_close(ours, theirs, w, h, ds, "i420_to_rgba_709" + size);

        yuva422p_to_bgra_709(y.data(), ls, u.data(), cs, v.data(), cs, a.data(), ls, ours.data(), ds, w, h);
        // The final 0 turns off premultiplication. With it on, libyuv would scale the colours by
        // the random alpha and the results would be far more than 3 levels apart.
        libyuv::I422AlphaToARGBMatrix(y.data(), ls, u.data(), cs, v.data(), cs, a.data(), ls, theirs.data(), ds,
                                      &libyuv::kYuvH709Constants, w, h, 0);
        expect_close(ours, theirs, w, h, ds, "yuva422p_to_bgra_709" + size);
        yuva422p_to_rgba_709(y.data(), ls, u.data(), cs, v.data(), cs, a.data(), ls, ours.data(), ds, w, h);
        libyuv::I422AlphaToABGRMatrix(y.data(), ls, u.data(), cs, v.data(), cs, a.data(), ls, theirs.data(), ds,
                                      &libyuv::kYuvH709Constants, w, h, 0);
        expect_close(ours, theirs, w, h, ds, "yuva422p_to_rgba_709" + size);

        // This kernel converts a single row, so the test steps through the planes itself. Chroma
        // advances with every luma row, as 4:2:2 requires.
        for (int32_t r = 0; r < h; ++r)
            yuva422p_to_bgra_601_row(y.data() + r * ls, u.data() + r * cs, v.data() + r * cs, a.data() + r * ls,
                                     ours.data() + r * ds, w);
        libyuv::I422AlphaToARGBMatrix(y.data(), ls, u.data(), cs, v.data(), cs, a.data(), ls, theirs.data(), ds,
                                      &libyuv::kYuvI601Constants, w, h, 0);
        expect_close(ours, theirs, w, h, ds, "yuva422p_to_bgra_601_row" + size);
    }
}

TEST(LibyuvAgreement, DeliveryRepacksGiveTheSameBytes) {
    std::mt19937 g(13);
    for (const shape s : shapes) {
        // ws is the byte stride of a row of w 16-bit words plus padding. It is twice ls and so
        // even, which lets ws / 2 serve as libyuv's stride in words.
        const int32_t w = s.w, h = s.h, ls = w + s.pad, cs = w / 2 + s.pad, ps = 2 * w + s.pad, ws = 2 * ls;
        const auto y = random_plane(ls, h, g), u = random_plane(cs, h, g), v = random_plane(cs, h, g);
        const auto words = random_plane(ws, h, g), uv_words = random_plane(ws, h / 2, g);
        auto same = [&](const char* what, auto ours, auto theirs, size_t bytes) {
            std::vector<uint8_t> a(bytes, 0xEE), b(bytes, 0xEE);
            ours(a.data());
            theirs(b.data());
            EXPECT_EQ(a, b) << what << " " << w << "x" << h;
        };
        auto u16 = [](const std::vector<uint8_t>& p) { return reinterpret_cast<const uint16_t*>(p.data()); };
        same("yuv422p_to_uyvy", [&](uint8_t* d) { yuv422p_to_uyvy(y.data(), ls, u.data(), cs, v.data(), cs, d, ps, w, h); },
             [&](uint8_t* d) { libyuv::I422ToUYVY(y.data(), ls, u.data(), cs, v.data(), cs, d, ps, w, h); },
             size_t(ps) * h);
        // The scale 256 means v * 256 >> 16, which keeps the high byte: 0xABCD gives 0xAB. Random
        // low bytes therefore also show that our kernel truncates and does not round.
        same("plane_u16_to_u8", [&](uint8_t* d) { plane_u16_to_u8(words.data(), ws, d, ls, w, h); },
             [&](uint8_t* d) { libyuv::Convert16To8Plane(u16(words), ws / 2, d, ls, 256, w, h); }, size_t(ls) * h);
        // Both output planes use the one stride ls, and chroma follows luma directly in the same
        // buffer.
        same("p010_to_nv12",
             [&](uint8_t* d) { p010_to_nv12(words.data(), ws, uv_words.data(), ws, d, d + size_t(ls) * h, ls, w, h); },
             [&](uint8_t* d) {
                 // The counterpart is put together from two plane conversions. An interleaved
                 // chroma row has w / 2 pairs, so w words, and there are h / 2 such rows.
                 libyuv::Convert16To8Plane(u16(words), ws / 2, d, ls, 256, w, h);
                 libyuv::Convert16To8Plane(u16(uv_words), ws / 2, d + size_t(ls) * h, ls, 256, w, h / 2);
             },
             size_t(ls) * h * 2);
    }
}

TEST(LibyuvAgreement, DecodedPicturesToRgbWithinThreeLevels) {
    std::mt19937 g(14);
    for (const shape s : shapes) {
        const int32_t w = s.w, h = s.h, ls = w + s.pad, cs = w / 2 + s.pad, ds = 4 * w + s.pad, ws = 2 * ls;
        const auto y = random_plane(ls, h, g), u = random_plane(cs, h, g), v = random_plane(cs, h, g);
        const auto a = random_plane(ls, h, g);
        auto ten_bit = [&](int32_t rows) {
            auto p = random_plane(ws, rows, g);
            // Odd bytes are the high halves of little-endian words. Keeping their low two bits
            // limits a sample to 0x03FF = 1023, the ten-bit range.
            for (size_t i = 1; i < p.size(); i += 2) p[i] &= 3;
            return p;
        };
        // The chroma planes take the luma stride ws, although a row of them needs just w / 2
        // words; the rest acts as extra padding.
        const auto y10 = ten_bit(h), u10 = ten_bit(h / 2), v10 = ten_bit(h / 2);
        // These words are not masked, because in this layout the sample sits in the high bits and
        // the random low bits belong to the input.
        const auto y16 = random_plane(ws, h, g), uv16 = random_plane(ws, h / 2, g);
        auto u16 = [](const std::vector<uint8_t>& p) { return reinterpret_cast<const uint16_t*>(p.data()); };
        const size_t bytes = size_t(ds) * h;
        std::vector<uint8_t> ours(bytes), theirs(bytes);
        const std::string size = " " + std::to_string(w) + "x" + std::to_string(h);

        yuv422p_to_bgra_709(y.data(), ls, u.data(), cs, v.data(), cs, ours.data(), ds, w, h);
        // H422 is libyuv's name for BT.709 studio-range 4:2:2, while I422 stands for BT.601;
        // pairing a kernel with the wrong one would exceed the tolerance.
        libyuv::H422ToARGB(y.data(), ls, u.data(), cs, v.data(), cs, theirs.data(), ds, w, h);
        expect_close(ours, theirs, w, h, ds, "yuv422p_to_bgra_709" + size);
        yuv422p_to_rgba_709(y.data(), ls, u.data(), cs, v.data(), cs, ours.data(), ds, w, h);
        libyuv::H422ToABGR(y.data(), ls, u.data(), cs, v.data(), cs, theirs.data(), ds, w, h);
        expect_close(ours, theirs, w, h, ds, "yuv422p_to_rgba_709" + size);
        // Same source planes as above with a separate alpha plane, which must come through byte
        // for byte since the 0 passed to libyuv leaves premultiplication off.
        yuva422p_to_bgra_601(y.data(), ls, u.data(), cs, v.data(), cs, a.data(), ls, ours.data(), ds, w, h);
        libyuv::I422AlphaToARGBMatrix(y.data(), ls, u.data(), cs, v.data(), cs, a.data(), ls, theirs.data(), ds,
                                      &libyuv::kYuvI601Constants, w, h, 0);
        expect_close(ours, theirs, w, h, ds, "yuva422p_to_bgra_601" + size);
        yuva422p_to_rgba_601(y.data(), ls, u.data(), cs, v.data(), cs, a.data(), ls, ours.data(), ds, w, h);
        libyuv::I422AlphaToABGRMatrix(y.data(), ls, u.data(), cs, v.data(), cs, a.data(), ls, theirs.data(), ds,
                                      &libyuv::kYuvI601Constants, w, h, 0);
        expect_close(ours, theirs, w, h, ds, "yuva422p_to_rgba_601" + size);

        // BT.2020 blue weighs 137 here, more than libyuv's: blue is left out.
        yuv420p10_to_bgra_2020(y10.data(), ws, u10.data(), ws, v10.data(), ws, ours.data(), ds, w, h);
        libyuv::I010ToARGBMatrix(u16(y10), ws / 2, u16(u10), ws / 2, u16(v10), ws / 2, theirs.data(), ds,
                                 &libyuv::kYuv2020Constants, w, h);
        // The false drops byte 0 from the comparison; red, green and alpha are still checked.
        expect_close(ours, theirs, w, h, ds, "yuv420p10_to_bgra_2020" + size, false);
        p010_to_bgra_2020(y16.data(), ws, uv16.data(), ws, ours.data(), ds, w, h);
        libyuv::P010ToARGBMatrix(u16(y16), ws / 2, u16(uv16), ws / 2, theirs.data(), ds, &libyuv::kYuv2020Constants,
                                 w, h);
        expect_close(ours, theirs, w, h, ds, "p010_to_bgra_2020" + size, false);
    }
}

TEST(LibyuvAgreement, SixteenBitSourcesToRgbWithinThreeLevels) {
    std::mt19937 g(15);
    for (const shape s : shapes) {
        const int32_t w = s.w, h = s.h, ds = 4 * w + s.pad, ws = 2 * (w + s.pad);
        auto ten_bit = [&](int32_t rows) {
            auto p = random_plane(ws, rows, g);
            // The mask matters for the i010 kernels, which put bits above the tenth into their
            // sums unmasked, so a larger word would not be a valid sample to compare.
            for (size_t i = 1; i < p.size(); i += 2) p[i] &= 3;
            return p;
        };
        const auto y10 = ten_bit(h), u10 = ten_bit(h / 2), v10 = ten_bit(h / 2);
        // uv16 has a chroma row for every two luma rows, for p016; uv16_422 has one for every luma
        // row, for p216.
        const auto y16 = random_plane(ws, h, g), uv16 = random_plane(ws, h / 2, g), uv16_422 = random_plane(ws, h, g);
        auto u16 = [](const std::vector<uint8_t>& p) { return reinterpret_cast<const uint16_t*>(p.data()); };
        const size_t bytes = size_t(ds) * h;
        std::vector<uint8_t> ours(bytes), theirs(bytes);
        const std::string size = " " + std::to_string(w) + "x" + std::to_string(h);
        // R, G, B, A to libyuv's B, G, R, A.
        auto as_bgra = [&](std::vector<uint8_t>& p) {
            // Swaps bytes 0 and 2 of each pixel in place, which puts blue where expect_close skips
            // it. Without the swap the comparison would set red against blue and leave red
            // unchecked.
            for (int32_t r = 0; r < h; ++r)
                for (int32_t x = 0; x < w; ++x) std::swap(p[size_t(r) * ds + 4 * x], p[size_t(r) * ds + 4 * x + 2]);
        };

        // The 16-bit BT.709 blue weighs 135 and BT.2020's 137, more than
        // libyuv's: blue is left out.
        i010_to_bgra_709(y10.data(), ws, u10.data(), ws, v10.data(), ws, ours.data(), ds, w, h);
        libyuv::I010ToARGBMatrix(u16(y10), ws / 2, u16(u10), ws / 2, u16(v10), ws / 2, theirs.data(), ds,
                                 &libyuv::kYuvH709Constants, w, h);
        // Blue cannot stay within 3 levels when the weights differ this much: for Y 100 and Cb
        // 200, a weight of 135 gives 248 where 128 gives 241.
        expect_close(ours, theirs, w, h, ds, "i010_to_bgra_709" + size, false);
        i010_to_rgba_709(y10.data(), ws, u10.data(), ws, v10.data(), ws, ours.data(), ds, w, h);
        // theirs still holds the B, G, R, A picture from the call above, so one libyuv result
        // checks both byte orders. ours has to be swapped before the comparison.
        as_bgra(ours);
        expect_close(ours, theirs, w, h, ds, "i010_to_rgba_709" + size, false);
        p016_to_bgra_709(y16.data(), ws, uv16.data(), ws, ours.data(), ds, w, h);
        // The P010 function serves as the counterpart for 16-bit samples. Whatever the bits below
        // the tenth contribute has to fit in the tolerance of 3.
        libyuv::P010ToARGBMatrix(u16(y16), ws / 2, u16(uv16), ws / 2, theirs.data(), ds, &libyuv::kYuvH709Constants,
                                 w, h);
        expect_close(ours, theirs, w, h, ds, "p016_to_bgra_709" + size, false);
        p016_to_rgba_709(y16.data(), ws, uv16.data(), ws, ours.data(), ds, w, h);
        // As with i010, the libyuv picture is reused and ours is brought into its byte order.
        as_bgra(ours);
        expect_close(ours, theirs, w, h, ds, "p016_to_rgba_709" + size, false);
        p216_to_rgba_2020(y16.data(), ws, uv16_422.data(), ws, ours.data(), ds, w, h);
        // P210 has the layout of p216, one interleaved chroma row per luma row, so it gets the
        // plane with h rows.
        libyuv::P210ToARGBMatrix(u16(y16), ws / 2, u16(uv16_422), ws / 2, theirs.data(), ds,
                                 &libyuv::kYuv2020Constants, w, h);
        as_bgra(ours);
        expect_close(ours, theirs, w, h, ds, "p216_to_rgba_2020" + size, false);
    }
}

TEST(LibyuvAgreement, SparePlaneKernelsGiveTheSameBytes) {
    std::mt19937 g(16);
    for (const shape s : shapes) {
        const int32_t w = s.w, h = s.h, ls = w + s.pad, ws = 2 * (w + s.pad), qs = 4 * w + s.pad;
        auto words = random_plane(ws, h, g);
        // Limits the words to 1023, so that dropping two bits always leaves a value that fits in a
        // byte.
        for (size_t i = 1; i < words.size(); i += 2) words[i] &= 3;
        const auto uyvy = random_plane(ws, h, g), argb = random_plane(qs, h, g);
        auto same = [&](const char* what, auto ours, auto theirs, size_t bytes) {
            std::vector<uint8_t> a(bytes, 0xEE), b(bytes, 0xEE);
            ours(a.data());
            theirs(b.data());
            EXPECT_EQ(a, b) << what << " " << w << "x" << h;
        };
        same("plane_u10_to_u8", [&](uint8_t* d) { plane_u10_to_u8(words.data(), ws, d, ls, w, h); },
             [&](uint8_t* d) {
                 // The scale 16384 means v * 16384 >> 16, a shift right by 2: 1023 gives 255 and 7
                 // gives 1.
                 libyuv::Convert16To8Plane(reinterpret_cast<const uint16_t*>(words.data()), ws / 2, d, ls, 16384, w, h);
             },
             size_t(ls) * h);
        static const uint8_t swap[16] = {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14};
        // Swapping neighbouring bytes is its own inverse, so the table used for YUY2 to UYVY
        // serves this direction too.
        same("uyvy_to_yuy2", [&](uint8_t* d) { uyvy_to_yuy2(uyvy.data(), ws, d, ws, w, h); },
             [&](uint8_t* d) { libyuv::ARGBShuffle(uyvy.data(), ws, d, ws, swap, w / 2, h); }, size_t(ws) * h);
        same("copy_plane_u32", [&](uint8_t* d) { copy_plane_u32(argb.data(), qs, d, qs, w, h); },
             [&](uint8_t* d) { libyuv::ARGBCopy(argb.data(), qs, d, qs, w, h); }, size_t(qs) * h);
        // The start value differs from the expected 0, so the check below also proves that the
        // kernel stored an answer.
        uint8_t opaque = 9;
        // The picture must be copied in full even though it is not opaque; finding a translucent
        // pixel may not cut the copy short.
        same("copy_plane_u32_check_opaque",
             [&](uint8_t* d) { copy_plane_u32_check_opaque(argb.data(), qs, d, qs, w, h, &opaque); },
             [&](uint8_t* d) { libyuv::ARGBCopy(argb.data(), qs, d, qs, w, h); }, size_t(qs) * h);
        // Alpha is random, so even the 2x2 picture practically always has a byte other than 255,
        // and the fixed seed keeps the outcome the same on each run.
        EXPECT_EQ(opaque, 0);
    }
}

TEST(LibyuvAgreement, Bt601MembersWithinThreeGreyAndUyvyUnpackEqual) {
    std::mt19937 g(15);
    for (const shape s : shapes) {
        const int32_t w = s.w, h = s.h, ls = w + s.pad, cs = w / 2 + s.pad, ds = 4 * w + s.pad, ps = 2 * w + s.pad;
        // Chroma is made with h rows for the 4:2:2 kernels, and the 4:2:0 ones take the first h /
        // 2.
        const auto y = random_plane(ls, h, g), u = random_plane(cs, h, g), v = random_plane(cs, h, g);
        const auto packed = random_plane(ps, h, g);
        const size_t bytes = size_t(ds) * h;
        std::vector<uint8_t> ours(bytes), theirs(bytes);
        const std::string size = " " + std::to_string(w) + "x" + std::to_string(h);

        i420_to_bgra_601(y.data(), ls, u.data(), cs, v.data(), cs, ours.data(), ds, w, h);
        // Without a matrix argument, libyuv's I420 and I422 conversions use BT.601 studio range,
        // which matches the 601 kernels.
        libyuv::I420ToARGB(y.data(), ls, u.data(), cs, v.data(), cs, theirs.data(), ds, w, h);
        expect_close(ours, theirs, w, h, ds, "i420_to_bgra_601" + size);
        i420_to_rgba_601(y.data(), ls, u.data(), cs, v.data(), cs, ours.data(), ds, w, h);
        libyuv::I420ToABGR(y.data(), ls, u.data(), cs, v.data(), cs, theirs.data(), ds, w, h);
        expect_close(ours, theirs, w, h, ds, "i420_to_rgba_601" + size);
        yuv422p_to_bgra_601(y.data(), ls, u.data(), cs, v.data(), cs, ours.data(), ds, w, h);
        libyuv::I422ToARGB(y.data(), ls, u.data(), cs, v.data(), cs, theirs.data(), ds, w, h);
        expect_close(ours, theirs, w, h, ds, "yuv422p_to_bgra_601" + size);
        yuv422p_to_rgba_601(y.data(), ls, u.data(), cs, v.data(), cs, ours.data(), ds, w, h);
        libyuv::I422ToABGR(y.data(), ls, u.data(), cs, v.data(), cs, theirs.data(), ds, w, h);
        expect_close(ours, theirs, w, h, ds, "yuv422p_to_rgba_601" + size);

        // Grey is compared byte for byte, so it gets fresh 0xEE buffers in place of ours and
        // theirs, whose padding expect_close ignores.
        std::vector<uint8_t> a(bytes, 0xEE), b(bytes, 0xEE);
        gray8_to_bgra(y.data(), ls, a.data(), ds, w, h);
        // J400 is full-range grey: the value is copied to blue, green and red with alpha 255. I400
        // would stretch studio levels, so that 16 became 0, and could not match a plain copy.
        libyuv::J400ToARGB(y.data(), ls, b.data(), ds, w, h);
        EXPECT_EQ(a, b) << "gray8_to_bgra" << size;

        // The chroma planes have h rows, since unpacking 4:2:2 keeps a chroma row for each luma
        // row.
        std::vector<uint8_t> oy(size_t(ls) * h, 0xEE), ou(size_t(cs) * h, 0xEE), ov(size_t(cs) * h, 0xEE);
        // Copied before either unpack runs, so both sides start from the same 0xEE bytes and the
        // comparisons cover the padding of all three planes.
        auto ty = oy, tu = ou, tv = ov;
        uyvy_to_yuv422p(packed.data(), ps, oy.data(), ls, ou.data(), cs, ov.data(), cs, w, h);
        libyuv::UYVYToI422(packed.data(), ps, ty.data(), ls, tu.data(), cs, tv.data(), cs, w, h);
        EXPECT_EQ(oy, ty) << "uyvy_to_yuv422p" << size;
        EXPECT_EQ(ou, tu) << "uyvy_to_yuv422p" << size;
        EXPECT_EQ(ov, tv) << "uyvy_to_yuv422p" << size;
    }
}
