// Every entry of the converter's source x destination matrix against its
// kernel called directly on the same planes, the colours chosen by the
// picture's marks, and the NV12 to RGB failure path.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codecs/framework/fourcc.h"
#include "convert/color_conversion.h"
#include "convert/decoded_rgb_kernels.h"
#include "convert/delivery_repack_kernels.h"
#include "convert/high_depth_rgb_kernels.h"
#include "convert/nv12_rgb_kernels.h"
#include "convert/plane_utilities.h"
#include "convert/repack_kernels.h"
#include "convert/yuv_rgb_601_kernels.h"
#include "convert/yuv_rgb_kernels.h"
#include "platform/image/ycbcr_conversions.h"

namespace C = Processing::VYN::Codecs;
namespace cv = vyn::convert;
using C::details::color_conversion;
using namespace C::fourcc;

namespace {

// An odd height, so that the 4:2:0 rule is part of what is compared.
constexpr int32_t W = 10, H = 5;
// This is 44 bytes, four more than ten RGB pixels of 4 bytes need, so the padding at the end of a
// row is compared too. Half of it, 22, still holds the ten alpha bytes of a UYVA row.
constexpr int32_t S = 4 * W + 4;  // destination stride

// One picture serves every source layout. The pitches are 24, 22, 26 and 13 bytes, all different,
// so a converter that passed the wrong plane's pitch would give other bytes than the direct call.
// The first three leave room for 2 * W = 20 bytes, which is ten 16-bit luma samples or five
// interleaved 16-bit chroma pairs; plane 3 holds 8-bit alpha. The frame points into this object's
// own vectors, so a copied source would still point at the planes of the one it was copied from.
struct source {
    std::vector<uint8_t> plane[4];
    int32_t pitch[4] = {2 * W + 4, 2 * W + 2, 2 * W + 6, W + 3};
    // Zero-initialised, so the range is unspecified and the colour space is 0, which is
    // AVCOL_SPC_RGB. A test that sets no marks therefore runs with that value, and expects the
    // converter's default matrix for it.
    AVFrame frame{};
    source() {
        std::mt19937 g(11);
        // Each plane gets H rows, as 4:2:2 chroma and alpha need; 4:2:0 sources use fewer chroma
        // rows. The generator's fixed seed gives each source object the same bytes in every run.
        for (int i = 0; i < 4; ++i) {
            plane[i].resize(size_t(pitch[i]) * H);
            for (auto& b : plane[i]) b = uint8_t(g());
            frame.data[i] = plane[i].data();
            frame.linesize[i] = pitch[i];
        }
    }
    const uint8_t* p(int i) const { return plane[i].data(); }
};

// Only the code and the size are filled in; the stride reaches the converter as an argument of its
// own.
C::video_format destination(uint32_t code) {
    C::video_format f;
    f.fourcc = code;
    f.width = W;
    f.height = H;
    return f;
}

using operation = bool (color_conversion::*)(const AVFrame&, const C::video_format&, uint8_t*, int64_t);
using direct = std::function<void(const source&, uint8_t* buffer)>;

// The size is 44 * 5 * 2 = 440 bytes. P216 needs the most, two planes of H rows at the full
// stride. The 0xEE filling is the same in every buffer, so bytes that neither side writes compare
// equal, and a stray write in the padding shows up as a difference.
std::vector<uint8_t> fresh() { return std::vector<uint8_t>(size_t(S) * H * 2, 0xEE); }
// The second plane starts right behind H rows of the first, at byte 220, for NV12, P216 and the
// alpha of UYVA alike. The converter must place it there too, or the whole-buffer comparison
// fails.
uint8_t* second(uint8_t* b) { return b + S * H; }

// UYVA: the UYVY rows, then the alpha plane at half the stride.
direct with_alpha(direct uyvy, bool copy) {
    // Both captures are by value, so the returned function does not depend on the arguments of
    // with_alpha staying alive. Alpha rows lie 22 bytes apart with ten bytes written, and the
    // other twelve keep their 0xEE.
    return [uyvy, copy](const source& s, uint8_t* b) {
        uyvy(s, b);
        if (copy)
            cv::copy_plane_u8(s.p(3), s.pitch[3], second(b), S / 2, W, H);
        else
            cv::fill_plane_u8(second(b), S / 2, W, H, 255);
    };
}

}  // namespace

