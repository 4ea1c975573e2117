/*
 * Checks the converter from outside: which source and destination pairs it serves, where it puts
 * the planes in the caller's buffer, and when it refuses. Each test fills a buffer with 0xEE or
 * zeros, calls one operation on a random picture, and compares the result with the source planes,
 * with a kernel called directly or with the filling. The filling shows both that a refusal wrote
 * nothing and that a success kept out of the padding. The frame points into the vectors of its
 * source object, which must therefore outlive each conversion.
 */
#include "convert/color_conversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "codecs/framework/fourcc.h"
#include "convert/plane_utilities.h"
#include "convert/repack_kernels.h"
#include "convert/yuv_rgb_kernels.h"

namespace C = Processing::VYN::Codecs;
using C::details::color_conversion;
using namespace C::fourcc;

namespace {

constexpr int32_t W = 6, H = 4;

// A decoded picture of every source layout at once: planes 0-3 of W x H, the
// 16-bit layouts using the same memory (their content does not matter here).
struct source {
    std::vector<uint8_t> plane[4];
    AVFrame frame{};
    // Without alpha, plane 3 stays empty and the zero-initialised frame keeps a null data[3],
    // which is what the converter sees for a picture that has no alpha plane.
    explicit source(bool with_alpha = true) {
        std::mt19937 g(5);
        const int32_t pitch[4] = {2 * W, 2 * W, 2 * W, 2 * W};
        for (int i = 0; i < 4; ++i) {
            if (i == 3 && !with_alpha) break;
            plane[i].resize(size_t(pitch[i]) * H);
            for (auto& b : plane[i]) b = uint8_t(g());
            frame.data[i] = plane[i].data();
            frame.linesize[i] = pitch[i];
        }
    }
};

C::video_format destination(uint32_t code) {
    C::video_format f;
    f.fourcc = code;
    f.width = W;
    f.height = H;
    return f;
}

using operation = bool (color_conversion::*)(const AVFrame&, const C::video_format&, uint8_t*, int64_t);

}  // namespace

// Which destinations each operation handles now; the rest refuse and write nothing.
TEST(ColorConversion, AnswersItsDispatchTableAndWritesNothingOnFalse) {
    const uint32_t targets[11] = {UYVY, UYVA, NV12, P216, BGRA, BGRX, RGBA, RGBX, PA16, I420, YV12};
    // The columns of `handles` follow `targets`, so both must be changed together.
    struct row { const char* name; operation op; bool handles[11]; };
    const row table[] = {
        {"i420", &color_conversion::convert_i420, {1, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0}},
        {"yuv422p", &color_conversion::convert_yuv422p, {1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0}},
        {"yuva422p", &color_conversion::convert_yuva422p, {1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0}},
        {"nv12", &color_conversion::convert_nv12, {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0}},
        {"yuv420p10", &color_conversion::convert_yuv420p10, {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0}},
        {"p010", &color_conversion::convert_p010, {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0}},
    };
    auto converter = C::details::make_color_conversion();
    source s;
    for (const row& r : table)
        for (int t = 0; t < 11; ++t) {
            const int64_t stride = 4 * W;
            // A stride of 4 * W is the least that an RGB row needs, and twice H rows leaves room
            // for the second plane of UYVA, NV12 and P216.
            std::vector<uint8_t> buffer(size_t(stride) * H * 2, 0xEE);
            const bool ok = ((*converter).*r.op)(s.frame, destination(targets[t]), buffer.data(), stride);
            EXPECT_EQ(ok, r.handles[t]) << r.name << " to destination " << t;
            const bool untouched = std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xEE; });
            // This works in both directions: a refusal must leave every byte at 0xEE, and a
            // success must change at least one.
            EXPECT_EQ(untouched, !ok) << r.name << " to destination " << t;
        }
}

TEST(ColorConversion, PutsTheUyvaAlphaPlaneBehindTheRowsAtHalfTheStride) {
    auto converter = C::details::make_color_conversion();
    source s;
    // The strides are 12, 13 and 20, so the alpha rows lie 6, 6 and 10 bytes apart. The odd stride
    // shows that the half is rounded down, which still holds the W = 6 alpha bytes.
    for (int64_t stride : {int64_t(2 * W), int64_t(2 * W + 1), int64_t(2 * W + 8)}) {
        std::vector<uint8_t> buffer(size_t(stride) * H * 2, 0xEE);
        ASSERT_TRUE(converter->convert_i420(s.frame, destination(UYVA), buffer.data(), stride));
        std::vector<uint8_t> uyvy(size_t(stride) * H, 0xEE);
        vyn::convert::i420_to_uyvy(s.plane[0].data(), 2 * W, s.plane[1].data(), 2 * W, s.plane[2].data(), 2 * W,
                                   uyvy.data(), int32_t(stride), W, H);
        EXPECT_EQ(0, memcmp(buffer.data(), uyvy.data(), uyvy.size()));
        // The alpha plane starts after H full strides, at byte 52 for stride 13, not after H times
        // the packed row length. With stride 20, columns 6 to 9 of each alpha row must keep 0xEE.
        const uint8_t* alpha = buffer.data() + stride * H;
        for (int32_t r = 0; r < H; ++r)
            for (int32_t x = 0; x < int32_t(stride / 2); ++x)
                ASSERT_EQ(alpha[r * (stride / 2) + x], x < W ? 255 : 0xEE) << "stride " << stride;
    }
}

