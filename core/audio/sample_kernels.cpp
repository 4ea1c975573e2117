/*
 * Provides the scalar sample loops and picks the kernel table for the processor. Tables start out
 * portable and are replaced whole by the SSE4.1 and then the AVX2 set where allowed, so the widest
 * one wins.
 */
#include "core/audio/sample_kernels.h"

#include "core/cpu/cpu_features.h"

namespace vyn::audio {

namespace portable {

void to_s16(const float* src, std::int16_t* dst, std::size_t n, std::size_t step, float k) {
    // Both limits are exact floats inside the 16-bit range, so the cast cannot overflow; NaN
    // becomes 32767.
    for (std::size_t i = 0; i < n; ++i)
        dst[i * step] = static_cast<std::int16_t>(clamp_to(k * src[i], -32768.0f, 32767.0f));
}

void from_s16(const std::int16_t* src, std::size_t step, float* dst, std::size_t n, float g) {
    // Multiplying before dividing must match the vector loops, or the rounding could differ in the
    // last bit.
    for (std::size_t i = 0; i < n; ++i) dst[i] = (static_cast<float>(src[i * step]) * g) / 32767.0f;
}

void to_s32(const float* src, std::int32_t* dst, std::size_t n, std::size_t step, float k) {
    for (std::size_t i = 0; i < n; ++i) {
        float v = clamp_to(k * src[i], -2147483648.0f, 2147483648.0f);
        // 2^31 is a float but not an int32, so the top is handled apart from the cast; INT32_MAX
        // itself has no exact float.
        dst[i * step] = v >= 2147483648.0f ? INT32_MAX : static_cast<std::int32_t>(v);
    }
}

void from_s32(const std::int32_t* src, std::size_t step, float* dst, std::size_t n, float k) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i * step]) * k;
}

void to_f32(const float* src, float* dst, std::size_t n, std::size_t step, float k) {
    for (std::size_t i = 0; i < n; ++i) dst[i * step] = src[i] * k;
}

void from_f32(const float* src, std::size_t step, float* dst, std::size_t n, float k) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = src[i * step] * k;
}

void scale(const float* src, float* dst, std::size_t n, float k) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = src[i] * k;
}

}  // namespace portable

sample_kernels make_sample_kernels(std::uint32_t mask) {
    sample_kernels t{portable::to_s16, portable::from_s16, portable::to_s32, portable::from_s32,
                     portable::to_f32, portable::from_f32, portable::scale};
#if defined(__x86_64__) || defined(__i386__)
    // The mask can only take features away, never enable one the processor lacks.
    std::uint32_t have = cpu::detect() & mask;
    if (have & cpu::sse41)
        t = {sse41::to_s16, sse41::from_s16, sse41::to_s32, sse41::from_s32,
             sse41::to_f32, sse41::from_f32, sse41::scale};
    if (have & cpu::avx2)
        t = {avx2::to_s16, avx2::from_s16, avx2::to_s32, avx2::from_s32,
             avx2::to_f32, avx2::from_f32, avx2::scale};
#else
    (void)mask;
#endif
    return t;
}

const sample_kernels& active_sample_kernels() {
    // A function-local static is initialised once, even when several threads arrive together.
    static const sample_kernels table = make_sample_kernels(cpu::features());
    return table;
}

}  // namespace vyn::audio