// First: the description for BT.601 full range is not yet made in this process.
TEST(ColorConversionEntries, Nv12ToRgbFailsWhenItsConversionCannotBeMade) {
    auto converter = C::details::make_color_conversion();
    source s;
    // PictureMarksChooseMatrixAndRange converts with this same pair of marks. If it ran earlier in
    // the process, the description would already exist and the failure armed below would not reach
    // this call.
    s.frame.colorspace = AVCOL_SPC_SMPTE170M;
    s.frame.color_range = AVCOL_RANGE_JPEG;
    auto buffer = fresh();
    // Just one generation is made to fail. The first call must return false and leave the buffer
    // alone, and the same call repeated must succeed, which shows that a failure is not remembered
    // as the lasting answer for this matrix and range.
    vyn::image::fail_next_ycbcr_generations_for_testing(1);
    EXPECT_FALSE(converter->convert_nv12(s.frame, destination(BGRA), buffer.data(), S));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xEE; }));
    EXPECT_TRUE(converter->convert_nv12(s.frame, destination(BGRA), buffer.data(), S));
}

TEST(ColorConversionEntries, EveryEntryWritesWhatItsKernelWrites) {
    // The UYVY kernels are wrapped in the common (source, buffer) form because each is used twice:
    // alone for the UYVY destination, and inside with_alpha for the rows of UYVA.
    auto i420_uyvy = [](const source& s, uint8_t* b) {
        cv::i420_to_uyvy(s.p(0), s.pitch[0], s.p(1), s.pitch[1], s.p(2), s.pitch[2], b, S, W, H);
    };
    auto y422_uyvy = [](const source& s, uint8_t* b) {
        cv::yuv422p_to_uyvy(s.p(0), s.pitch[0], s.p(1), s.pitch[1], s.p(2), s.pitch[2], b, S, W, H);
    };
    auto nv12_uyvy = [](const source& s, uint8_t* b) {
        cv::nv12_to_uyvy(s.p(0), s.pitch[0], s.p(1), s.pitch[1], b, S, W, H);
    };
    auto p10_uyvy = [](const source& s, uint8_t* b) {
        cv::yuv420p10_to_uyvy(s.p(0), s.pitch[0], s.p(1), s.pitch[1], s.p(2), s.pitch[2], b, S, W, H);
    };
    auto p010_uyvy = [](const source& s, uint8_t* b) {
        cv::p010_to_uyvy(s.p(0), s.pitch[0], s.p(1), s.pitch[1], b, S, W, H);
    };
    using planar_rgb = void (*)(const uint8_t*, int32_t, const uint8_t*, int32_t, const uint8_t*, int32_t, uint8_t*,
                                int32_t, int32_t, int32_t);
    // The three-plane RGB kernels share one signature, so a plain function pointer is enough to
    // build a table entry. Returning a direct rather than the bare lambda gives the entries one
    // type, whichever kernel they hold.
    auto planar = [](planar_rgb f) {
        return direct([f](const source& s, uint8_t* b) {
            f(s.p(0), s.pitch[0], s.p(1), s.pitch[1], s.p(2), s.pitch[2], b, S, W, H);
        });
    };
    using semi_rgb = void (*)(const uint8_t*, int32_t, const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t);
    auto semi = [](semi_rgb f) {
        return direct([f](const source& s, uint8_t* b) { f(s.p(0), s.pitch[0], s.p(1), s.pitch[1], b, S, W, H); });
    };
    using alpha_rgb = void (*)(const uint8_t*, int32_t, const uint8_t*, int32_t, const uint8_t*, int32_t,
                               const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t);
    auto alpha = [](alpha_rgb f) {
        return direct([f](const source& s, uint8_t* b) {
            f(s.p(0), s.pitch[0], s.p(1), s.pitch[1], s.p(2), s.pitch[2], s.p(3), s.pitch[3], b, S, W, H);
        });
    };
    // The frame carries no usable colour marks in this table, so the BT.709 members are the
    // expected ones for NV12, as they are for the other 8-bit sources.
    auto nv12_rgb = [](bool bgra) {
        return direct([bgra](const source& s, uint8_t* b) {
            (bgra ? cv::nv12_to_bgra_709 : cv::nv12_to_rgba_709)(s.p(0), s.pitch[0], s.p(1), s.pitch[1], b, S, W, H);
        });
    };
    // An empty std::function converts to false. Such an entry marks a pair that the converter must
    // refuse.
    const direct none;
    // The position in `to` is the index into `targets` below, so the two orders have to be changed
    // together. The X formats repeat the kernel of their alpha counterpart: BGRX expects the same
    // bytes as BGRA, and RGBX the same as RGBA.
    struct entry { const char* name; operation op; direct to[8]; };
    // Destinations UYVY, UYVA, NV12, P216, BGRA, BGRX, RGBA, RGBX; PA16, I420
    // and YV12 are refused by every source.
    const entry table[] = {
        {"i420", &color_conversion::convert_i420,
         {i420_uyvy, with_alpha(i420_uyvy, false),
          [](const source& s, uint8_t* b) {
              cv::i420_to_nv12(s.p(0), s.pitch[0], s.p(1), s.pitch[1], s.p(2), s.pitch[2], b, S, second(b), S, W, H);
          },
          none, planar(cv::i420_to_bgra_709), planar(cv::i420_to_bgra_709), planar(cv::i420_to_rgba_709),
          planar(cv::i420_to_rgba_709)}},
        {"yuv422p", &color_conversion::convert_yuv422p,
         {y422_uyvy, with_alpha(y422_uyvy, false), none, none, planar(cv::yuv422p_to_bgra_709),
          planar(cv::yuv422p_to_bgra_709), planar(cv::yuv422p_to_rgba_709), planar(cv::yuv422p_to_rgba_709)}},
        {"yuva422p", &color_conversion::convert_yuva422p,
         {y422_uyvy, with_alpha(y422_uyvy, true), none, none, alpha(cv::yuva422p_to_bgra_709),
          alpha(cv::yuva422p_to_bgra_709), alpha(cv::yuva422p_to_rgba_709), alpha(cv::yuva422p_to_rgba_709)}},
        {"nv12", &color_conversion::convert_nv12,
         {nv12_uyvy, with_alpha(nv12_uyvy, true),
          [](const source& s, uint8_t* b) { cv::copy_nv12(s.p(0), s.pitch[0], s.p(1), s.pitch[1], b, S, second(b), S, W, H); },
          [](const source& s, uint8_t* b) {
              cv::nv12_to_p216(s.p(0), s.pitch[0], s.p(1), s.pitch[1], b, S, second(b), S, W, H);
          },
          nv12_rgb(true), nv12_rgb(true), nv12_rgb(false), nv12_rgb(false)}},
        {"yuv420p10", &color_conversion::convert_yuv420p10,
         {p10_uyvy, with_alpha(p10_uyvy, false),
          [](const source& s, uint8_t* b) {
              // This kernel takes one stride for both output planes, whereas i420_to_nv12 takes
              // one for each, hence the single S here.
              cv::yuv420p10_to_nv12(s.p(0), s.pitch[0], s.p(1), s.pitch[1], s.p(2), s.pitch[2], b, second(b), S, W, H);
          },
          [](const source& s, uint8_t* b) {
              cv::yuv420p10_to_p216(s.p(0), s.pitch[0], s.p(1), s.pitch[1], s.p(2), s.pitch[2], b, S, second(b), S, W,
                                    H);
          },
          planar(cv::yuv420p10_to_bgra_2020), planar(cv::yuv420p10_to_bgra_2020), planar(cv::yuv420p10_to_rgba_2020),
          planar(cv::yuv420p10_to_rgba_2020)}},
        {"p010", &color_conversion::convert_p010,
         {p010_uyvy, with_alpha(p010_uyvy, false),
          [](const source& s, uint8_t* b) { cv::p010_to_nv12(s.p(0), s.pitch[0], s.p(1), s.pitch[1], b, second(b), S, W, H); },
          [](const source& s, uint8_t* b) {
              cv::p010_to_p216(s.p(0), s.pitch[0], s.p(1), s.pitch[1], b, S, second(b), S, W, H);
          },
          semi(cv::p010_to_bgra_2020), semi(cv::p010_to_bgra_2020), semi(cv::p010_to_rgba_2020),
          semi(cv::p010_to_rgba_2020)}},
    };
    // The first eight follow the order of entry::to. The last three have no slot there and are
    // expected to be refused.
    const uint32_t targets[11] = {UYVY, UYVA, NV12, P216, BGRA, BGRX, RGBA, RGBX, PA16, I420, YV12};
    auto converter = C::details::make_color_conversion();
    const source s;
    for (const entry& e : table)
        for (int t = 0; t < 11; ++t) {
            SCOPED_TRACE(std::string(e.name) + " to destination " + std::to_string(t));
            auto got = fresh(), want = fresh();
            const bool ok = ((*converter).*e.op)(s.frame, destination(targets[t]), got.data(), S);
            // The index test has to come first, because `to` has eight elements and t runs up to
            // 10.
            const bool handled = t < 8 && e.to[t];
            ASSERT_EQ(ok, handled);
            if (handled) e.to[t](s, want.data());
            // For a refused pair `want` was never written, so equality proves that the converter
            // left its buffer alone. For a handled pair the comparison covers the picture, the
            // padding of its rows and the unused end of the buffer.
            EXPECT_EQ(got, want);
        }
}

