/*
 * Compares the vector sample kernels with the portable ones and pins down the numbers the audio
 * conversions give. The kernel test builds one table per instruction set the processor has, feeds
 * it and the reference table the same input, and compares whole output buffers by their bits. The
 * conversion tests use small hand-worked inputs to fix scaling, clamping, channel order and byte
 * strides. In those calls the strides of planar data are in bytes, while the kernels take their
 * steps in samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/audio/audio_convert.h"
#include "core/audio/sample_kernels.h"
#include "core/cpu/cpu_features.h"

using namespace vyn::audio;

namespace {

// The same seed gives the same input on every run, so a failing case can be repeated. Values reach
// 1.5 either way to go beyond full scale.
std::vector<float> random_floats(std::size_t n, std::uint32_t seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> d(-1.5f, 1.5f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(g);
    // Values where rounding, clamping and saturation meet.
    const float special[] = {std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             1.0f, -1.0f, 0.0f, -0.0f, 1e30f, -1e30f, 1e-40f,
                             0.99999994f, -1.0000001f, 32767.5f / 32767.0f};
    // Every fifth value is a special one. There are 13 of them, so only vectors of 61 or more
    // samples contain the whole list; shorter ones get its beginning.
    for (std::size_t i = 0; i < n; i += 5) v[i] = special[(i / 5) % (sizeof special / sizeof *special)];
    return v;
}

struct path {
    const char* name;
    std::uint32_t mask;
};

// Lists only what the processor reports, because calling a kernel built for a missing instruction
// set would crash the test. The avx2 entry carries the sse41 bit as well.
std::vector<path> vector_paths() {
    std::vector<path> out;
    std::uint32_t have = vyn::cpu::detect();
    if (have & vyn::cpu::sse41) out.push_back({"sse41", vyn::cpu::sse41});
    if (have & vyn::cpu::avx2) out.push_back({"avx2", vyn::cpu::sse41 | vyn::cpu::avx2});
    return out;
}

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    // Comparing bytes lets a NaN equal itself and tells -0.0 from 0.0, neither of which == on
    // floats would do. The empty check keeps a possibly null data pointer away from memcmp.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

TEST(AudioSampleKernels, EveryVectorPathEqualsThePortableOneBitForBit) {
    auto paths = vector_paths();
    if (paths.empty()) GTEST_SKIP() << "no vector unit on this processor";
    // A mask of 0 selects no vector unit and so gives the portable kernels.
    const sample_kernels ref = make_sample_kernels(0);
    // Lengths sit just below, at and above 8, 16 and 32, so that full vector blocks and the
    // leftover samples after them are both exercised.
    const std::size_t counts[] = {0, 1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100, 257};
    const std::size_t steps[] = {1, 2, 3, 16};
    const float gains[] = {1.0f, 0.5f, 32767.0f, 2147483648.0f, 3.1f};
    for (const path& p : paths) {
        const sample_kernels vec = make_sample_kernels(p.mask);
        // Without this check, a mask that fell back to the portable kernels would compare them
        // with themselves and pass.
        ASSERT_NE(vec.to_s16, ref.to_s16) << p.name;
        for (std::size_t n : counts)
            for (std::size_t step : steps)
                for (std::size_t off = 0; off < 3; ++off)  // misaligned starts
                    for (float k : gains) {
                        SCOPED_TRACE(testing::Message() << p.name << " n=" << n << " step=" << step
                                                        << " off=" << off << " k=" << k);
                        auto src = random_floats(n + off, std::uint32_t(n * 31 + step + off));
                        const float* s = src.data() + off;
                        // Leaves filler beyond the last sample written. With n=3, step=2 and off=1
                        // the buffer has 8 elements and the samples land at 1, 3 and 5; the others
                        // must still hold 7 in both buffers, which exposes writes into gaps or
                        // past the end.
                        std::size_t wide = n * step + off + 1;

                        std::vector<std::int16_t> a16(wide, 7), b16(wide, 7);
                        ref.to_s16(s, a16.data() + off, n, step, k);
                        vec.to_s16(s, b16.data() + off, n, step, k);
                        EXPECT_TRUE(same_bits(a16, b16)) << "to_s16";

                        std::vector<std::int32_t> a32(wide, 7), b32(wide, 7);
                        ref.to_s32(s, a32.data() + off, n, step, k);
                        vec.to_s32(s, b32.data() + off, n, step, k);
                        EXPECT_TRUE(same_bits(a32, b32)) << "to_s32";

                        std::vector<float> af(wide, 7), bf(wide, 7);
                        ref.to_f32(s, af.data() + off, n, step, k);
                        vec.to_f32(s, bf.data() + off, n, step, k);
                        EXPECT_TRUE(same_bits(af, bf)) << "to_f32";

                        // The other direction reads the interleaved buffers just made.
                        std::vector<float> ar(n + off, 7), br(n + off, 7);
                        // Both kernels read the reference output, so a difference here comes from
                        // the reading direction alone.
                        ref.from_s16(a16.data() + off, step, ar.data() + off, n, k);
                        vec.from_s16(a16.data() + off, step, br.data() + off, n, k);
                        EXPECT_TRUE(same_bits(ar, br)) << "from_s16";
                        ref.from_s32(a32.data() + off, step, ar.data() + off, n, k);
                        vec.from_s32(a32.data() + off, step, br.data() + off, n, k);
                        EXPECT_TRUE(same_bits(ar, br)) << "from_s32";
                        ref.from_f32(af.data() + off, step, ar.data() + off, n, k);
                        vec.from_f32(af.data() + off, step, br.data() + off, n, k);
                        EXPECT_TRUE(same_bits(ar, br)) << "from_f32";
                        // The scale kernel takes no step, so running it for the other steps would
                        // only repeat the same work.
                        if (step == 1) {
                            ref.scale(s, ar.data() + off, n, k);
                            vec.scale(s, br.data() + off, n, k);
                            EXPECT_TRUE(same_bits(ar, br)) << "scale";
                        }
                    }
    }
}

TEST(AudioConversions, IntegerTargetsClampAndSaturate) {
    struct row {
        float x;
        int s16;
        std::int64_t s32;
        int u8;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Scaled values are cut toward zero: 0.5 gives 16383.5 and then 16383, and in 8 bits 128 +
    // 63.5 becomes 191. At -1.0 the 16-bit result is -32767 but the 32-bit one is the type's
    // minimum, as the 32-bit scale is 2147483648. That same scale puts +1.0 one past the maximum,
    // so it must saturate. NaN ends at the upper limit.
    const row rows[] = {
        {1.0f, 32767, 2147483647, 255}, {-1.0f, -32767, -2147483647 - 1ll, 1},
        {0.0f, 0, 0, 128},              {-1.5f, -32768, -2147483647 - 1ll, 0},
        {2.0f, 32767, 2147483647, 255}, {nan, 32767, 2147483647, 255},
        {0.5f, 16383, 1073741824, 191},
    };
    for (const row& r : rows) {
        std::int16_t s16 = 0;
        std::int32_t s32 = 0;
        std::uint8_t u8 = 0;
        audio_float_to_s16(&r.x, 4, &s16, 1, 1, 1.0f);
        audio_float_to_s32(&r.x, 4, &s32, 1, 1, 1.0f);
        audio_float_to_u8(&r.x, 4, &u8, 1, 1, 1.0f);
        EXPECT_EQ(s16, r.s16) << r.x;
        EXPECT_EQ(s32, r.s32) << r.x;
        EXPECT_EQ(u8, r.u8) << r.x;
    }
}

TEST(AudioConversions, InterleavingOrderAndStrides) {
    // Three channels of four samples, planes 32 bytes apart.
    float planes[3][8] = {};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 4; ++i) planes[c][i] = (c * 10 + i) / 100.0f;
    std::int16_t inter[12];
    // The stride of 32 bytes is 8 floats, so each plane has four unused floats after its samples.
    // Sample i of channel c must land at i * 3 + c.
    audio_float_to_s16(&planes[0][0], 32, inter, 4, 3, 1.0f);
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(inter[i * 3 + c], static_cast<std::int16_t>(32767.0f * planes[c][i])) << i << c;

    float back[3][8] = {};
    audio_s16_to_planar_float(inter, &back[0][0], 32, 4, 3, 1.0f);
    // Cutting toward zero on the way to 16 bits loses less than one step, hence a tolerance of one
    // step.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(back[c][i], planes[c][i], 1.0 / 32767) << c << i;
    EXPECT_EQ(back[0][4], 0.0f);  // nothing written past the samples
}

TEST(AudioConversions, PackedTwentyFourBitWritesExactlyThreeBytesASample) {
    const float src[2][3] = {{1.0f, -1.0f, 0.5f}, {0.0f, -0.5f, 2.0f}};
    // Three samples of two channels at 3 bytes make 18; the extra byte is a guard that must keep
    // its 0xAA.
    std::uint8_t out[3 * 3 * 2 + 1];
    std::memset(out, 0xAA, sizeof out);
    audio_float_to_s24(&src[0][0], sizeof src[0], out, 3, 2, 1.0f);
    EXPECT_EQ(out[18], 0xAA);
    // Reads sample i with its lowest byte first. Shifting up by 8 and back down copies the sign
    // bit into the top byte: 0x800000 becomes -8388608 and not a positive number.
    auto at = [&](int i) {
        std::uint32_t v = std::uint32_t(out[3 * i]) | (std::uint32_t(out[3 * i + 1]) << 8) |
                          (std::uint32_t(out[3 * i + 2]) << 16);
        return static_cast<std::int32_t>(v << 8) >> 8;
    };
    // Indexes follow the interleaved order, so even ones are channel 0 and odd ones channel 1.
    EXPECT_EQ(at(0), 8388607);   // +1.0
    EXPECT_EQ(at(1), 0);
    EXPECT_EQ(at(2), -8388608);  // -1.0
    EXPECT_EQ(at(4), 4194304);   // 0.5
}

TEST(AudioConversions, GainCopyAndScale) {
    std::vector<float> buf = random_floats(37, 5);
    auto before = buf;
    // Source and destination are the same buffer, and with a gain of 1 even the NaNs must keep
    // their bits.
    audio_convert_with_gain(buf.data(), 37 * 4, buf.data(), 37 * 4, 37, 1, 1.0f);
    EXPECT_TRUE(same_bits(buf, before));

    // Two contiguous planes of 5 samples, halved; a strided source.
    float src[16], dst[10];
    for (int i = 0; i < 16; ++i) src[i] = float(i);
    audio_convert_with_gain(src, 5 * 4, dst, 5 * 4, 5, 2, 0.5f);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(dst[i], i * 0.5f);
    // The source planes now start 8 floats apart and the destination planes 5, so dst[5] comes
    // from src[8] and dst[9] from src[12].
    audio_convert_with_gain(src, 8 * 4, dst, 5 * 4, 5, 2, 1.0f);
    EXPECT_EQ(dst[5], 8.0f);
    EXPECT_EQ(dst[9], 12.0f);
}

TEST(AudioConversions, OtherLayoutsToPlanarFloat) {
    const std::uint8_t u8[4] = {128, 255, 1, 0};
    float out[4];
    // The midpoint is 128 and the scale 127, so 255 gives (255 - 128) / 127 = 1 and 1 gives -1.
    audio_u8_to_planar_float(u8, out, 16, 4, 1, 1.0f);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 1.0f);
    EXPECT_EQ(out[2], -1.0f);
    const double d[2] = {0.25, -2.0};
    // Float output is not clamped: -2.0 with a gain of 2 stays -4.0.
    audio_double_to_planar_float(d, out, 4, 1, 2, 2.0f);  // two channels, one sample
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], -4.0f);
    const std::int16_t s16[2] = {32767, -32767};
    std::uint8_t pu8[2];
    audio_s16_to_planar_u8(s16, pu8, 1, 2, 1, 1.0f);
    EXPECT_EQ(pu8[0], 255);
    EXPECT_EQ(pu8[1], 1);
    const std::int32_t s32[1] = {-2147483647 - 1};
    // The minimum maps to exactly -1.0, which needs a divisor of 2147483648.
    audio_s32_to_planar_float(s32, out, 4, 1, 1, 1.0f);
    EXPECT_EQ(out[0], -1.0f);
}

}  // namespace
