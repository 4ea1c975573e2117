/*
 * Compresses uncompressed pictures into Tavicor frames held in an internal buffer until they are
 * collected. The constructor accepts or refuses the stream from its FourCC and metadata. prepare
 * then checks a picture, updates the settings, picks the output FourCC, has configure keep or
 * rebuild the engine, converts layouts the engine can't read and encodes into output_. process
 * copies that result out once, if the destination describes the same picture. The two calls are
 * tied by encoded_size_, which is zero when nothing is waiting.
 */
#include "codecs/tavicor/ports/compress_port.h"

#include "codecs/framework/bitrate_estimate.h"
#include "codecs/framework/fourcc.h"
#include "codecs/tavicor/encoder/tqc_encoder.h"
#include "codecs/tavicor/encoder/tqc_picture.h"
#include "convert/repack_kernels.h"
#include "convert/rgb_uyvy_kernels.h"
#include "core/cpu/cpu_features.h"

#include <algorithm>
#include <cstring>

namespace Processing::VYN::Codecs::details::video_codec_impl::tavicor {
namespace {

// prepare applies this limit before it computes sizes; a row of 4-byte pixels is then at most
// 65536 bytes before padding.
constexpr int32_t max_dimension = 16384;
constexpr int32_t automatic_start_quality = 96;
// Engine A codes qualities 51 to 99; a requested 50 is coded as 51.
constexpr int32_t lowest_engine_quality = 51;

// Inputs the engine reads as they are.
bool engine_layout(uint32_t code) {
    using namespace fourcc;
    return code == UYVY || code == UYVA || code == P216 || code == PA16;
}

// Inputs converted to UYVY, with an alpha plane when they carry one.
bool converted_layout(uint32_t code) {
    using namespace fourcc;
    return code == BGRA || code == BGRX || code == AYUV || code == BGR_ || code == YUY2 || code == NV12 ||
           code == YV12;
}
// Picks the converted layouts whose alpha is kept. For the other converted ones alpha_stride_ is 0
// and the alpha plane stays empty.
bool converted_with_alpha(uint32_t code) { return code == fourcc::BGRA || code == fourcc::AYUV; }

// The bytes of one input row (of the first plane), which the stride must cover.
int64_t input_row_bytes(uint32_t code, int64_t width) {
    using namespace fourcc;
    if (code == BGRA || code == BGRX || code == AYUV) return 4 * width;
    if (code == BGR_) return 3 * width;
    if (code == YUY2) return 2 * width;
    if (code == NV12 || code == YV12) return width;
    return pixel_pair_row_bytes(width);  // the engine reads whole pixel pairs
}

// The bytes of the whole input at `stride`: the planes that follow the
// first take their rows at the stride (or half of it) the engine and the
// conversions read them at.
int64_t input_bytes(uint32_t code, int64_t stride, int64_t height) {
    using namespace fourcc;
    const int64_t plane = stride * height;
    if (code == UYVA) return plane + stride / 2 * height;
    if (code == P216) return 2 * plane;
    if (code == PA16) return 3 * plane;
    // NV12 of 1920x1080 at stride 1920 needs 2073600 + 1920 * 540 = 3110400 bytes. An odd height
    // rounds its chroma rows down, and convert_input places the second YV12 chroma plane by the
    // same rounding.
    if (code == NV12) return plane + stride * (height / 2);
    if (code == YV12) return plane + 2 * (stride / 2) * (height / 2);
    return plane;
}

}  // namespace

bool compress_port::accepts_input(uint32_t code) { return engine_layout(code) || converted_layout(code); }

// Leaves unusable at 1 unless the layout is accepted and the metadata parses and names a FourCC.
// No engine is made yet; that waits for the first prepare, when the picture's stride and data are
// known to fit.
compress_port::compress_port(const video_format& in) {
    if (!accepts_input(in.fourcc)) return;
    const auto s = parse_compress_settings(in.metadata);
    if (!s || !s->names_fourcc()) return;
    settings_ = *s;
    unusable = 0;
}

// The engine goes here, before the members are destroyed, so the workers it was given outlive it.
compress_port::~compress_port() { free_engine(); }

void compress_port::free_engine() {
    if (engine_ != nullptr) tqc_encoder_free(engine_);
    engine_ = nullptr;
}

// Makes engine_ fit the picture, keeping the running one while its key holds. An interleaved frame
// of 1080 rows and a lone field of 540 both give an engine height of 540 and a frame height of
// 1080, so they can share an engine.
bool compress_port::configure(const video_format& in, uint32_t tavicor_fourcc, int64_t frame_height) {
    const uint32_t interlaced = in.frame_format != frame_progressive ? 1 : 0;
    // The engine codes one field's rows when a buffer holds two fields.
    const bool two_fields = in.frame_format == frame_interleaved ||
                            (in.frame_format == frame_progressive && settings_.version == 1);
    const uint32_t height = two_fields ? uint32_t(in.height / 2) : uint32_t(in.height);
    // The settings version has no term of its own: for a progressive picture it shows in the
    // height, which version 1 halves.
    if (engine_ != nullptr && width_ == uint32_t(in.width) && frame_height_ == uint32_t(frame_height) &&
        engine_height_ == height && interlaced_ == interlaced && input_fourcc_ == in.fourcc &&
        tavicor_fourcc_ == tavicor_fourcc && quality_ == settings_.quality)
        return true;
    // The old engine goes first. If a later step fails, engine_ is null, the test above can't
    // match and the next picture tries again.
    free_engine();

    async_worker* workers[4] = {};
    bool have_workers = std::all_of(workers_.begin(), workers_.end(), [](auto& w) { return w != nullptr; });
    if (!have_workers && tqc_encoder_wants_workers(uint32_t(in.width), uint32_t(frame_height))) {
        // Fills the empty slots, so a worker that could not be made is tried again at a later
        // rebuild. The engine gets four workers or none. Once made they stay, and a later engine
        // gets them even if its size would not ask for them.
        for (auto& w : workers_)
            if (!w) w.reset(async_worker::create(false, "tqcc"));
        have_workers = std::all_of(workers_.begin(), workers_.end(), [](auto& w) { return w != nullptr; });
    }
    if (have_workers)
        for (size_t i = 0; i < 4; ++i) workers[i] = workers_[i].get();

    uint32_t input_code = tqc_input_uyvy;
    if (in.fourcc == fourcc::P216 || in.fourcc == fourcc::PA16) input_code = tqc_input_p216;
    else if (in.has_alpha) input_code = tqc_input_uyva;

    int32_t quality = settings_.quality < 0 ? automatic_start_quality : settings_.quality;
    // Applies after the automatic choice: -1 becomes 96 and stays so, while 50 becomes 51.
    quality = std::max(quality, lowest_engine_quality);
    // The low 32 bits carry the processor features and the high 32 the worker count.
    const uint64_t flags = uint64_t(vyn::cpu::features()) | (uint64_t(have_workers ? 4 : 0) << 32);

    engine_ = tqc_encoder_create();
    if (engine_ == nullptr) return false;
    if (!tqc_encoder_init(engine_, uint32_t(in.width), height, quality, false, false, input_code,
                          tavicor_digit(tavicor_fourcc), flags, have_workers ? workers : nullptr)) {
        free_engine();
        return false;
    }
    if (converted_layout(in.fourcc)) {
        uyvy_stride_ = int32_t(pixel_pair_row_bytes(in.width));
        // Sized by the input's rows, not the engine's height, because a buffer with two fields is
        // converted whole. For layouts the engine reads itself, both planes are emptied.
        uyvy_scratch_.assign(size_t(uyvy_stride_) * size_t(in.height), 0);
        alpha_stride_ = converted_with_alpha(in.fourcc) ? in.width : 0;
        alpha_scratch_.assign(size_t(alpha_stride_) * size_t(in.height), 0);
    } else {
        uyvy_scratch_ = {};
        alpha_scratch_ = {};
    }
    width_ = uint32_t(in.width);
    frame_height_ = uint32_t(frame_height);
    engine_height_ = height;
    interlaced_ = interlaced;
    input_fourcc_ = in.fourcc;
    tavicor_fourcc_ = tavicor_fourcc;
    // Keeps the setting as given, not the value coded. If 96 were stored for an automatic -1, the
    // key would never match and each picture would rebuild the engine.
    quality_ = settings_.quality;
    return true;
}

bool compress_port::prepare(video_format& out, const video_format& in, const uint8_t* data,
                            int64_t stride) {
    out = video_format::empty();
    // Cleared before the checks, so after a failed prepare process has no earlier picture to hand
    // out.
    encoded_size_ = 0;
    if (!accepts_input(in.fourcc) || data == nullptr) return false;
    if (in.width <= 0 || in.height <= 0 || in.width > max_dimension || in.height > max_dimension)
        return false;
    // The upper bound allows the later casts of the stride to 32 bits.
    if (stride < input_row_bytes(in.fourcc, in.width) || stride > int64_t(INT32_MAX)) return false;
    // The rows must lie within the data the caller says it gave.
    if (int64_t(in.data_size) < input_bytes(in.fourcc, stride, in.height)) return false;
    // A 4:2:0 input of one row has no chroma row.
    if ((in.fourcc == fourcc::NV12 || in.fourcc == fourcc::YV12) && in.height < 2) return false;

    // A later text that parses replaces the settings; one that names no
    // FourCC keeps the FourCC in force.
    if (const auto s = parse_compress_settings(in.metadata)) {
        // The whole settings object is replaced, so the FourCC and its automatic flag are carried
        // over together; one without the other could change the choice made below.
        const compress_settings previous = settings_;
        settings_ = *s;
        if (!s->names_fourcc()) {
            settings_.fourcc = previous.fourcc;
            settings_.automatic_fourcc = previous.automatic_fourcc;
        }
    }

    const int64_t frame_height = is_single_field(in.frame_format) ? int64_t(in.height) * 2 : in.height;
    uint32_t tavicor_fourcc = settings_.fourcc;
    // Alpha decides first, then size: 1920x1080 gives TQC2 and 3840x2160 gives TQC0. Either limit
    // is enough, and a field counts at its frame's height, so a field of 1080 rows also gives
    // TQC0.
    if (settings_.automatic_fourcc) {
        if (in.has_alpha)
            tavicor_fourcc = fourcc::TQC7;
        else
            tavicor_fourcc = (in.width < 3840 && frame_height < 2160) ? fourcc::TQC2 : fourcc::TQC0;
    }
    // Engine A has no kernels for TQC3.
    if (tavicor_fourcc != fourcc::TQC0 && tavicor_fourcc != fourcc::TQC2 && tavicor_fourcc != fourcc::TQC7)
        return false;
    // Has to come before the encode switch, which has no default and would leave n at 0.
    if (in.frame_format < 0 || in.frame_format > 3) return false;

    if (!configure(in, tavicor_fourcc, frame_height)) return false;

    // Automatic quality steers by size. At 25 frames a second, an estimate of 100000000 bits gives
    // 100000000 / (8 * 25) = 500000 bytes a frame, or 250000 for a first field. The second field
    // sets no target of its own. A rate that rounds to 0 passes 0, which also avoids the division.
    if (settings_.quality < 0 && in.frame_format != frame_second_field) {
        const int64_t f = rounded_frames_per_second(in.frame_rate_n, in.frame_rate_d);
        int64_t b = estimate_bitrate(in.width, frame_height, f, tavicor_fourcc);
        if (in.frame_format == frame_first_field) b /= 2;
        tqc_encoder_set_target_size(engine_, f > 0 ? int32_t(b / (8 * f)) : 0);
    }

    tqc_picture picture{};
    picture.width = uint32_t(in.width);
    picture.height = uint32_t(in.height);
    const uint32_t s = uint32_t(stride);
    picture.plane[0] = data;
    picture.stride[0] = s;
    const int64_t plane = int64_t(in.height) * stride;
    if (converted_layout(in.fourcc)) {
        // Must run before the plane pointers are taken, because it can resize the scratch vectors
        // and move their storage.
        convert_input(in, data, int32_t(stride));
        picture.plane[0] = uyvy_scratch_.data();
        picture.stride[0] = uint32_t(uyvy_stride_);
        if (converted_with_alpha(in.fourcc)) {
            picture.plane[1] = alpha_scratch_.data();
            picture.stride[1] = uint32_t(alpha_stride_);
        }
    } else if (in.fourcc == fourcc::UYVA) {
        // The alpha rows follow the UYVY rows at half the stride, the placing that input_bytes
        // measured.
        picture.plane[1] = data + plane;
        picture.stride[1] = s / 2;
    } else if (in.fourcc == fourcc::P216 || in.fourcc == fourcc::PA16) {
        picture.plane[1] = data + plane;
        picture.stride[1] = s;
        if (in.fourcc == fourcc::PA16) {
            picture.plane[2] = data + 2 * plane;
            picture.stride[2] = s;
        }
    }

    const bool alpha_out = tavicor_fourcc == fourcc::TQC7;
    const int64_t capacity = max_compressed_size(in.width, in.height, alpha_out);
    // The buffer grows and is never shrunk, so pictures of one size reuse it. The engine is told
    // its full size, which can exceed this picture's capacity.
    if (int64_t(output_.size()) < capacity) output_.resize(size_t(capacity));

    uint32_t n = 0;
    switch (in.frame_format) {
    case frame_progressive:
        // Version 1 codes a progressive picture as two fields, which is why configure halves the
        // engine height for it.
        n = settings_.version == 1 ? tqc_encode_two_fields(engine_, &picture, output_.data(), output_.size())
                                   : tqc_encode_progressive(engine_, &picture, output_.data(), output_.size());
        break;
    case frame_first_field:
        n = tqc_encode_field(engine_, &picture, output_.data(), output_.size(), false);
        break;
    case frame_second_field:
        n = tqc_encode_field(engine_, &picture, output_.data(), output_.size(), true);
        break;
    case frame_interleaved:
        n = tqc_encode_two_fields(engine_, &picture, output_.data(), output_.size());
        break;
    }
    // A count of 0 is failure; encoded_size_ is still 0, so process will refuse.
    if (n == 0) return false;
    encoded_size_ = n;

    // Size, frame format and rate pass through from the input. The metadata pointer is dropped, so
    // out does not refer to the caller's text.
    out = in;
    out.fourcc = tavicor_fourcc;
    out.data_size = n;
    out.has_alpha = alpha_out;
    out.metadata = nullptr;
    return true;
}

// Relies on configure for the strides and writes the whole picture into the scratch planes, both
// fields included when the buffer holds two.
void compress_port::convert_input(const video_format& in, const uint8_t* data, int32_t stride) {
    namespace cv = vyn::convert;
    const int32_t w = in.width, h = in.height;
    // A key can hold for pictures of two heights (a field, or both fields in one
    // buffer): the planes grow to the taller one once.
    if (uyvy_scratch_.size() < size_t(uyvy_stride_) * size_t(h)) uyvy_scratch_.resize(size_t(uyvy_stride_) * size_t(h));
    if (alpha_scratch_.size() < size_t(alpha_stride_) * size_t(h)) alpha_scratch_.resize(size_t(alpha_stride_) * size_t(h));
    uint8_t* uyvy = uyvy_scratch_.data();
    const int32_t us = uyvy_stride_;
    // The chroma planes of the one-buffer 4:2:0 layouts follow the Y rows.
    const uint8_t* chroma = data + int64_t(h) * stride;
    switch (in.fourcc) {
    case fourcc::BGRA:
        cv::bgra_to_uyva(data, stride, uyvy, us, alpha_scratch_.data(), alpha_stride_, w, h, nullptr);
        break;
    case fourcc::AYUV:
        cv::ayuv_to_uyva(data, stride, uyvy, us, alpha_scratch_.data(), alpha_stride_, w, h, nullptr);
        break;
    case fourcc::BGRX:
        cv::bgrx_to_uyvy(data, stride, uyvy, us, w, h);
        break;
    case fourcc::BGR_:  // 24-bit B, G, R
        cv::bgr24_to_uyvy_709(data, stride, uyvy, us, w, h);
        break;
    case fourcc::YUY2:
        cv::yuy2_to_uyvy(data, stride, uyvy, us, w, h);
        break;
    case fourcc::NV12:
        cv::nv12_to_uyvy(data, stride, chroma, stride, uyvy, us, w, h);
        break;
    case fourcc::YV12:  // V plane first, then U, each at half the stride
        // The U plane is passed before V, so the later plane comes first here. For 1920x1080 at
        // stride 1920, V starts at byte 2073600 and U at 2073600 + 540 * 960 = 2592000.
        cv::i420_to_uyvy(data, stride, chroma + int64_t(h / 2) * (stride / 2), stride / 2, chroma, stride / 2, uyvy,
                         us, w, h);
        break;
    }
}

bool compress_port::process(video_format& out, const video_format& destination, uint8_t* buffer,
                            int64_t capacity) {
    out = video_format::empty();
    // Doubles a field's height as prepare does, so a destination field of 540 rows matches a frame
    // height of 1080.
    const int64_t h = is_single_field(destination.frame_format) ? int64_t(destination.height) * 2
                                                               : int64_t(destination.height);
    // The destination must agree with the last encode in width, frame height, FourCC and exact
    // byte count. A refusal leaves encoded_size_ alone, so the caller can try again with a correct
    // destination or a larger buffer.
    if (encoded_size_ <= 0 || buffer == nullptr || destination.width != int32_t(width_) ||
        h != int64_t(frame_height_) || int64_t(destination.data_size) != encoded_size_ ||
        destination.fourcc != tavicor_fourcc_ || capacity < encoded_size_)
        return false;
    std::memcpy(buffer, output_.data(), size_t(encoded_size_));
    // Marks the picture as collected: a second call fails until prepare encodes again. out stays
    // empty even on success.
    encoded_size_ = 0;
    return true;
}

}  // namespace Processing::VYN::Codecs::details::video_codec_impl::tavicor