TEST(ColorConversion, AlphaSourcesCopyPlaneThreeAndNv12WithoutOneFills255) {
    auto converter = C::details::make_color_conversion();
    source s;
    const int64_t stride = 2 * W;
    std::vector<uint8_t> buffer(size_t(stride) * H * 2, 0xEE);
    ASSERT_TRUE(converter->convert_nv12(s.frame, destination(UYVA), buffer.data(), stride));
    for (int32_t r = 0; r < H; ++r)
        EXPECT_EQ(0, memcmp(buffer.data() + stride * H + r * W, s.plane[3].data() + r * 2 * W, W));

    // The same buffer is used again, so the 255s must replace the alpha copied just before. At
    // this stride the alpha rows are W bytes apart, which lets the check run over W * H bytes in
    // one go.
    source no_alpha(false);
    ASSERT_TRUE(converter->convert_nv12(no_alpha.frame, destination(UYVA), buffer.data(), stride));
    for (int32_t i = 0; i < W * H; ++i) EXPECT_EQ(buffer[size_t(stride * H + i)], 255);

    // BGRX from 4:2:2 with alpha carries the alpha sample, not 255.
    std::vector<uint8_t> rgb(size_t(4 * W) * H);
    ASSERT_TRUE(converter->convert_yuva422p(s.frame, destination(BGRX), rgb.data(), 4 * W));
    for (int32_t r = 0; r < H; ++r)
        for (int32_t x = 0; x < W; ++x) EXPECT_EQ(rgb[size_t(r * 4 * W + 4 * x + 3)], s.plane[3][size_t(r * 2 * W + x)]);
    // A 4:2:2 source with alpha needs its alpha plane.
    EXPECT_FALSE(converter->convert_yuva422p(no_alpha.frame, destination(BGRA), rgb.data(), 4 * W));
}

TEST(ColorConversion, Nv12ToNv12CopiesBothPlanesAndTwoPlaneLayoutsShareTheStride) {
    auto converter = C::details::make_color_conversion();
    source s;
    // Nine bytes, so that rows are padded in both planes. Chroma starts at row H, byte 36, and its
    // two rows use the same stride.
    const int64_t stride = W + 3;
    std::vector<uint8_t> buffer(size_t(stride) * H * 2, 0xEE);
    ASSERT_TRUE(converter->convert_nv12(s.frame, destination(NV12), buffer.data(), stride));
    for (int32_t r = 0; r < H; ++r) EXPECT_EQ(0, memcmp(&buffer[size_t(r * stride)], &s.plane[0][size_t(r * 2 * W)], W));
    for (int32_t k = 0; k < H / 2; ++k)
        EXPECT_EQ(0, memcmp(&buffer[size_t((H + k) * stride)], &s.plane[1][size_t(k * 2 * W)], W));
    EXPECT_EQ(buffer[size_t((H + H / 2) * stride)], 0xEE);  // NV12 has H / 2 chroma rows

    // Exactly 36 bytes: 24 of luma and two chroma rows of 6. The first chroma pair must be Cb,
    // then Cr, taken from planes 1 and 2.
    std::vector<uint8_t> nv12(size_t(W) * H * 3 / 2, 0xEE);
    ASSERT_TRUE(converter->convert_i420(s.frame, destination(NV12), nv12.data(), W));
    EXPECT_EQ(nv12[W * H], s.plane[1][0]);
    EXPECT_EQ(nv12[W * H + 1], s.plane[2][0]);
}

TEST(ColorConversion, RefusesWhatItCannotServe) {
    auto converter = C::details::make_color_conversion();
    source s;
    std::vector<uint8_t> buffer(size_t(8 * W) * H, 0xEE);
    EXPECT_FALSE(converter->convert_i420(s.frame, destination(UYVY), nullptr, 2 * W));
    // A stride of 2 to the power 33 does not fit the 32-bit strides of the kernels; cut to 32 bits
    // it would become 0.
    EXPECT_FALSE(converter->convert_i420(s.frame, destination(UYVY), buffer.data(), int64_t(1) << 33));
    // Only the copy loses its third plane; `s.frame` still has it. The linesize stays set, so the
    // null pointer alone must cause the refusal.
    AVFrame missing = s.frame;
    missing.data[2] = nullptr;
    EXPECT_FALSE(converter->convert_i420(missing, destination(UYVY), buffer.data(), 2 * W));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xEE; }));
}
