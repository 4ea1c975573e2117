/*
 * Turns interleaved 16-bit samples into planar floats, with one scale per channel. prepare checks
 * the frame's length against its own scale table and keeps only a pointer to the bytes, so the
 * caller must leave them in place until process has read them. process does the whole conversion
 * and then forgets the frame, so a prepared frame is delivered once.
 */
#include "codecs/audio/fowt_decoder.h"

#include <cstring>

namespace Processing::VYN::Codecs::details::audio_codec_impl {
namespace {

float scale_at(const uint8_t* data, int32_t channel) {
    float s;
    std::memcpy(&s, data + 4 * int64_t(channel), sizeof s);
    return s;
}

// Over the whole table first, a loop the compiler turns into vector compares.
int32_t silent_channels(const uint8_t* data, int32_t channels) {
    int32_t silent = 0;
    // -0.0 compares equal and counts as silent too. process must apply this same test, or its
    // value offsets shift.
    for (int32_t c = 0; c < channels; ++c) silent += scale_at(data, c) == 0.0f;
    return silent;
}

}  // namespace

vyn_audio::vyn_audio(const audio_format& in) {
    if (in.fourcc == fourcc::fowt) unusable = 0;
}

int64_t vyn_audio::layout_size(const uint8_t* data, int64_t size, int32_t channels,
                               int32_t samples) {
    if (channels <= 0 || samples < 0 || data == nullptr) return -1;
    const int64_t table = 4 * int64_t(channels);
    if (size < table) return -1;
    const int64_t sounding = channels - silent_channels(data, channels);
    // With 2 channels, one of them silent, and 100 samples: 8 + 2 * 100 * 1 = 208 bytes.
    return table + 2 * int64_t(samples) * sounding;
}

bool vyn_audio::prepare(audio_format& out, const audio_format& in, const uint8_t* data,
                        int64_t size) {
    const int64_t need = layout_size(data, size, in.channels, in.samples);
    if (need < 0 || size < need) {
        out = audio_format::empty();
        return false;
    }
    data_ = data;
    size_ = size;
    in_ = in;
    out = in;
    out.fourcc = fourcc::FLTp;
    return true;
}

bool vyn_audio::process(audio_format& out, const audio_format& destination, uint8_t* buffer,
                        int64_t channel_stride) {
    out = audio_format::empty();
    // Nothing prepared or already delivered: success with an empty format, buffer untouched.
    if (data_ == nullptr || size_ == 0) return true;
    // A mismatch keeps the frame, so a later call with a fitting destination can still collect it.
    if (destination.samples != in_.samples || destination.channels != in_.channels ||
        destination.fourcc != fourcc::FLTp)
        return false;
    const int32_t channels = in_.channels;
    const int64_t samples = in_.samples;
    const int32_t sounding = channels - silent_channels(data_, channels);
    const uint8_t* values = data_ + 4 * int64_t(channels);
    int32_t k = 0;
    for (int32_t c = 0; c < channels; ++c) {
        float* row = reinterpret_cast<float*>(buffer + int64_t(c) * channel_stride);
        const float scale = scale_at(data_, c);
        if (scale == 0.0f) {
            std::memset(row, 0, size_t(samples) * sizeof(float));
            continue;
        }
        const float g = scale / 32767.0f;
        // k counts sounding channels only. With 3 channels and channel 1 silent, channel 2 has k =
        // 1: it starts at byte 12 + 2 = 14 and advances 4 bytes per sample.
        const uint8_t* p = values + 2 * int64_t(k);
        const int64_t step = 2 * int64_t(sounding);
        for (int64_t i = 0; i < samples; ++i, p += step) {
            int16_t v;
            std::memcpy(&v, p, sizeof v);
            row[i] = g * float(v);
        }
        ++k;
    }
    data_ = nullptr;
    size_ = 0;
    in_ = audio_format::empty();
    return true;
}

}  // namespace Processing::VYN::Codecs::details::audio_codec_impl
