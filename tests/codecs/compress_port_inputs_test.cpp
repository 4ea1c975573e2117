// The compress port's converted inputs: each codes exactly the bitstream that
// the port codes from the UYVY (and alpha) picture its conversion kernel
// gives, and after the first picture of a key nothing is allocated.
#include "codecs/framework/fourcc.h"
#include "codecs/tavicor/ports/compress_port.h"
#include "convert/repack_kernels.h"
#include "convert/rgb_uyvy_kernels.h"
#include "support/counting_allocator.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

// Stands at file scope outside any namespace, because replacement allocation functions must be
// global. The last test asserts counting_installed() first, as a count of zero would prove nothing
// with the counting not in force.
VYN_COUNTING_OPERATOR_NEW()

namespace C = Processing::VYN::Codecs;
namespace T = Processing::VYN::Codecs::details::video_codec_impl::tavicor;
namespace cv = vyn::convert;
using namespace C::fourcc;

namespace {

// Alpha selects the TQC7 request and its absence TQC2, so an input and its reference must be given
// the same flag to be coded alike. data_size stays unset here; callers fill it from the real
// buffer.
C::video_format format(uint32_t code, int32_t w, int32_t h, bool alpha) {
    C::video_format f;
    f.fourcc = code;
    f.width = w;
    f.height = h;
    f.has_alpha = alpha;
    f.metadata = alpha ? "<compress><FourCC>TQC7</FourCC><Q>90</Q></compress>"
                       : "<compress><FourCC>TQC2</FourCC><Q>90</Q></compress>";
    return f;
}

// Codes one picture through prepare and process. An empty result means that prepare refused the
// picture, which the stride test relies on; a failing process is recorded as a test failure
// instead.
std::vector<uint8_t> code(T::compress_port& port, const C::video_format& in, const std::vector<uint8_t>& data,
                          int64_t stride) {
    C::video_format out;
    C::video_format sized = in;
    sized.data_size = uint32_t(data.size());
    if (!port.prepare(out, sized, data.data(), stride)) return {};
    std::vector<uint8_t> bits(out.data_size);
    C::video_format none;
    EXPECT_TRUE(port.process(none, out, bits.data(), int64_t(bits.size())));
    return bits;
}

// A picture whose neighbouring bytes vary smoothly, so that it codes like video.
std::vector<uint8_t> smooth_bytes(size_t n, uint32_t seed) {
    // The fixed seed and the standard's exact definition of mt19937 give the same bytes on every
    // run.
    std::mt19937 g(seed);
    std::vector<uint8_t> v(n);
    // A ramp of 0 to 127 plus noise of 0 to 7 on a base of 64 stays within 64 to 198, so the cast
    // never wraps. At i = 100 the ramp is 140 % 128 = 12, giving 76 to 83.
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(64 + (i * 7 / 5) % 128 + g() % 8);
    return v;
}

struct input_case {
    uint32_t fourcc;
    bool alpha;
    // Doubled so that it stays whole; for the 4:2:0 layouts it covers the luma row. At width 64,
    // BGR_ gives 64 x 6 / 2 = 192 bytes and NV12 gives 64.
    int32_t bytes_per_pixel_x2;  // input row bytes = width x this / 2
};

// The input in its own layout (stride padded by 8) and the UYVY or UYVA
// picture its kernel gives, in the port's UYVY layout (stride 2 x width,
// alpha plane behind at half the stride).
struct pictures {
    std::vector<uint8_t> input, reference;
    int32_t stride;
};

pictures make(const input_case& c, int32_t w, int32_t h) {
    pictures p;
    p.stride = w * c.bytes_per_pixel_x2 / 2 + 8;
    const bool four_two_zero = c.fourcc == NV12 || c.fourcc == YV12;
    // The 4:2:0 layouts get as many bytes again behind the luma, more than their chroma takes, so
    // an odd height cannot make a kernel read past the end.
    p.input = smooth_bytes(size_t(p.stride) * h * (four_two_zero ? 2 : 1), c.fourcc);
    const int32_t us = 2 * w;
    p.reference.assign(size_t(us) * h + (c.alpha ? size_t(w) * h : 0), 0);
    uint8_t* d = p.reference.data();
    // Without alpha this points just past the buffer, and the kernels for those layouts are not
    // given it.
    uint8_t* a = d + size_t(us) * h;
    const uint8_t* s = p.input.data();
    const uint8_t* chroma = s + size_t(p.stride) * h;
    switch (c.fourcc) {
    case BGRA: cv::bgra_to_uyva(s, p.stride, d, us, a, w, w, h, nullptr); break;
    case AYUV: cv::ayuv_to_uyva(s, p.stride, d, us, a, w, w, h, nullptr); break;
    case BGRX: cv::bgrx_to_uyvy(s, p.stride, d, us, w, h); break;
    case BGR_: cv::bgr24_to_uyvy_709(s, p.stride, d, us, w, h); break;
    case YUY2: cv::yuy2_to_uyvy(s, p.stride, d, us, w, h); break;
    case NV12: cv::nv12_to_uyvy(s, p.stride, chroma, p.stride, d, us, w, h); break;
    case YV12:
        // YV12 stores V before U while this kernel takes U first, so the second chroma plane is
        // passed ahead of the first. For 64x32 the stride is 72: V starts at 2304 and U at 2304 +
        // 16 x 36 = 2880.
        cv::i420_to_uyvy(s, p.stride, chroma + size_t(h / 2) * (p.stride / 2), p.stride / 2, chroma, p.stride / 2, d,
                         us, w, h);
        break;
    }
    return p;
}

// The order matters: the stride test picks NV12 as entry 5.
const input_case inputs[] = {{BGRA, true, 8}, {AYUV, true, 8}, {BGRX, false, 8}, {BGR_, false, 6},
                             {YUY2, false, 4}, {NV12, false, 2}, {YV12, false, 2}};

}  // namespace

