/*
 * Converts sample rates through a single speexdsp state that serves all channels, and holds beside
 * it the channel count and a gain applied after filtering. Zero channels means no state:
 * set_channels, reset, sync_phase and the moves accept that, while set_rates, copy_settings,
 * ratio, the two frame estimates and process hand the pointer on unchecked and need a state.
 * Copies and channel changes rebuild the state from its ratio and rates, then carry over each
 * channel's phase so that streams stay aligned.
 */
#include "core/audio/resampler.h"

#include <speex/speex_resampler.h>

#include <cmath>
#include <new>
#include <utility>

#include "core/audio/audio_convert.h"
#include "core/audio/speex_phase.h"

namespace vyn::audio {

namespace {

constexpr int quality = 5;

// The header only forward-declares the struct, which keeps speexdsp's own header out of it; these
// two casts cross between that name and the library's.
SpeexResamplerState* st_of(SpeexResamplerState_* s) { return reinterpret_cast<SpeexResamplerState*>(s); }
SpeexResamplerState_* wrap(SpeexResamplerState* s) { return reinterpret_cast<SpeexResamplerState_*>(s); }

SpeexResamplerState* make_state(unsigned channels, std::uint32_t num, std::uint32_t den,
                                std::uint32_t in_rate, std::uint32_t out_rate) {
    int err = 0;
    SpeexResamplerState* st = speex_resampler_init_frac(channels, num, den, in_rate, out_rate, quality, &err);
    // Every null result becomes bad_alloc, whatever the error code, so callers can use the
    // returned state without a check.
    if (st == nullptr) throw std::bad_alloc();
    return st;
}

// Rounded to a whole rate. NaN and rates below one half give 0, which the
// state refuses (it keeps its rates); rates past the 32-bit range saturate.
std::uint32_t whole(float rate) {
    // Negated so that NaN, which fails each comparison, also lands here.
    if (!(rate >= 0.5f)) return 0;
    if (rate >= 4294967296.0f) return UINT32_MAX;
    // 44099.6 gives 44100. The largest float below 2^32 is 4294967040, which absorbs the added
    // half, so the cast stays in range.
    return static_cast<std::uint32_t>(rate + 0.5f);
}

// Gives each channel of `to` the phase of the same channel of `from`, or
// channel 0's where `from` has fewer channels.
void copy_phases(const SpeexResamplerState_* from, SpeexResamplerState_* to, unsigned to_channels) {
    // A phase counts steps of the ratio's output side, so its value carries over only between
    // states of equal ratio. Where no phase can be read, the target keeps its own.
    if (from == nullptr || to == nullptr) return;
    for (unsigned k = 0; k < to_channels; ++k) {
        auto phase = speex_phase::get(from, k);
        if (!phase) phase = speex_phase::get(from, 0);
        if (phase) speex_phase::set(to, k, *phase);
    }
}

}  // namespace

resampler::resampler(unsigned channels) {
    if (channels != 0) {
        state_ = wrap(make_state(channels, 48000, 48000, 48000, 48000));
        channels_ = channels;
    }
}

resampler::resampler(unsigned channels, float input_rate, float output_rate) : resampler(channels) {
    set_rates(input_rate, output_rate);
}

// The history is not copied: a new state is built from the ratio and rates, and only the phases
// follow.
resampler::resampler(const resampler& other) : gain_(other.gain_) {
    if (other.state_ == nullptr || other.channels_ == 0) return;
    spx_uint32_t num, den, in_rate, out_rate;
    speex_resampler_get_ratio(st_of(other.state_), &num, &den);
    speex_resampler_get_rate(st_of(other.state_), &in_rate, &out_rate);
    state_ = wrap(make_state(other.channels_, num, den, in_rate, out_rate));
    channels_ = other.channels_;
    copy_phases(other.state_, state_, channels_);
}

resampler::resampler(resampler&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)),
      channels_(std::exchange(other.channels_, 0u)),
      gain_(other.gain_) {}

resampler& resampler::assign(resampler&& other) noexcept {
    if (this != &other) {
        // Frees the old state before taking the other's. The source is left with no state and zero
        // channels, so its destructor frees nothing.
        if (state_ != nullptr && state_ != other.state_) speex_resampler_destroy(st_of(state_));
        state_ = std::exchange(other.state_, nullptr);
        channels_ = std::exchange(other.channels_, 0u);
        gain_ = other.gain_;
    }
    return *this;
}

resampler::~resampler() {
    if (state_ != nullptr) speex_resampler_destroy(st_of(state_));
}

void resampler::copy_settings(const resampler& other) {
    spx_uint32_t num = 48000, den = 48000, in_rate = 48000, out_rate = 48000;
    if (other.state_ != nullptr) {
        speex_resampler_get_ratio(st_of(other.state_), &num, &den);
        speex_resampler_get_rate(st_of(other.state_), &in_rate, &out_rate);
    }
    // The order matters: the ratio gives the phases their unit, and the reset clears phases, so
    // they are copied last. The channel count stays this object's own.
    speex_resampler_set_rate_frac(st_of(state_), num, den, in_rate, out_rate);
    gain_ = other.gain_;
    speex_resampler_reset_mem(st_of(state_));
    copy_phases(other.state_, state_, channels_);
}

