/*
 * Decodes a whole packet in prepare into an interleaved buffer, which process then splits into
 * channel rows. The decoder's state carries over from packet to packet, so packets must reach
 * prepare in stream order. The constructor fixes sample rate and channel count, and both calls
 * refuse a format that differs from them.
 */
#include "codecs/audio/opus_decoder.h"

#include "core/audio/audio_convert.h"

#include <opus/opus_multistream.h>

#include <limits>

namespace Processing::VYN::Codecs::details::audio_codec_impl {

opus::opus(const audio_format& in) {
    if (in.fourcc != fourcc::Opus || in.channels < 1 || in.channels > max_channels) return;
    unsigned char mapping[max_channels];
    // The largest index is 254, which matters because libopus reads 255 as a silent channel.
    for (int32_t c = 0; c < in.channels; ++c) mapping[c] = static_cast<unsigned char>(c);
    int error = OPUS_OK;
    // 3 channels give 2 streams, 1 of them coupled: channels 0 and 1 are the pair, channel 2 the
    // mono stream.
    decoder_ = opus_multistream_decoder_create(in.sample_rate, in.channels, (in.channels + 1) / 2,
                                               in.channels / 2, mapping, &error);
    if (decoder_ == nullptr || error != OPUS_OK) {
        if (decoder_) opus_multistream_decoder_destroy(decoder_);
        decoder_ = nullptr;
        return;
    }
    sample_rate_ = in.sample_rate;
    channels_ = in.channels;
    // Room for the longest packet up front, so the resize in prepare does not allocate.
    pending_.reserve(size_t(channels_) * max_packet_samples);
    unusable = 0;
}

opus::~opus() {
    if (decoder_) opus_multistream_decoder_destroy(decoder_);
}

bool opus::prepare(audio_format& out, const audio_format& in, const uint8_t* data, int64_t size) {
    out = audio_format::empty();
    pending_.clear();  // a block nobody collected is stale now
    if (decoder_ == nullptr || in.fourcc != fourcc::Opus || in.sample_rate != sample_rate_ ||
        in.channels != channels_)
        return false;
    if (data == nullptr || size <= 0 || size > std::numeric_limits<opus_int32>::max()) return false;
    pending_.resize(size_t(channels_) * max_packet_samples);
    // Returns samples per channel, or a negative error code; the final 0 leaves forward error
    // correction off.
    const int samples = opus_multistream_decode_float(decoder_, data, opus_int32(size),
                                                      pending_.data(), max_packet_samples, 0);
    if (samples < 1) {
        pending_.clear();
        return false;
    }
    // Cut to what was decoded, since process checks the destination against this size. 960 stereo
    // samples leave 1920 floats, a data_size of 7680.
    pending_.resize(size_t(channels_) * size_t(samples));
    out.size = sizeof(audio_format);
    out.data_size = uint32_t(pending_.size() * sizeof(float));
    out.fourcc = fourcc::FLTp;
    out.samples = samples;
    out.channels = channels_;
    out.sample_rate = sample_rate_;
    out.timecode = in.timecode;
    out.timestamp = in.timestamp;
    out.metadata = in.metadata;
    return true;
}

bool opus::process(audio_format& out, const audio_format& destination, uint8_t* buffer,
                   int64_t channel_stride) {
    out = audio_format::empty();
    // A refused call leaves the block pending, to be collected by another call before the next
    // prepare.
    if (destination.fourcc != fourcc::FLTp || destination.channels != channels_ ||
        destination.sample_rate != sample_rate_ || destination.samples < 0 ||
        int64_t(destination.samples) * destination.channels != int64_t(pending_.size()))
        return false;
    audio_float_scale(pending_.data(), reinterpret_cast<float*>(buffer), channel_stride,
                      size_t(destination.samples), channels_, 1.0f);
    pending_.clear();
    return true;
}

}  // namespace Processing::VYN::Codecs::details::audio_codec_impl