TEST(CompressPortInputs, EachCodesTheBitstreamOfItsConvertedPicture) {
    for (const input_case& c : inputs)
        for (const auto& [w, h] : {std::pair{64, 32}, std::pair{48, 19}}) {
            SCOPED_TRACE(testing::Message() << std::hex << c.fourcc << std::dec << " " << w << "x" << h);
            const pictures p = make(c, w, h);
            const auto in = format(c.fourcc, w, h, c.alpha);
            T::compress_port port(in);
            ASSERT_EQ(port.unusable, 0);
            const auto bits = code(port, in, p.input, p.stride);
            // Two refusals would both give empty vectors and compare equal below, so an empty
            // result has to fail here.
            ASSERT_FALSE(bits.empty());

            const auto ref_in = format(c.alpha ? UYVA : UYVY, w, h, c.alpha);
            // A second new port, so both bitstreams are the first picture of their port and no
            // earlier state can make them differ.
            T::compress_port ref(ref_in);
            EXPECT_EQ(bits, code(ref, ref_in, p.reference, 2 * w));
        }
}

TEST(CompressPortInputs, StridesShorterThanTheLayoutsRowAreRefused) {
    for (const input_case& c : inputs) {
        const int32_t w = 64, h = 32;
        const pictures p = make(c, w, h);
        const auto in = format(c.fourcc, w, h, c.alpha);
        T::compress_port port(in);
        // BGRA at width 64 needs 256 bytes a row: 255 is refused and 256 is taken. The same port
        // serves both calls, so a refusal must not spoil it for the next picture.
        EXPECT_TRUE(code(port, in, p.input, w * c.bytes_per_pixel_x2 / 2 - 1).empty()) << std::hex << c.fourcc;
        EXPECT_FALSE(code(port, in, p.input, w * c.bytes_per_pixel_x2 / 2).empty()) << std::hex << c.fourcc;
    }
    // A 4:2:0 picture of one row has no chroma.
    const pictures p = make(inputs[5], 64, 2);
    // The buffer was made for two rows and holds 72 x 2 x 2 = 288 bytes, so the refusal comes from
    // the height and not from a lack of data.
    const auto one_row = format(NV12, 64, 1, false);
    T::compress_port port(one_row);
    EXPECT_TRUE(code(port, one_row, p.input, p.stride).empty());
}

TEST(CompressPortInputs, NothingAllocatedPerPictureAfterTheFirst) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer builds replace the allocator; counted in the plain build";
#else
    ASSERT_TRUE(vyn::test::counting_installed());
    for (const input_case& c : inputs) {
        const int32_t w = 64, h = 32;
        const pictures p = make(c, w, h);
        auto in = format(c.fourcc, w, h, c.alpha);
        in.data_size = uint32_t(p.input.size());
        T::compress_port port(in);
        C::video_format out;
        ASSERT_TRUE(port.prepare(out, in, p.input.data(), p.stride));
        // Sized before counting starts, since growing it inside the loop would be counted as well.
        std::vector<uint8_t> bits(size_t(w) * h * 8);
        // The prepare above is the one uncounted call. Process first runs inside the scope, so it
        // may not allocate even on its first use.
        vyn::test::counting_scope scope;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(port.prepare(out, in, p.input.data(), p.stride));
            C::video_format none;
            ASSERT_TRUE(port.process(none, out, bits.data(), int64_t(bits.size())));
        }
        EXPECT_EQ(scope.allocations(), 0) << std::hex << c.fourcc;
    }
#endif
}
