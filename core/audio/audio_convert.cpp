/*
 * Converts audio between planar float and integer, double or interleaved layouts, one channel at a
 * time. plane() finds a channel in a planar buffer, while an interleaved channel starts at offset
 * ch and advances by c. The 16-bit, 32-bit and float paths run through the kernel table returned
 * by active_sample_kernels; the 8-bit, 24-bit and double paths are plain loops here. Many public
 * functions only fold the full-scale factor into the gain and pass the product to the shared loops
 * in vyn::audio.
 */
#include "core/audio/audio_convert.h"

#include <cstring>
#include <type_traits>

#include "core/audio/sample_kernels.h"

namespace {

// The stride counts bytes, so the offset is added through a byte pointer that keeps the constness
// of T. The stride is signed, so planes may also lie at descending addresses.
template <class T>
T* plane(T* base, audio_stride stride, int k) {
    using byte = std::conditional_t<std::is_const_v<T>, const std::uint8_t, std::uint8_t>;
    return reinterpret_cast<T*>(reinterpret_cast<byte*>(base) + stride * k);
}

// Clamping comes before the cast because converting an out-of-range float to an integer type is
// undefined. The cast then truncates: 254.9 becomes 254.
inline std::uint8_t to_u8(float v) { return static_cast<std::uint8_t>(vyn::audio::clamp_to(v, 0.0f, 255.0f)); }

// This has to run before c is converted to std::size_t, where a negative count would turn into a
// huge stride.
bool nothing(std::size_t n, int c) { return c < 1 || n == 0; }

const vyn::audio::sample_kernels& kernels() { return vyn::audio::active_sample_kernels(); }

}  // namespace

namespace vyn::audio {

void planar_to_s16(const float* src, audio_stride ss, std::int16_t* dst, std::size_t n, int c, float k) {
    if (nothing(n, c)) return;
    // The destination step is c, so with two channels, channel 1 fills elements 1, 3, 5 and so on.
    for (int ch = 0; ch < c; ++ch) kernels().to_s16(plane(src, ss, ch), dst + ch, n, std::size_t(c), k);
}

void s16_to_planar(const std::int16_t* src, float* dst, audio_stride ds, std::size_t n, int c, float g) {
    if (nothing(n, c)) return;
    // Here the source has the step c and the plane is written contiguously. The 16-bit kernel
    // divides by 32767 itself, so g is a bare gain.
    for (int ch = 0; ch < c; ++ch) kernels().from_s16(src + ch, std::size_t(c), plane(dst, ds, ch), n, g);
}

void planar_to_s32(const float* src, audio_stride ss, std::int32_t* dst, std::size_t n, int c, float k) {
    if (nothing(n, c)) return;
    for (int ch = 0; ch < c; ++ch) kernels().to_s32(plane(src, ss, ch), dst + ch, n, std::size_t(c), k);
}

void s32_to_planar(const std::int32_t* src, float* dst, audio_stride ds, std::size_t n, int c, float k) {
    if (nothing(n, c)) return;
    // Unlike the 16-bit kernel this one only multiplies, so k must already contain the 2^-31
    // scale.
    for (int ch = 0; ch < c; ++ch) kernels().from_s32(src + ch, std::size_t(c), plane(dst, ds, ch), n, k);
}

void planar_to_f32(const float* src, audio_stride ss, float* dst, std::size_t n, int c, float k) {
    if (nothing(n, c)) return;
    for (int ch = 0; ch < c; ++ch) kernels().to_f32(plane(src, ss, ch), dst + ch, n, std::size_t(c), k);
}

void f32_to_planar(const float* src, float* dst, audio_stride ds, std::size_t n, int c, float k) {
    if (nothing(n, c)) return;
    for (int ch = 0; ch < c; ++ch) kernels().from_f32(src + ch, std::size_t(c), plane(dst, ds, ch), n, k);
}

}  // namespace vyn::audio

using namespace vyn::audio;

