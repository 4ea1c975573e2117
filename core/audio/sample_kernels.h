#pragma once
// Per-channel sample loops behind the audio conversions. One side of each
// loop is a contiguous plane; the other advances `step` elements a sample
// (1 for a plane, the channel count for interleaved audio). Conversions to
// integers clamp first (NaN goes to the top of the range) and truncate, so
// nothing overflows. Every path gives the same bits.
#include <cstddef>
#include <cstdint>

namespace vyn::audio {

struct sample_kernels {
    // dst[i*step] = trunc(clamp(k * src[i], -32768, 32767))
    void (*to_s16)(const float* src, std::int16_t* dst, std::size_t n, std::size_t step, float k);
    // dst[i] = (src[i*step] * g) / 32767
    void (*from_s16)(const std::int16_t* src, std::size_t step, float* dst, std::size_t n, float g);
    // dst[i*step] = saturating trunc(clamp(k * src[i], -2^31, 2^31))
    void (*to_s32)(const float* src, std::int32_t* dst, std::size_t n, std::size_t step, float k);
    // dst[i] = src[i*step] * k
    void (*from_s32)(const std::int32_t* src, std::size_t step, float* dst, std::size_t n, float k);
    // dst[i*step] = src[i] * k
    void (*to_f32)(const float* src, float* dst, std::size_t n, std::size_t step, float k);
    // dst[i] = src[i*step] * k
    void (*from_f32)(const float* src, std::size_t step, float* dst, std::size_t n, float k);
    // dst[i] = src[i] * k, contiguous
    void (*scale)(const float* src, float* dst, std::size_t n, float k);
};

// The table for the paths allowed by `mask` (vyn::cpu feature bits) that this
// processor has. A mask of 0 gives the portable table.
sample_kernels make_sample_kernels(std::uint32_t mask);
// The table for this processor, filled once.
const sample_kernels& active_sample_kernels();

// Portable loops, also used for the tails of the vector ones.
namespace portable {
void to_s16(const float* src, std::int16_t* dst, std::size_t n, std::size_t step, float k);
void from_s16(const std::int16_t* src, std::size_t step, float* dst, std::size_t n, float g);
void to_s32(const float* src, std::int32_t* dst, std::size_t n, std::size_t step, float k);
void from_s32(const std::int32_t* src, std::size_t step, float* dst, std::size_t n, float k);
void to_f32(const float* src, float* dst, std::size_t n, std::size_t step, float k);
void from_f32(const float* src, std::size_t step, float* dst, std::size_t n, float k);
void scale(const float* src, float* dst, std::size_t n, float k);
}  // namespace portable

namespace sse41 {
void to_s16(const float* src, std::int16_t* dst, std::size_t n, std::size_t step, float k);
void from_s16(const std::int16_t* src, std::size_t step, float* dst, std::size_t n, float g);
void to_s32(const float* src, std::int32_t* dst, std::size_t n, std::size_t step, float k);
void from_s32(const std::int32_t* src, std::size_t step, float* dst, std::size_t n, float k);
void to_f32(const float* src, float* dst, std::size_t n, std::size_t step, float k);
void from_f32(const float* src, std::size_t step, float* dst, std::size_t n, float k);
void scale(const float* src, float* dst, std::size_t n, float k);
}  // namespace sse41

namespace avx2 {
void to_s16(const float* src, std::int16_t* dst, std::size_t n, std::size_t step, float k);
void from_s16(const std::int16_t* src, std::size_t step, float* dst, std::size_t n, float g);
void to_s32(const float* src, std::int32_t* dst, std::size_t n, std::size_t step, float k);
void from_s32(const std::int32_t* src, std::size_t step, float* dst, std::size_t n, float k);
void to_f32(const float* src, float* dst, std::size_t n, std::size_t step, float k);
void from_f32(const float* src, std::size_t step, float* dst, std::size_t n, float k);
void scale(const float* src, float* dst, std::size_t n, float k);
}  // namespace avx2

// The clamp the vector units compute: NaN ends at hi.
inline float clamp_to(float v, float lo, float hi) {
    v = v < hi ? v : hi;
    return v > lo ? v : lo;
}

}  // namespace vyn::audio
