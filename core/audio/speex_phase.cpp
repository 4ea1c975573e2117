#include "core/audio/speex_phase.h"

#include <speex/speex_resampler.h>

namespace vyn::audio::speex_phase {

namespace {

// The leading fields of speexdsp 1.2's resampler state, up to the per-channel
// phase array.
struct state_head {
    spx_uint32_t in_rate;
    spx_uint32_t out_rate;
    spx_uint32_t num_rate;
    spx_uint32_t den_rate;
    int quality;
    spx_uint32_t nb_channels;
    spx_uint32_t filt_len;
    spx_uint32_t mem_alloc_size;
    spx_uint32_t buffer_size;
    int int_advance;
    int frac_advance;
    float cutoff;
    spx_uint32_t oversample;
    int initialised;
    int started;
    spx_int32_t* last_sample;
    spx_uint32_t* samp_frac_num;
    spx_uint32_t* magic_samples;
};

const state_head* head(const SpeexResamplerState_* s) { return reinterpret_cast<const state_head*>(s); }
state_head* head(SpeexResamplerState_* s) { return reinterpret_cast<state_head*>(s); }

// A state of unusual settings must show them at the expected places, and its
// phase array must follow the processing of real input.
bool layout_matches() {
    int err = 0;
    SpeexResamplerState* st = speex_resampler_init(3, 48000, 44100, 4, &err);
    if (st == nullptr) return false;
    auto* h = head(reinterpret_cast<SpeexResamplerState_*>(st));
    bool ok = h->in_rate == 48000 && h->out_rate == 44100 && h->num_rate == 160 && h->den_rate == 147 &&
              h->quality == 4 && h->nb_channels == 3 && h->samp_frac_num != nullptr &&
              h->last_sample != nullptr && h->magic_samples != nullptr;
    if (ok) {
        ok = h->samp_frac_num[0] == 0 && h->samp_frac_num[1] == 0 && h->samp_frac_num[2] == 0;
        float in[100] = {}, out[100];
        in[0] = 1.0f;
        spx_uint32_t consumed = 100, produced = 100;
        speex_resampler_process_float(st, 1, in, &consumed, out, &produced);
        // After n outputs the phase is n * (160 mod 147) mod 147, on channel 1 alone.
        ok = ok && h->samp_frac_num[1] == (produced * 13u) % 147u && h->samp_frac_num[0] == 0 &&
             h->samp_frac_num[2] == 0;
    }
    speex_resampler_destroy(st);
    return ok;
}

}  // namespace

bool available() {
    static const bool matches = layout_matches();
    return matches;
}

std::optional<std::uint32_t> get(const SpeexResamplerState_* state, unsigned channel) {
    if (state == nullptr || !available()) return std::nullopt;
    const state_head* h = head(state);
    if (channel >= h->nb_channels) return std::nullopt;
    return h->samp_frac_num[channel];
}

void set(SpeexResamplerState_* state, unsigned channel, std::uint32_t phase) {
    if (state == nullptr || !available()) return;
    state_head* h = head(state);
    if (channel >= h->nb_channels || h->den_rate == 0) return;
    h->samp_frac_num[channel] = phase < h->den_rate ? phase : h->den_rate - 1;
}

}  // namespace vyn::audio::speex_phase