void resampler::set_rates(float input_rate, float output_rate) {
    // speexdsp reduces the pair to lowest terms: 44100 to 48000 becomes 147:160.
    speex_resampler_set_rate(st_of(state_), whole(input_rate), whole(output_rate));
}

unsigned resampler::channels() const noexcept { return state_ == nullptr ? 0 : channels_; }

void resampler::set_channels(unsigned m) {
    if (m == channels()) return;
    if (state_ == nullptr) {
        *this = resampler(m);
        return;
    }
    if (m == 0) {
        speex_resampler_destroy(st_of(state_));
        state_ = nullptr;
        channels_ = 0;
        return;
    }
    spx_uint32_t num, den, in_rate, out_rate;
    speex_resampler_get_ratio(st_of(state_), &num, &den);
    speex_resampler_get_rate(st_of(state_), &in_rate, &out_rate);
    // Built before the old state is destroyed: if this throws, the object is unchanged, and the
    // old phases are still there to copy.
    SpeexResamplerState* fresh = make_state(m, num, den, in_rate, out_rate);
    copy_phases(state_, wrap(fresh), m);
    speex_resampler_destroy(st_of(state_));
    state_ = wrap(fresh);
    channels_ = m;
}

void resampler::reset() {
    if (state_ != nullptr) speex_resampler_reset_mem(st_of(state_));
}

void resampler::sync_phase(const resampler& other, bool clear) {
    // The reset must come first, since it would wipe the phases copied below.
    if (clear && state_ != nullptr) speex_resampler_reset_mem(st_of(state_));
    copy_phases(other.state_, state_, channels());
}

std::optional<std::uint32_t> resampler::phase(unsigned channel) const {
    return speex_phase::get(state_, channel);
}

void resampler::ratio(std::uint32_t& numerator, std::uint32_t& denominator) const {
    spx_uint32_t n, d;
    speex_resampler_get_ratio(st_of(state_), &n, &d);
    numerator = n;
    denominator = d;
}

std::size_t resampler::output_frames_for(std::size_t n) const {
    std::uint32_t num, den;
    ratio(num, den);
    if (num == 0) return 2;
    // The product is taken in 64 bits and rounded to nearest before the margin. At 147:160, 441
    // input samples give (70560 + 73) / 147 = 480, plus 2 is 482.
    return (std::uint64_t(n) * den + num / 2) / num + 2;
}

std::size_t resampler::input_frames_for(std::size_t n) const {
    std::uint32_t num, den;
    ratio(num, den);
    if (den == 0) return 2;
    return (std::uint64_t(n) * num + den / 2) / den + 2;
}

bool resampler::process(unsigned channel, input_range& in, output_range& out, std::size_t in_stride,
                        std::size_t out_stride) {
    SpeexResamplerState* st = st_of(state_);
    // Strides must be nonzero. The division drops a partial stride: 1919 elements at stride 2
    // count as 959 samples.
    const std::size_t in_count = std::size_t(in.last - in.first) / in_stride;
    const std::size_t out_capacity = std::size_t(out.last - out.first) / out_stride;
    // The strides are stored in the state shared by all channels, so they are set again on each
    // call.
    speex_resampler_set_input_stride(st, static_cast<spx_uint32_t>(in_stride));
    speex_resampler_set_output_stride(st, static_cast<spx_uint32_t>(out_stride));

    auto all_zero = [&] {
        if (in_count == 0) return true;
        const float* p = in.first;
        // Looking at the first, middle and last samples rejects most sound without a full scan.
        // NaN counts as sound, an empty range as silence.
        if (p[0] != 0.0f || p[(in_count / 2) * in_stride] != 0.0f || p[(in_count - 1) * in_stride] != 0.0f)
            return false;
        for (std::size_t i = 0; i < in_count; ++i)
            if (p[i * in_stride] != 0.0f) return false;
        return true;
    };

    // In and out values: capacities going in, the samples really consumed and produced coming
    // back.
    spx_uint32_t consumed = static_cast<spx_uint32_t>(in_count);
    spx_uint32_t produced = static_cast<spx_uint32_t>(out_capacity);
    if (all_zero()) {
        // Zeros go through the state so that its phase moves on exactly as
        // for real input; the output is then exact silence.
        speex_resampler_process_float(st, channel, nullptr, &consumed, out.first, &produced);
        for (spx_uint32_t i = 0; i < produced; ++i) out.first[i * out_stride] = 0.0f;
    } else {
        speex_resampler_process_float(st, channel, in.first, &consumed, out.first, &produced);
        // A gain within 0.00001 of 1 is skipped, leaving the filter's output untouched.
        if (std::fabs(gain_ - 1.0f) > 0.00001f) {
            if (out_stride == 1) {
                audio_convert_with_gain(out.first, 0, out.first, 0, produced, 1, gain_);
            } else {
                for (spx_uint32_t i = 0; i < produced; ++i) out.first[i * out_stride] *= gain_;
            }
        }
    }
    in.first += std::size_t(consumed) * in_stride;
    out.first += std::size_t(produced) * out_stride;
    // A rest shorter than one stride is full too, as no further sample fits. False means that room
    // is left and more input is needed to fill it.
    return out.first >= out.last || std::size_t(out.last - out.first) < out_stride;
}

}  // namespace vyn::audio