void audio_planar_u8_to_float(const std::uint8_t* src, audio_stride ss, float* dst, audio_stride ds,
                              std::size_t n, int c, float g) {
    if (nothing(n, c)) return;
    for (int ch = 0; ch < c; ++ch) {
        const std::uint8_t* s = plane(src, ss, ch);
        float* d = plane(dst, ds, ch);
        // Silence is 128. At gain 1, 255 gives 127 / 127 = 1.0, while 0 gives -128 / 127, slightly
        // beyond -1.0.
        for (std::size_t i = 0; i < n; ++i) d[i] = (static_cast<float>(int(s[i]) - 128) * g) / 127.0f;
    }
}

void audio_planar_s16_to_float(const std::int16_t* src, audio_stride ss, float* dst, audio_stride ds,
                               std::size_t n, int c, float g) {
    if (nothing(n, c)) return;
    for (int ch = 0; ch < c; ++ch) kernels().from_s16(plane(src, ss, ch), 1, plane(dst, ds, ch), n, g);
}

void audio_planar_s32_to_float(const std::int32_t* src, audio_stride ss, float* dst, audio_stride ds,
                               std::size_t n, int c, float g) {
    if (nothing(n, c)) return;
    // At gain 1 the lowest sample, -2^31, becomes exactly -1.0.
    for (int ch = 0; ch < c; ++ch)
        kernels().from_s32(plane(src, ss, ch), 1, plane(dst, ds, ch), n, g * two_pow_minus_31);
}

void audio_planar_double_to_float(const double* src, audio_stride ss, float* dst, audio_stride ds,
                                  std::size_t n, int c, float g) {
    if (nothing(n, c)) return;
    for (int ch = 0; ch < c; ++ch) {
        const double* s = plane(src, ss, ch);
        float* d = plane(dst, ds, ch);
        // The sample is narrowed to float first, so the gain is applied in float precision.
        for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<float>(s[i]) * g;
    }
}

void audio_convert_with_gain(const float* src, audio_stride ss, float* dst, audio_stride ds,
                             std::size_t n, int c, float g) {
    if (nothing(n, c)) return;
    // Bytes in one plane, made signed so that it compares correctly with strides that may be
    // negative.
    const auto block = static_cast<audio_stride>(n * sizeof(float));
    // Planes that touch on both sides can be treated as one: 2 channels of 480 samples with
    // strides of 1920 become a single run of 960. With c = 1 only plane 0 is addressed, so the
    // strides no longer matter.
    if (c > 1 && ss == block && ds == block) {
        n *= std::size_t(c);  // one run over all planes
        c = 1;
    }
    for (int ch = 0; ch < c; ++ch) {
        const float* s = plane(src, ss, ch);
        float* d = plane(dst, ds, ch);
        // A gain of exactly 1 needs no arithmetic, so the bits are kept as they are. memmove
        // rather than memcpy allows the two buffers to overlap.
        if (g == 1.0f) {
            if (s != d) std::memmove(d, s, n * sizeof(float));
        } else {
            kernels().scale(s, d, n, g);
        }
    }
}

void audio_planar_float_to_u8(const float* src, audio_stride ss, std::uint8_t* dst, audio_stride ds,
                              std::size_t n, int c, float g) {
    if (nothing(n, c)) return;
    // At gain 1, samples -1.0, 0 and 1.0 map to 1, 128 and 255; louder ones are clamped by to_u8.
    const float k = 127.0f * g;
    for (int ch = 0; ch < c; ++ch) {
        const float* s = plane(src, ss, ch);
        std::uint8_t* d = plane(dst, ds, ch);
        for (std::size_t i = 0; i < n; ++i) d[i] = to_u8(k * s[i] + 128.0f);
    }
}

void audio_float_to_u8(const float* src, audio_stride ss, std::uint8_t* dst, std::size_t n, int c, float g) {
    if (nothing(n, c)) return;
    const float k = 127.0f * g;
    for (int ch = 0; ch < c; ++ch) {
        const float* s = plane(src, ss, ch);
        // The index is computed in std::size_t, since i is one and c is known to be positive here.
        for (std::size_t i = 0; i < n; ++i) dst[i * c + ch] = to_u8(k * s[i] + 128.0f);
    }
}

void audio_float_to_s16(const float* src, audio_stride ss, std::int16_t* dst, std::size_t n, int c, float g) {
    // The scale is symmetric: at gain 1, -1.0 becomes -32767, not -32768.
    planar_to_s16(src, ss, dst, n, c, 32767.0f * g);
}

