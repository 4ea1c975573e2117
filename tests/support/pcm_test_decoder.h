/*
 * Turns interleaved 16-bit samples into planar float rows, one block per call. prepare() checks
 * the input and announces the first block's format; process() then writes the block announced
 * before it and announces the next, until an empty format marks the end. The input bytes are
 * borrowed, not copied, so they must outlive the last process() call.
 */
#pragma once
// A stand-in audio decoder for receiver tests: 16-bit interleaved "fowt"
// payloads to planar float, in blocks of at most `block` samples.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "recv/receiver/audio_stage.h"

namespace vyn::test {

namespace C = Processing::VYN::Codecs;

class pcm_decoder final : public C::codec_interface::audio {
public:
    explicit pcm_decoder(int block) : block_(block) {}
    bool prepare(C::audio_format& out, const C::audio_format& in, const std::uint8_t* data, std::int64_t size) override {
        if (in.fourcc != VYNlib_FOURCC('f', 'o', 'w', 't')) return false;
        if (size < std::int64_t(in.samples) * in.channels * 2) return false;
        in_ = in;
        data_ = data;
        done_ = 0;
        return next(out);
    }
    bool process(C::audio_format& out, const C::audio_format& d, std::uint8_t* buffer, std::int64_t stride) override {
        for (int c = 0; c < d.channels; ++c) {
            float* row = reinterpret_cast<float*>(buffer + c * stride);
            for (int i = 0; i < d.samples; ++i) {
                std::int16_t s;
                // With 2 channels, done_ 4, i 1 and c 1 this is sample 11, at byte 22. memcpy
                // keeps unaligned input legal.
                std::memcpy(&s, data_ + (std::size_t(done_ + i) * in_.channels + c) * 2, 2);
                row[i] = float(s) / 32768.0f;
            }
        }
        done_ += d.samples;
        return next(out);
    }

private:
    bool next(C::audio_format& out) {
        out = in_;
        out.fourcc = VYNlib_fourcc_FLTp;
        // 1000 samples in blocks of 480 give 480, 480, 40, then 0, which becomes the empty format.
        out.samples = std::min(block_, in_.samples - done_);
        if (out.samples <= 0) out = C::audio_format::empty();
        return true;
    }
    int block_;
    C::audio_format in_{};
    const std::uint8_t* data_ = nullptr;
    int done_ = 0;
};

inline vyn::reference::recv::audio_decoder_factory pcm_factory(int block) {
    return [block] { return vyn::reference::recv::audio_decoder_ptr(new pcm_decoder(block)); };
}


}  // namespace vyn::test
