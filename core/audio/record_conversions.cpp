/*
 * Converts whole audio frame records between planar float and interleaved 16-bit, 32-bit or float
 * samples. The public overloads forward to a few templates: to_common and from_common copy the
 * header, then convert_to and convert_from choose the sample loop and its multiplier from the
 * record type. The v3 overloads add a format check and so return bool. Except in to_planar_in,
 * which supplies its own buffer, the caller must set the destination's data pointer, and any
 * stride or reference level, before the call.
 */
#include "core/audio/record_conversions.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "core/audio/audio_convert.h"

namespace vyn::audio {

// Decibels to an amplitude ratio: 0 dB gives 1 and 20 dB gives 10.
float reference_gain(int reference_db) {
    return std::pow(10.0f, static_cast<float>(reference_db) / 20.0f);
}

namespace {

template <class R>
void zero(R& r) {
    std::memset(static_cast<void*>(&r), 0, sizeof r);
}

// Data pointers, strides and reference levels are left alone, because the destination's own values
// steer the conversion that follows.
template <class A, class B>
void copy_header(const A& src, B& dst) {
    dst.sample_rate = src.sample_rate;
    dst.channel_count = src.channel_count;
    dst.sample_count = src.sample_count;
    dst.timecode = src.timecode;
}

// Counts are tested while still signed, before they are cast to std::size_t.
template <class R>
bool nothing_to_convert(const R& r) {
    return r.channel_count < 1 || r.sample_count < 1;
}

// The cast lets one template serve records whose data pointer is float and the v3 record, whose
// pointer is to bytes.
template <class P>
const float* samples_of(const P& planar) {
    return reinterpret_cast<const float*>(planar.data);
}
template <class P>
float* samples_of(P& planar) {
    return reinterpret_cast<float*>(planar.data);
}

template <class I>
void convert_to(const float* src, audio_stride stride, I& dst) {
    std::size_t n = std::size_t(dst.sample_count);
    int c = dst.channel_count;
    if constexpr (std::is_same_v<I, VYNlib_audio_frame_interleaved_16s_t>) {
        // The reference level sets which float value reaches full scale. At 20 dB the multiplier
        // is 3276.7, so 1.0 becomes 3276 and 10.0 reaches 32767.
        planar_to_s16(src, stride, dst.data, n, c, 32767.0f / reference_gain(dst.reference_db));
    } else if constexpr (std::is_same_v<I, VYNlib_audio_frame_interleaved_32s_t>) {
        planar_to_s32(src, stride, dst.data, n, c, two_pow_31 / reference_gain(dst.reference_db));
    } else {
        // Float output has no reference level, so values pass through unscaled.
        planar_to_f32(src, stride, dst.data, n, c, 1.0f);
    }
}

template <class I>
void convert_from(const I& src, float* dst, audio_stride stride) {
    std::size_t n = std::size_t(src.sample_count);
    int c = src.channel_count;
    if constexpr (std::is_same_v<I, VYNlib_audio_frame_interleaved_16s_t>) {
        // Only the gain is passed, as the 16-bit loop divides by 32767 itself: 32767 at 20 dB
        // comes back as 10.0.
        s16_to_planar(src.data, dst, stride, n, c, reference_gain(src.reference_db));
    } else if constexpr (std::is_same_v<I, VYNlib_audio_frame_interleaved_32s_t>) {
        s32_to_planar(src.data, dst, stride, n, c, reference_gain(src.reference_db) * two_pow_minus_31);
    } else {
        f32_to_planar(src.data, dst, stride, n, c, 1.0f);
    }
}

template <class P, class I>
void to_common(const P& src, I& dst) {
    // A destination without a buffer has its whole record cleared instead of converted.
    if (dst.data == nullptr) {
        zero(dst);
        return;
    }
    copy_header(src, dst);
    // The header is already copied at this point, so an empty source still passes on its rate and
    // timecode. With a null source pointer the destination's samples stay as they were.
    if (nothing_to_convert(dst) || src.data == nullptr) return;
    convert_to(samples_of(src), src.channel_stride, dst);
}

template <class P>
constexpr bool has_metadata = !std::is_same_v<P, VYNlib_audio_frame_t>;

template <class I, class P>
void from_common(const I& src, P& dst) {
    if (dst.data == nullptr) {
        zero(dst);
        return;
    }
    copy_header(src, dst);
    // The first planar record type lacks these two fields, so the assignments must not be compiled
    // for it.
    if constexpr (has_metadata<P>) {
        // The old pointer is overwritten, not freed; a destination that owns metadata must release
        // it beforehand.
        dst.metadata = nullptr;
        dst.timestamp = 0;
    }
    if (nothing_to_convert(src) || src.data == nullptr) return;
    convert_from(src, samples_of(dst), dst.channel_stride);
}

template <class I>
bool to_v3(const VYNlib_audio_frame_v3_t& src, I& dst) {
    // This test precedes the format check, so a null buffer is cleared and reported as success
    // whatever the source format.
    if (dst.data == nullptr) {
        zero(dst);
        return true;
    }
    // On refusal the destination is left untouched, header included.
    if (src.fourcc != VYNlib_fourcc_FLTp) return false;
    to_common(src, dst);
    return true;
}

template <class I>
bool from_v3(const I& src, VYNlib_audio_frame_v3_t& dst) {
    if (dst.data == nullptr) {
        zero(dst);
        // Must follow zero(), which wipes the format code along with everything else.
        dst.fourcc = VYNlib_fourcc_FLTp;
        return true;
    }
    // The destination's format is an input here: the caller sets it to planar float before the
    // call.
    if (dst.fourcc != VYNlib_fourcc_FLTp) return false;
    from_common(src, dst);
    return true;
}

template <class I>
bool planar_in(const I& src, std::vector<float>& buffer, VYNlib_audio_frame_v2_t& dst) {
    // Negative counts would become huge once cast to size_t.
    if (src.channel_count < 0 || src.sample_count < 0) return false;
    const size_t values = size_t(src.channel_count) * size_t(src.sample_count);
    // Dividing back detects a wrapped product. With a 32-bit size_t, 65536 x 65536 wraps to 0, and
    // 0 / 65536 is not 65536. The first condition avoids dividing by zero.
    if (src.sample_count > 0 && values / size_t(src.sample_count) != size_t(src.channel_count)) return false;
    // Never empty: a null data pointer would make the conversion zero the
    // whole record, rate and timecode included, for a record with no samples.
    if (buffer.size() < values || buffer.empty()) buffer.resize(values > 0 ? values : 1);
    dst.sample_rate = src.sample_rate;
    dst.channel_count = src.channel_count;
    dst.sample_count = src.sample_count;
    dst.timecode = src.timecode;
    // dst borrows the caller's vector, so its samples last only until that vector is resized,
    // reused or destroyed. The vector grows when needed and is never shrunk here.
    dst.data = buffer.data();
    // Planes are packed without gaps: 480 samples give a stride of 1920 bytes.
    dst.channel_stride = 4 * src.sample_count;
    dst.metadata = nullptr;
    dst.timestamp = 0;
    from_common(src, dst);
    return true;
}

}  // namespace

// These return false only for negative counts or a sample total that does not fit size_t, and then
// d and b are unchanged.
bool to_planar_in(const VYNlib_audio_frame_interleaved_16s_t& s, std::vector<float>& b, VYNlib_audio_frame_v2_t& d) {
    return planar_in(s, b, d);
}
bool to_planar_in(const VYNlib_audio_frame_interleaved_32s_t& s, std::vector<float>& b, VYNlib_audio_frame_v2_t& d) {
    return planar_in(s, b, d);
}
bool to_planar_in(const VYNlib_audio_frame_interleaved_32f_t& s, std::vector<float>& b, VYNlib_audio_frame_v2_t& d) {
    return planar_in(s, b, d);
}

void to_interleaved(const VYNlib_audio_frame_t& s, VYNlib_audio_frame_interleaved_16s_t& d) { to_common(s, d); }
void to_interleaved(const VYNlib_audio_frame_v2_t& s, VYNlib_audio_frame_interleaved_16s_t& d) { to_common(s, d); }
// False means the v3 source is not planar float, the one v3 format converted here.
bool to_interleaved(const VYNlib_audio_frame_v3_t& s, VYNlib_audio_frame_interleaved_16s_t& d) { return to_v3(s, d); }
void to_interleaved(const VYNlib_audio_frame_v2_t& s, VYNlib_audio_frame_interleaved_32s_t& d) { to_common(s, d); }
bool to_interleaved(const VYNlib_audio_frame_v3_t& s, VYNlib_audio_frame_interleaved_32s_t& d) { return to_v3(s, d); }
void to_interleaved(const VYNlib_audio_frame_t& s, VYNlib_audio_frame_interleaved_32f_t& d) { to_common(s, d); }
void to_interleaved(const VYNlib_audio_frame_v2_t& s, VYNlib_audio_frame_interleaved_32f_t& d) { to_common(s, d); }
bool to_interleaved(const VYNlib_audio_frame_v3_t& s, VYNlib_audio_frame_interleaved_32f_t& d) { return to_v3(s, d); }

void from_interleaved(const VYNlib_audio_frame_interleaved_16s_t& s, VYNlib_audio_frame_t& d) { from_common(s, d); }
void from_interleaved(const VYNlib_audio_frame_interleaved_16s_t& s, VYNlib_audio_frame_v2_t& d) { from_common(s, d); }
bool from_interleaved(const VYNlib_audio_frame_interleaved_16s_t& s, VYNlib_audio_frame_v3_t& d) { return from_v3(s, d); }
void from_interleaved(const VYNlib_audio_frame_interleaved_32s_t& s, VYNlib_audio_frame_v2_t& d) { from_common(s, d); }
bool from_interleaved(const VYNlib_audio_frame_interleaved_32s_t& s, VYNlib_audio_frame_v3_t& d) { return from_v3(s, d); }
void from_interleaved(const VYNlib_audio_frame_interleaved_32f_t& s, VYNlib_audio_frame_t& d) { from_common(s, d); }
void from_interleaved(const VYNlib_audio_frame_interleaved_32f_t& s, VYNlib_audio_frame_v2_t& d) { from_common(s, d); }
bool from_interleaved(const VYNlib_audio_frame_interleaved_32f_t& s, VYNlib_audio_frame_v3_t& d) { return from_v3(s, d); }

}  // namespace vyn::audio