// The marks choose the colours: BT.601 and full range where a kernel has them,
// the defaults for unmarked pictures and for marks without one.
TEST(ColorConversionEntries, PictureMarksChooseMatrixAndRange) {
    auto converter = C::details::make_color_conversion();
    source s;
    auto convert = [&](operation op, uint32_t code, AVColorSpace space, AVColorRange range) {
        // This copies the frame's fields but not its pixels: the copy points at the planes of `s`.
        // Marks can so differ from call to call while the samples stay the same, which makes the
        // results comparable.
        AVFrame f = s.frame;
        f.colorspace = space;
        f.color_range = range;
        auto b = fresh();
        EXPECT_TRUE(((*converter).*op)(f, destination(code), b.data(), S));
        return b;
    };
    // The expected side calls the kernel that takes matrix and range explicitly. It reports
    // success as a bool, since making the conversion can fail, so the result is checked here as
    // well.
    auto nv12 = [&](vyn::image::ycbcr_matrix m, vyn::image::ycbcr_range r) {
        auto b = fresh();
        EXPECT_TRUE(cv::nv12_to_bgra(s.p(0), s.pitch[0], s.p(1), s.pitch[1], b.data(), S, W, H, m, r));
        return b;
    };
    using M = vyn::image::ycbcr_matrix;
    using R = vyn::image::ycbcr_range;
    const auto nv12_op = &color_conversion::convert_nv12;
    // AVCOL_SPC_RGB names no YCbCr matrix, and the range is unspecified, so both fall back to
    // their defaults, BT.709 and video range. The next three lines cover the other combinations;
    // BT470BG and SMPTE170M both mean BT.601.
    EXPECT_EQ(convert(nv12_op, BGRA, AVCOL_SPC_RGB, AVCOL_RANGE_UNSPECIFIED), nv12(M::bt709, R::video));
    EXPECT_EQ(convert(nv12_op, BGRA, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG), nv12(M::bt709, R::full));
    EXPECT_EQ(convert(nv12_op, BGRX, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG), nv12(M::bt601, R::video));
    EXPECT_EQ(convert(nv12_op, BGRA, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG), nv12(M::bt601, R::full));
    // Guards the equalities above: if the ranges gave equal bytes on these random planes, a
    // converter that ignored the range mark would pass unnoticed.
    EXPECT_NE(nv12(M::bt709, R::full), nv12(M::bt709, R::video));

    auto yuva = [&](bool bt601) {
        auto b = fresh();
        (bt601 ? cv::yuva422p_to_rgba_601 : cv::yuva422p_to_rgba_709)(s.p(0), s.pitch[0], s.p(1), s.pitch[1], s.p(2),
                                                                      s.pitch[2], s.p(3), s.pitch[3], b.data(), S, W,
                                                                      H);
        return b;
    };
    const auto yuva_op = &color_conversion::convert_yuva422p;
    EXPECT_EQ(convert(yuva_op, RGBA, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG), yuva(true));
    EXPECT_EQ(convert(yuva_op, RGBA, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG), yuva(false));
    // As above, this proves that the two matrices can be told apart on this picture, so the two
    // equalities before it really test the choice.
    EXPECT_NE(yuva(true), yuva(false));
}

