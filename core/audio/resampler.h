#pragma once
// Sample-rate conversion of planar or interleaved float audio, one channel at
// a time, over the speexdsp resampler (quality 5). Silent blocks skip the
// filter: they advance the phase like real input and produce exact zeros.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

struct SpeexResamplerState_;

namespace vyn::audio {

class resampler {
public:
    explicit resampler(unsigned channels = 0);
    resampler(unsigned channels, float input_rate, float output_rate);
    // Same channels, ratio, gain and per-channel phases; history cleared.
    resampler(const resampler& other);
    resampler(resampler&& other) noexcept;
    resampler& operator=(resampler&& other) noexcept { return assign(std::move(other)); }
    resampler& operator=(const resampler&) = delete;
    ~resampler();

    resampler& assign(resampler&& other) noexcept;
    // Rate ratio, gain and per-channel phases of the other (48000:48000 when
    // it has no state); this history is cleared. Needs a state.
    void copy_settings(const resampler& other);

    // Rounded to whole numbers.
    void set_rates(float input_rate, float output_rate);
    void set_gain(float g) noexcept { gain_ = g; }
    float gain() const noexcept { return gain_; }
    unsigned channels() const noexcept;
    // A new state with the same rates and cleared history; channels that
    // existed keep their phase, added ones start at channel 0's.
    void set_channels(unsigned m);
    // Clears every channel's history, phase and pending samples.
    void reset();
    // Clears this history when asked, then takes the other's per-channel
    // phases (channel 0's for channels the other lacks).
    void sync_phase(const resampler& other, bool clear);
    // The fractional phase of one channel, in steps of the ratio's output
    // side; nothing without a state or where speexdsp hides it.
    std::optional<std::uint32_t> phase(unsigned channel) const;

    // Samples to reserve for n input samples (a margin of 2 included), and
    // the input needed for n output samples.
    std::size_t output_frames_for(std::size_t n) const;
    std::size_t input_frames_for(std::size_t n) const;
    // Rate ratio reduced to lowest terms: input side, output side.
    void ratio(std::uint32_t& numerator, std::uint32_t& denominator) const;

    struct input_range {
        const float* first;
        const float* last;
    };
    struct output_range {
        float* first;
        float* last;
    };
    // Resamples channel k; samples lie every `stride` elements. Moves both
    // ranges past what was consumed and produced; true when the output range
    // is then full.
    bool process(unsigned channel, input_range& in, output_range& out, std::size_t in_stride,
                 std::size_t out_stride);

private:
    SpeexResamplerState_* state_ = nullptr;
    unsigned channels_ = 0;  // speexdsp does not report it
    float gain_ = 1.0f;
};

}  // namespace vyn::audio
