/*
 * Decodes Tavicor pictures into the caller's buffer in two steps. prepare checks the input,
 * reports the output format and remembers where the input lies; process then decodes it into a
 * destination of the same geometry and forgets it on success. The input is not copied, so its
 * bytes must stay alive and unchanged until process has used them. The decoder is built only when
 * decode first needs it and is kept from picture to picture, until the stream's format, its
 * framing or the destination code changes.
 */
#include "codecs/tavicor/ports/decompress_port.h"

#include "codecs/framework/fourcc.h"
#include "codecs/tavicor/output/rgb_band_output.h"

#include <limits>

namespace Processing::VYN::Codecs::details::video_codec_impl::tavicor {
namespace {

constexpr int32_t colour_space = 709;

bool is_rgb_destination(uint32_t code) {
    using namespace fourcc;
    return code == RGB_ || code == RGBA || code == RGBX || code == BGRA || code == BGRX;
}

// Bytes of one row of the destination's first plane.
int64_t row_bytes(uint32_t code, int32_t width) {
    using namespace fourcc;
    // This is the smallest pitch that decode accepts: at width 1920, "RGB " needs 5760 bytes and
    // BGRA 7680.
    if (code == RGB_) return int64_t(width) * 3;
    if (is_rgb_destination(code)) return int64_t(width) * 4;
    return pixel_pair_row_bytes(width);
}

bool sane_size(int32_t w, int32_t h) {
    return w > 0 && h > 0 && w <= vyn::tavicor::tqc_decoder_max_dimension &&
           h <= vyn::tavicor::tqc_decoder_max_dimension;
}

}  // namespace

// Only the FourCC and the sign of the size are judged here. A size of 0 leaves the port usable,
// although prepare refuses such a picture.
decompress_port::decompress_port(const video_format& in, const uint8_t*, int64_t size) {
    if (size >= 0 && tavicor_decodable_digit(tavicor_digit(in.fourcc))) unusable = 0;
}

decompress_port::~decompress_port() { destroy_decoder(); }

// The flag makes repeated calls harmless: the destructor and every rebuild in decode come through
// here, whether or not a decoder exists.
void decompress_port::destroy_decoder() {
    if (decoder_created_) vyn::tavicor::tqc_decoder_destroy(&decoder_);
    decoder_created_ = false;
}

bool decompress_port::prepare(video_format& out, const video_format& in, const uint8_t* data,
                              int64_t size) {
    const uint32_t digit = tavicor_digit(in.fourcc);
    // An empty picture is refused: process would deliver nothing into the destination.
    const bool sound = tavicor_decodable_digit(digit) && size > 0 && data != nullptr &&
                       sane_size(in.width, in.height);
    if (!sound) {
        // A refusal also drops the picture before it, so a following process call returns true
        // with an empty format instead of decoding old input.
        pending_ = nullptr;
        pending_size_ = 0;
        stored_ = video_format::empty();
        out = video_format::empty();
        return false;
    }
    alpha_ = (digit == 7 || digit == 9) ? 1 : 0;

    out = in;
    out.has_alpha = alpha_ != 0;
    // The depth comes from the bitstream, not from the FourCC, so the reported output may switch
    // between 8 and 16 bits from one picture to the next.
    const bool deep = data != nullptr && size > 0 &&
                      vyn::tavicor::tqc_is_high_bit_depth(data, size_t(size));
    if (deep) out.fourcc = alpha_ ? fourcc::PA16 : fourcc::P216;
    else out.fourcc = alpha_ ? fourcc::UYVA : fourcc::UYVY;

    auto frame_height = [](const video_format& f) {
        return is_single_field(f.frame_format) ? int64_t(f.height) * 2 : int64_t(f.height);
    };
    // Heights are compared in frame lines, where a 540-line field counts as 1080. Whether the
    // picture is a single field is compared as well, so going from fields to frames counts as a
    // change even when the frame height agrees.
    const bool same = stored_.width == in.width && stored_.fourcc == in.fourcc &&
                      frame_height(stored_) == frame_height(in) &&
                      is_single_field(stored_.frame_format) == is_single_field(in.frame_format);
    if (same) {
        // The two fields may alternate without costing a new decoder, but process compares the
        // exact frame format, so the stored one has to follow.
        stored_.frame_format = in.frame_format;
    } else {
        // No accepted destination code is 0, so this makes the next decode call replace the
        // decoder. The old one lives on until then.
        decoder_fourcc_ = 0;
        stored_ = in;
        // stored_ outlives this call, so it keeps no pointer to the caller's metadata.
        stored_.metadata = nullptr;
    }
    pending_ = data;
    pending_size_ = size;
    return true;
}

bool decompress_port::process(video_format& out, const video_format& destination, uint8_t* buffer,
                              int64_t pitch) {
    out = video_format::empty();
    // Having nothing to decode is a success with an empty out, as on a second process call after
    // one that succeeded.
    if (pending_ == nullptr) return true;
    if (destination.width != stored_.width || destination.height != stored_.height ||
        destination.frame_format != stored_.frame_format)
        return false;
    const bool ok = decode(destination, buffer, pitch);
    // After a failure the input stays pending, so the call can be repeated with a suitable
    // destination while those bytes are still alive.
    if (ok) {
        pending_ = nullptr;
        pending_size_ = 0;
    }
    return ok;
}

bool decompress_port::decode(const video_format& destination, uint8_t* buffer, int64_t pitch) {
    using namespace fourcc;
    const uint32_t code = destination.fourcc;
    const bool packed = code == UYVY || code == UYVA;
    const bool deep = code == P216 || code == PA16;
    // Anything else would decode into nothing the caller sees: refuse it.
    if (!packed && !deep && !is_rgb_destination(code)) return false;
    if (buffer == nullptr || pending_size_ <= 0) return false;
    const int32_t width = stored_.width;
    const int32_t height = stored_.height;
    // The lower bound also rejects zero and negative pitches, and the upper one, 536870911, makes
    // the later cast to int32_t lossless.
    if (pitch < row_bytes(code, width) || pitch > std::numeric_limits<int32_t>::max() / 4) return false;

    // A first byte above 99 marks the new framing. Reading it relies on the size check above.
    const uint32_t new_framing = pending_[0] > 99 ? 1 : 0;
    // decoder_fourcc_ holds the destination code the decoder was built for, not the code of the
    // stream.
    if (code != decoder_fourcc_ || new_framing != decoder_new_framing_ || !decoder_created_) {
        destroy_decoder();
        const uint32_t digit = tavicor_digit(stored_.fourcc);
        if (!tavicor_decodable_digit(digit)) return false;
        // An old-framing field gets a decoder of the whole frame's height: a 540-line field
        // creates one for 1080 lines, with the last argument false.
        const bool single_old_field = !new_framing && is_single_field(stored_.frame_format);
        const int32_t h = single_old_field ? height * 2 : height;
        decoder_ = vyn::tavicor::tqc_decoder{};
        if (!vyn::tavicor::tqc_decoder_create(&decoder_, digit, width, h, !single_old_field)) return false;
        // Set only after creation succeeded, so a failed attempt is neither destroyed nor reused
        // and the next call tries again.
        decoder_created_ = true;
        decoder_fourcc_ = code;
        decoder_new_framing_ = new_framing;
    }

    // The planes the decoder writes: the first plane, P216's CbCr plane, and
    // the alpha plane of either depth.
    const int32_t stride = int32_t(pitch);
    uint8_t* plane0 = buffer;
    uint8_t* plane1 = nullptr;
    uint8_t* plane2 = nullptr;
    int32_t stride0 = stride, stride1 = 0, stride2 = 0;
    uint32_t depth = 0;
    if (deep) {
        depth = 16;
        // The planes follow one another in the one buffer. With 1080 rows at a pitch of 3840, CbCr
        // starts at byte 4147200 and PA16's alpha at 8294400.
        plane1 = buffer + int64_t(height) * pitch;
        stride1 = stride;
        if (code == PA16) {
            plane2 = buffer + 2 * int64_t(height) * pitch;
            stride2 = stride;
        }
    } else if (packed) {
        if (code == UYVA) {
            plane2 = buffer + int64_t(height) * pitch;
            // Alpha takes one byte per pixel against UYVY's two, so a pitch of 3840 gives alpha
            // rows 1920 bytes apart.
            stride2 = stride / 2;
        }
    }

    // RGB layouts: each decoded band is converted into the caller's frame while it is in cache.
    vyn::tavicor::tqc_band_output output{};
    const bool rgb = is_rgb_destination(code);
    if (rgb) {
        using vyn::tavicor::rgb_layout;
        const rgb_layout layout = code == RGB_ ? rgb_layout::rgb24 : code == RGBA ? rgb_layout::rgba
                                : code == RGBX ? rgb_layout::rgbx : code == BGRA ? rgb_layout::bgra
                                                                                 : rgb_layout::bgrx;
        output = vyn::tavicor::rgb_band_output(layout, alpha_ != 0, colour_space, buffer, stride);
    }

    const size_t size = size_t(pending_size_);
    int result;
    // Old-framing pictures that are not a single field go through the picture calls instead. In
    // both branches the RGB path hands over output and leaves the plane pointers unused.
    if (new_framing || is_single_field(stored_.frame_format)) {
        // A single old-framing field starts right after its 4-byte header,
        // whichever field it is; the input is not patched to say so.
        result = rgb ? vyn::tavicor::tqc_decode_frame_to(&decoder_, pending_, size, output, 0)
                     : vyn::tavicor::tqc_decode_frame(&decoder_, pending_, size, plane0, stride0, plane1, stride1,
                                                      plane2, stride2, 0, depth);
    } else {
        result = rgb ? vyn::tavicor::tqc_decode_picture_to(&decoder_, pending_, size, output)
                     : vyn::tavicor::tqc_decode_picture(&decoder_, pending_, size, plane0, stride0, plane1, stride1,
                                                        plane2, stride2, depth);
    }
    // Any other result counts as delivered, and process then drops the pending input.
    if (result == vyn::tavicor::tqc_decode_refused) return false;
    return true;
}

}  // namespace Processing::VYN::Codecs::details::video_codec_impl::tavicor

namespace Processing::VYN::Codecs {

// A port comes back even when the FourCC cannot be decoded; the caller has to look at its unusable
// member.
std::shared_ptr<details::video_codec_impl::tavicor::decompress_port> make_decompress_port(
    const video_format& in, const uint8_t* data, int64_t size) {
    return std::make_shared<details::video_codec_impl::tavicor::decompress_port>(in, data, size);
}

}  // namespace Processing::VYN::Codecs