// 10-bit pictures marked BT.709 take the 16-bit BT.709 members, all others
// (unmarked, BT.2020, BT.601) the BT.2020 ones.
TEST(ColorConversionEntries, TenBitPicturesMarkedBt709TakeTheirBt709Members) {
    auto converter = C::details::make_color_conversion();
    source s;
    auto convert = [&](operation op, uint32_t code, AVColorSpace space) {
        AVFrame f = s.frame;
        // Only the colour space is set; the range stays unspecified in every call of this test.
        f.colorspace = space;
        auto b = fresh();
        EXPECT_TRUE(((*converter).*op)(f, destination(code), b.data(), S));
        return b;
    };
    auto planar = [&](cv::planar_to_rgb_fn k) {
        auto b = fresh();
        k(s.p(0), s.pitch[0], s.p(1), s.pitch[1], s.p(2), s.pitch[2], b.data(), S, W, H);
        return b;
    };
    auto semi = [&](cv::semi_planar_to_rgb_fn k) {
        auto b = fresh();
        k(s.p(0), s.pitch[0], s.p(1), s.pitch[1], b.data(), S, W, H);
        return b;
    };
    const auto i010 = &color_conversion::convert_yuv420p10;
    const auto p010 = &color_conversion::convert_p010;
    EXPECT_EQ(convert(i010, BGRA, AVCOL_SPC_BT709), planar(cv::i010_to_bgra_709));
    // RGBX is compared with an RGBA kernel, and BGRX below with a BGRA one, so the choice by marks
    // is checked for the X formats as well.
    EXPECT_EQ(convert(i010, RGBX, AVCOL_SPC_BT709), planar(cv::i010_to_rgba_709));
    EXPECT_EQ(convert(p010, BGRX, AVCOL_SPC_BT709), semi(cv::p016_to_bgra_709));
    EXPECT_EQ(convert(p010, RGBA, AVCOL_SPC_BT709), semi(cv::p016_to_rgba_709));
    // SMPTE170M belongs in this list although it selects BT.601 for the 8-bit sources: for 10-bit
    // pictures the BT.2020 members are expected with it.
    for (AVColorSpace other : {AVCOL_SPC_UNSPECIFIED, AVCOL_SPC_BT2020_NCL, AVCOL_SPC_SMPTE170M}) {
        EXPECT_EQ(convert(i010, BGRA, other), planar(cv::yuv420p10_to_bgra_2020));
        EXPECT_EQ(convert(p010, RGBA, other), semi(cv::p010_to_rgba_2020));
    }
    EXPECT_NE(planar(cv::i010_to_bgra_709), planar(cv::yuv420p10_to_bgra_2020));
}

