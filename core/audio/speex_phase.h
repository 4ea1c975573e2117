#pragma once
// Per-channel fractional phase of a speexdsp resampler state. speexdsp keeps
// it private and offers no accessor, so this reads the state's leading fields
// in the layout of speexdsp 1.2. The layout is checked once against a state
// of known settings; where it does not match, phases are not reachable and
// the callers carry none over (their output stays valid, only not
// phase-continuous).
#include <cstdint>
#include <optional>

struct SpeexResamplerState_;

namespace vyn::audio::speex_phase {

// True when the running speexdsp has the layout this reads.
bool available();
// The fractional phase of one channel (0 <= phase < the ratio's output
// side), or nothing when unavailable or the channel does not exist.
std::optional<std::uint32_t> get(const SpeexResamplerState_* state, unsigned channel);
// Sets it; values at or past the ratio's output side are clamped below it.
// Does nothing when unavailable or the channel does not exist.
void set(SpeexResamplerState_* state, unsigned channel, std::uint32_t phase);

}  // namespace vyn::audio::speex_phase
