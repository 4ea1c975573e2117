// 16-channel 48 kHz planar float <-> 16-bit interleaved, per kernel path,
// and 48000 -> 44100 Hz stereo resampling.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/audio/audio_convert.h"
#include "core/audio/resampler.h"
#include "core/audio/sample_kernels.h"
#include "core/cpu/cpu_features.h"

using namespace vyn::audio;

namespace {

// Doubles as the step between neighbouring samples of one channel in the interleaved buffers.
constexpr int channels = 16;
constexpr std::size_t samples = 48000;  // one second

// Channel c fills the block from c * samples up to (c + 1) * samples, with a sine c + 1 times as
// fast as channel 0. The peak of 0.8 keeps scaled values inside 16 bits: 0.8 * 32767 is about
// 26214.
std::vector<float> planar_sine() {
    std::vector<float> v(channels * samples);
    for (int c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < samples; ++i)
            v[c * samples + i] = 0.8f * std::sin(0.01f * float(i) * float(c + 1));
    return v;
}

// The whole mask has to be present, not just one of its bits. Mask 0 passes on any machine, so the
// portable path is not skipped.
bool have(std::uint32_t mask) { return (vyn::cpu::detect() & mask) == mask; }

void BM_PlanarFloatToS16Interleaved(benchmark::State& state) {
    const auto mask = static_cast<std::uint32_t>(state.range(0));
    // Tested before the kernels are made, so a path the CPU lacks is reported as skipped and its
    // code is not run.
    if (!have(mask)) return state.SkipWithError("path not available");
    const sample_kernels k = make_sample_kernels(mask);
    auto in = planar_sine();
    std::vector<std::int16_t> out(channels * samples);
    for (auto _ : state) {
        // Sample i of channel c lands at out[i * 16 + c]; channel 2, sample 3 goes to index 50.
        // One pass over the 16 channels fills the whole buffer.
        for (int c = 0; c < channels; ++c) k.to_s16(&in[c * samples], out.data() + c, samples, channels, 32767.0f);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * channels * samples);
}

void BM_S16InterleavedToPlanarFloat(benchmark::State& state) {
    const auto mask = static_cast<std::uint32_t>(state.range(0));
    if (!have(mask)) return state.SkipWithError("path not available");
    const sample_kernels k = make_sample_kernels(mask);
    auto in = planar_sine();
    std::vector<std::int16_t> inter(channels * samples);
    // The interleaved input is made outside the timed loop. samples * 4 is the size of one
    // channel's plane in bytes, 192000.
    audio_float_to_s16(in.data(), samples * 4, inter.data(), samples, channels, 1.0f);
    std::vector<float> out(channels * samples);
    for (auto _ : state) {
        for (int c = 0; c < channels; ++c) k.from_s16(inter.data() + c, channels, &out[c * samples], samples, 1.0f);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * channels * samples);
}

// Arguments: 0 portable, 1 SSE4.1, 3 SSE4.1 + AVX2.
BENCHMARK(BM_PlanarFloatToS16Interleaved)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_S16InterleavedToPlanarFloat)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_Resample48000To44100Stereo(benchmark::State& state) {
    const bool silent = state.range(0) != 0;
    // The vector starts out zeroed, so the silent case needs no fill.
    std::vector<float> in(2 * samples);
    if (!silent)
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.5f * std::sin(0.05f * float(i / 2));
    resampler r(2, 48000.0f, 44100.0f);
    std::vector<float> out(2 * r.output_frames_for(samples));
    for (auto _ : state) {
        for (unsigned c = 0; c < 2; ++c) {
            // Both ranges are built afresh inside the loop, so a pass starts again at the first
            // frame whatever process does with them.
            resampler::input_range ir{in.data() + c, in.data() + c + in.size()};
            resampler::output_range orr{out.data() + c, out.data() + c + out.size()};
            r.process(c, ir, orr, 2, 2);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * samples);  // input sample frames
}
// One second of audio per iteration; argument 1 feeds silence.
BENCHMARK(BM_Resample48000To44100Stereo)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