// I420 and planar 4:2:2 marked BT.601 convert to RGB with the BT.601 members;
// unmarked pictures and other marks keep BT.709.
TEST(ColorConversionEntries, Bt601MarksChooseTheBt601Members) {
    auto converter = C::details::make_color_conversion();
    source s;
    using kernel = void (*)(const uint8_t*, int32_t, const uint8_t*, int32_t, const uint8_t*, int32_t, uint8_t*,
                            int32_t, int32_t, int32_t);
    // Each entry pairs an operation and a destination with both kernels that may serve it, and the
    // colour space in the loop decides which one gives the expected bytes. The four entries cover
    // each source with one BGR and one RGB order, and with one alpha and one X format.
    struct entry { operation op; uint32_t code; kernel bt601, bt709; };
    const entry entries[] = {
        {&color_conversion::convert_i420, BGRA, cv::i420_to_bgra_601, cv::i420_to_bgra_709},
        {&color_conversion::convert_i420, RGBX, cv::i420_to_rgba_601, cv::i420_to_rgba_709},
        {&color_conversion::convert_yuv422p, BGRX, cv::yuv422p_to_bgra_601, cv::yuv422p_to_bgra_709},
        {&color_conversion::convert_yuv422p, RGBA, cv::yuv422p_to_rgba_601, cv::yuv422p_to_rgba_709},
    };
    for (const entry& e : entries)
        for (AVColorSpace space : {AVCOL_SPC_BT470BG, AVCOL_SPC_SMPTE170M, AVCOL_SPC_BT709, AVCOL_SPC_UNSPECIFIED}) {
            AVFrame f = s.frame;
            f.colorspace = space;
            auto got = fresh(), want = fresh();
            ASSERT_TRUE(((*converter).*e.op)(f, destination(e.code), got.data(), S));
            // Both BT.601 marks must lead to the same kernel. BT.709 and unspecified must both
            // lead to the other one.
            const bool bt601 = space == AVCOL_SPC_BT470BG || space == AVCOL_SPC_SMPTE170M;
            (bt601 ? e.bt601 : e.bt709)(s.p(0), s.pitch[0], s.p(1), s.pitch[1], s.p(2), s.pitch[2], want.data(), S, W,
                                        H);
            EXPECT_EQ(got, want) << "space " << int(space);
        }
}
