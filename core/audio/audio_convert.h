#pragma once
// Conversions between planar 32-bit float (full scale +-1.0) and the other
// sample layouts, each applying a gain g. Planar buffers are channel 0's
// address and a channel stride in bytes; interleaved buffers hold sample i of
// channel k at i * c + k. Nothing happens when c < 1 or n = 0.
#include <cstddef>
#include <cstdint>

using audio_stride = std::ptrdiff_t;

// Planar to planar.
void audio_planar_u8_to_float(const std::uint8_t* src, audio_stride src_stride, float* dst,
                              audio_stride dst_stride, std::size_t n, int c, float g);
void audio_planar_s16_to_float(const std::int16_t* src, audio_stride src_stride, float* dst,
                               audio_stride dst_stride, std::size_t n, int c, float g);
void audio_planar_s32_to_float(const std::int32_t* src, audio_stride src_stride, float* dst,
                               audio_stride dst_stride, std::size_t n, int c, float g);
void audio_planar_double_to_float(const double* src, audio_stride src_stride, float* dst,
                                  audio_stride dst_stride, std::size_t n, int c, float g);
// g exactly 1 copies (nothing when src == dst); contiguous planes are one block.
void audio_convert_with_gain(const float* src, audio_stride src_stride, float* dst,
                             audio_stride dst_stride, std::size_t n, int c, float g);
void audio_planar_float_to_u8(const float* src, audio_stride src_stride, std::uint8_t* dst,
                              audio_stride dst_stride, std::size_t n, int c, float g);

// Planar float to interleaved.
void audio_float_to_u8(const float* src, audio_stride src_stride, std::uint8_t* dst, std::size_t n,
                       int c, float g);
void audio_float_to_s16(const float* src, audio_stride src_stride, std::int16_t* dst,
                        std::size_t n, int c, float g);
void audio_float_to_s24(const float* src, audio_stride src_stride, std::uint8_t* dst,
                        std::size_t n, int c, float g);
void audio_float_to_float(const float* src, audio_stride src_stride, float* dst, std::size_t n,
                          int c, float g);
void audio_float_to_s32(const float* src, audio_stride src_stride, std::int32_t* dst,
                        std::size_t n, int c, float g);

// Interleaved to planar.
void audio_u8_to_planar_float(const std::uint8_t* src, float* dst, audio_stride dst_stride,
                              std::size_t n, int c, float g);
void audio_s16_to_planar_float(const std::int16_t* src, float* dst, audio_stride dst_stride,
                               std::size_t n, int c, float g);
void audio_s32_to_planar_float(const std::int32_t* src, float* dst, audio_stride dst_stride,
                               std::size_t n, int c, float g);
void audio_float_scale(const float* src, float* dst, audio_stride dst_stride, std::size_t n, int c,
                       float g);
void audio_double_to_planar_float(const double* src, float* dst, audio_stride dst_stride,
                                  std::size_t n, int c, float g);
void audio_s16_to_planar_u8(const std::int16_t* src, std::uint8_t* dst, audio_stride dst_stride,
                            std::size_t n, int c, float g);
void audio_float_to_planar_u8(const float* src, std::uint8_t* dst, audio_stride dst_stride,
                              std::size_t n, int c, float g);

namespace vyn::audio {

// The interleaving loops with the multiplier given directly (the public
// utility conversions scale by a reference level instead of a gain).
// to_s16: trunc(clamp(k x)); from_s16: (x g) / 32767; to_s32: saturating
// trunc(clamp(k x, -2^31, 2^31)); the others x k.
void planar_to_s16(const float* src, audio_stride src_stride, std::int16_t* dst, std::size_t n,
                   int c, float k);
void s16_to_planar(const std::int16_t* src, float* dst, audio_stride dst_stride, std::size_t n,
                   int c, float g);
void planar_to_s32(const float* src, audio_stride src_stride, std::int32_t* dst, std::size_t n,
                   int c, float k);
void s32_to_planar(const std::int32_t* src, float* dst, audio_stride dst_stride, std::size_t n,
                   int c, float k);
void planar_to_f32(const float* src, audio_stride src_stride, float* dst, std::size_t n, int c,
                   float k);
void f32_to_planar(const float* src, float* dst, audio_stride dst_stride, std::size_t n, int c,
                   float k);

inline constexpr float two_pow_31 = 2147483648.0f;
inline constexpr float two_pow_minus_31 = 4.656612873077393e-10f;

}  // namespace vyn::audio
