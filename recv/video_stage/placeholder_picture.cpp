/*
 * A synthetic UYVY frame is run through the encoder on first use, and the bytes are then shared by
 * all callers for the life of the process. The format is built on request and takes its data size
 * from those same bytes.
 */
#include "recv/video_stage/placeholder_picture.h"

#include "codecs/framework/bitrate_estimate.h"
#include "codecs/framework/fourcc.h"
#include "codecs/tavicor/encoder/tqc_encoder.h"
#include "codecs/tavicor/encoder/tqc_picture.h"
#include "core/cpu/cpu_features.h"

#include <vector>

namespace vyn::reference::recv {
namespace {

constexpr int32_t placeholder_width = 1920;
constexpr int32_t placeholder_height = 1080;
constexpr int32_t placeholder_quality = 96;

// A flat dark grey frame, coded once per process.
std::vector<uint8_t> code_placeholder() {
    const uint32_t w = placeholder_width, h = placeholder_height;
    std::vector<uint8_t> uyvy(size_t(w) * 2 * h);
    for (size_t i = 0; i < uyvy.size(); i += 2) {
        // Each pair is a chroma byte, 128 for no colour, and then a luma byte.
        uyvy[i] = 128;
        uyvy[i + 1] = 40;
    }
    std::vector<uint8_t> out;
    tqc_encoder* e = tqc_encoder_create();
    // If the encoder cannot be created or set up, the result stays empty, and the format then
    // reports a data size of 0.
    if (e != nullptr && tqc_encoder_init(e, w, h, placeholder_quality, false, false, tqc_input_uyvy, 2,
                                         vyn::cpu::features(), nullptr)) {
        tqc_picture p{};
        p.width = w;
        p.height = h;
        p.plane[0] = uyvy.data();
        p.stride[0] = w * 2;
        out.resize(size_t(Processing::VYN::Codecs::max_compressed_size(w, h, false)));
        // The buffer is first given the largest possible size, then cut to the length the encoder
        // returned.
        out.resize(tqc_encode_progressive(e, &p, out.data(), out.size()));
    }
    tqc_encoder_free(e);
    return out;
}

}  // namespace

// Never destroyed: decode threads of receivers left open at exit still read it.
std::span<const uint8_t> placeholder_picture() {
    // The first call does the encoding, and threads calling meanwhile wait for it to finish.
    static const std::vector<uint8_t>& picture = *new std::vector<uint8_t>(code_placeholder());
    return picture;
}

Processing::VYN::Codecs::video_format placeholder_format() {
    namespace C = Processing::VYN::Codecs;
    C::video_format f;
    f.fourcc = C::fourcc::TQC2;
    f.width = placeholder_width;
    f.height = placeholder_height;
    f.frame_rate_n = 30000;
    f.frame_rate_d = 1001;
    f.aspect_ratio = 16.0f / 9.0f;
    f.frame_format = C::frame_progressive;
    f.stream_kind = 1;
    f.data_size = uint32_t(placeholder_picture().size());
    return f;
}

}  // namespace vyn::reference::recv