void audio_float_to_s24(const float* src, audio_stride ss, std::uint8_t* dst, std::size_t n, int c, float g) {
    if (nothing(n, c)) return;
    // Samples are scaled to the full 32-bit range first and then cut to their top 24 bits.
    const float k = two_pow_31 * g;
    for (int ch = 0; ch < c; ++ch) {
        const float* s = plane(src, ss, ch);
        for (std::size_t i = 0; i < n; ++i) {
            std::int32_t v;
            // One sample per call, through a local value, because the kernel writes 32-bit words
            // and the output needs 3-byte ones.
            portable::to_s32(s + i, &v, 1, 1, k);
            // At gain 1, a sample of 0.5 becomes 2^30, and the shift leaves 0x400000, stored low
            // byte first as 00 00 40.
            std::int32_t w = v >> 8;  // arithmetic
            std::uint8_t* d = dst + 3 * (i * c + ch);
            d[0] = static_cast<std::uint8_t>(w);
            d[1] = static_cast<std::uint8_t>(w >> 8);
            d[2] = static_cast<std::uint8_t>(w >> 16);
        }
    }
}

void audio_float_to_float(const float* src, audio_stride ss, float* dst, std::size_t n, int c, float g) {
    planar_to_f32(src, ss, dst, n, c, g);
}

void audio_float_to_s32(const float* src, audio_stride ss, std::int32_t* dst, std::size_t n, int c, float g) {
    // At gain 1, a sample of 1.0 scales to 2^31, one past the largest 32-bit value, so this path
    // relies on the kernel saturating.
    planar_to_s32(src, ss, dst, n, c, two_pow_31 * g);
}

void audio_u8_to_planar_float(const std::uint8_t* src, float* dst, audio_stride ds, std::size_t n, int c,
                              float g) {
    if (nothing(n, c)) return;
    for (int ch = 0; ch < c; ++ch) {
        float* d = plane(dst, ds, ch);
        for (std::size_t i = 0; i < n; ++i)
            d[i] = (static_cast<float>(int(src[i * c + ch]) - 128) * g) / 127.0f;
    }
}

void audio_s16_to_planar_float(const std::int16_t* src, float* dst, audio_stride ds, std::size_t n, int c,
                               float g) {
    s16_to_planar(src, dst, ds, n, c, g);
}

void audio_s32_to_planar_float(const std::int32_t* src, float* dst, audio_stride ds, std::size_t n, int c,
                               float g) {
    // The 2^-31 scale is folded in here because s32_to_planar takes a plain multiplier.
    s32_to_planar(src, dst, ds, n, c, g * two_pow_minus_31);
}

// Besides scaling, this splits interleaved float input into planes.
void audio_float_scale(const float* src, float* dst, audio_stride ds, std::size_t n, int c, float g) {
    f32_to_planar(src, dst, ds, n, c, g);
}

void audio_double_to_planar_float(const double* src, float* dst, audio_stride ds, std::size_t n, int c,
                                  float g) {
    if (nothing(n, c)) return;
    for (int ch = 0; ch < c; ++ch) {
        float* d = plane(dst, ds, ch);
        for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<float>(src[i * c + ch]) * g;
    }
}

void audio_s16_to_planar_u8(const std::int16_t* src, std::uint8_t* dst, audio_stride ds, std::size_t n,
                            int c, float g) {
    if (nothing(n, c)) return;
    for (int ch = 0; ch < c; ++ch) {
        std::uint8_t* d = plane(dst, ds, ch);
        // At gain 1, 32767 maps to 255 and -32767 to 1. -32768 comes to about 0.996 and truncates
        // to 0.
        for (std::size_t i = 0; i < n; ++i)
            d[i] = to_u8(static_cast<float>(src[i * c + ch]) * g * 127.0f / 32767.0f + 128.0f);
    }
}

void audio_float_to_planar_u8(const float* src, std::uint8_t* dst, audio_stride ds, std::size_t n, int c,
                              float g) {
    if (nothing(n, c)) return;
    const float k = 127.0f * g;
    for (int ch = 0; ch < c; ++ch) {
        std::uint8_t* d = plane(dst, ds, ch);
        for (std::size_t i = 0; i < n; ++i) d[i] = to_u8(k * src[i * c + ch] + 128.0f);
    }
}
