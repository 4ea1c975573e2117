/*
 * Wraps each codec's constructor in a maker of one common signature and lists the makers in a
 * table indexed by slot. The factory walks that table from index 0, so the slot numbers set the
 * priority. A maker reports a refusal either by returning null or by clearing `usable`; none of
 * them uses the options.
 */
#include "codecs/framework/video_codec_factory.h"
#include "codecs/h264_encode/encode_h264.h"
#include "codecs/h26x_alpha/codec_h264_hevc_alpha.h"
#include "codecs/tavicor/ports/compress_port.h"
#include "codecs/tavicor/ports/decompress_port.h"
#include "codecs/ffmpeg/ffmpeg_video_decoder.h"
#include "codecs/h26x/decode_h264.h"

namespace Processing::VYN::Codecs {
namespace {

namespace tqc = details::video_codec_impl::tavicor;

video_codec_ptr tavicor_decompress(const video_format& in, const uint8_t* data, int64_t size,
                                   uint64_t, const name_value_list&, bool& usable) {
    auto port = make_decompress_port(in, data, size);
    // Read here by hand because the port comes from its own make function, not from
    // construct_candidate.
    usable = !port->unusable;
    return port;
}

video_codec_ptr tavicor_compress(const video_format& in, const uint8_t*, int64_t, uint64_t flags,
                                 const name_value_list&, bool& usable) {
    // Without this bit no encoder is built, and `usable` keeps the value the caller gave it. The
    // factory's retry drops the bit, so encoders can only be chosen in the first pass.
    if ((flags & codec_encoding_wanted) == 0) return nullptr;
    return construct_candidate<tqc::compress_port>(usable, in);
}

video_codec_ptr platform_decode_h264(const video_format& in, const uint8_t* data, int64_t size,
                                     uint64_t, const name_value_list&, bool& usable) {
    return construct_candidate<details::video_codec_impl::decode_h264>(usable, in, data, size);
}

video_codec_ptr ffmpeg_decoder(const video_format& in, const uint8_t* data, int64_t size,
                               uint64_t flags, const name_value_list&, bool& usable) {
    return construct_candidate<details::video_codec_impl::ffmpeg>(usable, in, data, size, flags);
}

video_codec_ptr encode_h264(const video_format& in, const uint8_t*, int64_t, uint64_t flags,
                            const name_value_list&, bool& usable) {
    // Same condition as for the Tavicor encoder, which has the earlier slot and so wins when both
    // accept a frame.
    if ((flags & codec_encoding_wanted) == 0) return nullptr;
    return construct_candidate<details::video_codec_impl::encode_h264>(usable, in);
}

video_codec_ptr h264_hevc_alpha(const video_format& in, const uint8_t*, int64_t, uint64_t flags,
                                const name_value_list&, bool& usable) {
    // Receives the flags but not the frame's bytes, so acceptance depends on the format and flags
    // alone.
    return construct_candidate<details::video_codec_impl::codec_h264_hevc_alpha>(usable, in, flags);
}

}  // namespace

// Factory order: Tavicor decoder, Tavicor encoder, platform H.264/HEVC
// decoder, platform H.264 encoder, FFmpeg, colour + alpha pair. A codec
// joins by filling its slot here.
const video_codec_candidates& default_video_codec_candidates() {
    // Built once on first use; the language makes this initialisation thread-safe.
    static const video_codec_candidates table = [] {
        // The braces set every slot to null, so a slot left unassigned is skipped by the factory.
        video_codec_candidates t{};
        t[int(video_codec_slot::tavicor_decompress)] = &tavicor_decompress;
        t[int(video_codec_slot::tavicor_compress)] = &tavicor_compress;
        t[int(video_codec_slot::decode_h264)] = &platform_decode_h264;
        t[int(video_codec_slot::encode_h264)] = &encode_h264;
        t[int(video_codec_slot::ffmpeg)] = &ffmpeg_decoder;
        t[int(video_codec_slot::h264_hevc_alpha)] = &h264_hevc_alpha;
        return t;
    }();
    return table;
}

}  // namespace Processing::VYN::Codecs
