#include "codecs/framework/video_codec_factory.h"

namespace Processing::VYN::Codecs {

// Factory order: Tavicor decoder, Tavicor encoder, platform H.264/HEVC
// decoder, platform H.264 encoder, FFmpeg, colour + alpha pair. A codec
// joins by filling its slot here.
const video_codec_candidates& default_video_codec_candidates() {
    static const video_codec_candidates table = [] {
        video_codec_candidates t{};
        return t;
    }();
    return table;
}

}  // namespace Processing::VYN::Codecs
