/*
 * Turns 8-bit or 16-bit pictures into Tavicor data through at most one running engine. configure
 * maps the caller's shape, input and FourCC to engine settings and rebuilds the engine when they
 * differ from the stored ones; encode and encode_planes then check strides against the stored
 * settings and pass the picture on. After a refused shape or a failed creation there is no engine,
 * and both return 0. The compressor owns four workers that either engine may borrow, so an engine
 * holding them is destroyed before they are released.
 */
#include "send/video_compressor/video_compressor.h"

#include "codecs/framework/bitrate_estimate.h"
#include "codecs/framework/fourcc.h"
#include "codecs/framework/video_format.h"
#include "codecs/tavicor/encoder/tqc_encoder.h"
#include "codecs/tavicor/encoder/tqc_picture.h"
#include "codecs/tavicor/engine_b/tqc_encoder_b.h"
#include "core/cpu/cpu_features.h"
#include "send/video_compressor/picture_sizes.h"

#include <algorithm>
#include <map>

namespace Processing::VYN::Codecs {
namespace {

constexpr int32_t engine_quality = 98;
constexpr int32_t max_dimension = 16384;

// The only FourCCs a compressor can be configured with.
const std::map<uint32_t, uint32_t>& fourcc_digits() {
    // Built on first use and returned by reference, so the find and end calls in configure refer
    // to the same map.
    static const std::map<uint32_t, uint32_t> table{
        {fourcc::TQC0, 0}, {fourcc::TQC2, 2}, {fourcc::TQC7, 7}};
    return table;
}

}  // namespace

video_compressor::video_compressor() = default;

video_compressor::~video_compressor() {
    destroy_engine();
    release_workers();
}

// Leaves both engine pointers null, so it may run with no engine or after a failed creation.
// workers_lent_ must be true whenever engine B holds borrowed workers; otherwise the engine would
// destroy workers that workers_ still owns.
void video_compressor::destroy_engine() {
    if (engine_b_ != nullptr) {
        // Take back the lent workers, so the engine destroys only its own.
        if (workers_lent_)
            for (auto& w : engine_b_->workers) w = nullptr;
        workers_lent_ = false;
        tqc_encoder_b_free(engine_b_);
        delete engine_b_;
        engine_b_ = nullptr;
    }
    if (engine_a_ != nullptr) tqc_encoder_free(engine_a_);
    engine_a_ = nullptr;
}

void video_compressor::release_workers() {
    for (auto& w : workers_) w.reset();
}

// Only stores the request. The running engine keeps its flags until configure rebuilds it, which
// request_reconfigure forces for an otherwise unchanged picture.
bool video_compressor::set_format_flags(bool skip_block, bool short_dc) {
    const bool changed = skip_block != skip_block_requested_ || short_dc != short_dc_requested_;
    skip_block_requested_ = skip_block;
    short_dc_requested_ = short_dc;
    return changed;
}

void video_compressor::configure(uint32_t input_code, bool alpha, int32_t width, int32_t height,
                                 int32_t rate_numerator, int32_t rate_denominator,
                                 int32_t field_mode, uint32_t fourcc, uint32_t mode_word,
                                 const float* scale) {
    // The alpha argument counts only for input code 0. 16-bit input takes its alpha from the
    // FourCC instead, as encode_planes shows, and other nonzero codes are read as plain UYVY.
    const uint32_t code = input_code == input_planar16 ? tqc_input_p216
                          : input_code != 0            ? tqc_input_uyvy
                          : alpha                      ? tqc_input_uyva
                                                       : tqc_input_uyvy;
    const bool single_field = field_mode == 1 || field_mode == 2;
    // A lone field brings its own height: 540 lines in mode 1 or 2 make a 1080-line frame, while
    // mode 3 already gives the frame's. Doubling in 64 bits keeps a huge height from overflowing
    // before the range check.
    const int64_t frame_height = single_field ? int64_t(height) * 2 : int64_t(height);
    const int64_t fps = rounded_frames_per_second(rate_numerator, rate_denominator);

    const auto found = fourcc_digits().find(fourcc);
    // Leaves before any member is touched, so the running engine and a pending forced rebuild both
    // survive.
    if (found == fourcc_digits().end()) return;
    const uint32_t digit = found->second;
    const bool progressive = field_mode == 0;

    // Matching settings keep the running engine. Frame rate, scale, mode word and requested format
    // flags are not compared, so a change in those alone waits for the next rebuild. An engine
    // must exist for a match, so a failed setup is tried again on the next call.
    if (!force_reconfigure_ && (engine_a_ != nullptr || engine_b_ != nullptr) && width_ == uint32_t(width) &&
        frame_height_ == uint32_t(frame_height) && progressive_ == progressive && digit_ == digit &&
        input_code_ == code)
        return;

    force_reconfigure_ = false;
    destroy_engine();
    width_ = uint32_t(width);
    frame_height_ = uint32_t(frame_height);
    progressive_ = progressive;
    legacy_ = mode_word == legacy_mode_word;
    digit_ = digit;
    input_code_ = code;
    // Cleared ahead of the early returns below, so a legacy or failed setup reports neither flag
    // as in use.
    skip_block_in_use_ = false;
    short_dc_in_use_ = false;

    // The limit applies to the frame, not the field: a single field of 8192 lines gives 16384 and
    // passes, one of 8193 gives 16386 and is refused.
    const bool sane = width > 0 && height > 0 && width <= max_dimension && frame_height <= max_dimension &&
                      field_mode >= 0 && field_mode <= 3;
    if (!sane) {
        release_workers();
        return;
    }
    const picture_sizes frame = frame_picture_sizes(width_, frame_height_, fps, fourcc, scale);

    if (legacy_) {
        // The legacy stream codes 8-bit pictures with engine B; 16-bit input finds no engine.
        if (code == tqc_input_p216) {
            release_workers();
            return;
        }
        // This path creates no workers. It can lend only those left from an earlier engine A
        // setup, and only as a full set of four.
        const bool have_all = std::all_of(workers_.begin(), workers_.end(), [](auto& w) { return w != nullptr; });
        engine_b_ = new tqc_encoder_b{};
        if (!tqc_encoder_b_create(engine_b_, digit, width_, frame_height_, engine_quality, 0, 0, have_all ? 0 : 1, 0)) {
            // Nothing has been lent yet, so destroy_engine leaves the engine's worker slots as
            // they are for the engine to free.
            destroy_engine();
            release_workers();
            return;
        }
        if (engine_b_->parallel && have_all) {
            for (size_t i = 0; i < 4; ++i) engine_b_->workers[i] = workers_[i].get();
            workers_lent_ = true;
        } else {
            release_workers();
        }
        tqc_encoder_b_set_max_size(engine_b_, frame.maximum);
        tqc_encoder_b_set_target_size(engine_b_, frame.target);
        return;
    }

    engine_a_ = tqc_encoder_create();
    if (engine_a_ == nullptr) {
        release_workers();
        return;
    }
    async_worker* workers[4] = {};
    bool with_workers = false;
    if (tqc_encoder_wants_workers(width_, frame_height_)) {
        // Workers from an earlier setup are reused and only empty slots are filled. If one
        // creation fails, the engine gets none and the rest are released.
        for (auto& w : workers_)
            if (!w) w.reset(async_worker::create(false, "tqcc"));
        with_workers = std::all_of(workers_.begin(), workers_.end(), [](auto& w) { return w != nullptr; });
        if (with_workers)
            for (size_t i = 0; i < 4; ++i) workers[i] = workers_[i].get();
    }
    if (!with_workers) release_workers();

    // With both flags requested both are used; short DC requested alone leaves both off.
    skip_block_in_use_ = skip_block_requested_;
    // Automatic short DC exists only in the new framing.
    short_dc_in_use_ = short_dc_requested_ && skip_block_in_use_;
    // Engine A is set up for one field unless the picture is progressive: a 1080-line interlaced
    // frame gives 540. encode_picture must describe its pictures with the same height.
    const uint32_t engine_height = progressive ? frame_height_ : frame_height_ / 2;
    // The upper 32 bits hold 4 when the workers are passed and 0 otherwise. The value is widened
    // before the shift, as a 32-bit one cannot be shifted by 32.
    const uint64_t flags = uint64_t(vyn::cpu::features()) | (uint64_t(with_workers ? 4 : 0) << 32);
    if (!tqc_encoder_init(engine_a_, width_, engine_height, engine_quality, skip_block_in_use_,
                          short_dc_in_use_, code, digit, flags, with_workers ? workers : nullptr)) {
        destroy_engine();
        release_workers();
        return;
    }

    // Engine B took the frame's sizes directly; engine A's are first derived from them according
    // to whether it codes frames or fields.
    const picture_sizes sizes = engine_a_picture_sizes(frame, progressive);
    tqc_encoder_set_max_size(engine_a_, sizes.maximum);
    tqc_encoder_set_target_size(engine_a_, sizes.target);
}

// Common end of both encode calls. The first plane is required; a null second or third plane gets
// stride 0, and a negative stride also becomes 0.
int32_t video_compressor::encode_picture(const uint8_t* p0, int32_t s0, const uint8_t* p1,
                                         int32_t s1, const uint8_t* p2, int32_t s2, int32_t field_mode,
                                         uint8_t* output, size_t capacity) {
    if (engine_a_ == nullptr || p0 == nullptr || output == nullptr || s0 <= 0) return 0;
    tqc_picture picture{};
    picture.width = width_;
    picture.height = progressive_ ? frame_height_ : frame_height_ / 2;
    picture.plane[0] = p0;
    picture.stride[0] = uint32_t(s0);
    picture.plane[1] = p1;
    picture.stride[1] = p1 ? uint32_t(std::max(s1, 0)) : 0;
    picture.plane[2] = p2;
    picture.stride[2] = p2 ? uint32_t(std::max(s2, 0)) : 0;
    const bool second = field_mode == 2;
    uint32_t n;
    // A progressive picture with skip block on goes through the field call too, where field mode 0
    // makes it a first field.
    if (progressive_ && !skip_block_in_use_)
        n = tqc_encode_progressive(engine_a_, &picture, output, capacity);
    else
        n = tqc_encode_field(engine_a_, &picture, output, capacity, second);
    return int32_t(n);
}

int32_t video_compressor::encode(const uint8_t* uyvy, int32_t stride, const uint8_t* alpha,
                                 int32_t alpha_stride, int32_t field_mode, uint8_t* output,
                                 size_t capacity) {
    if (input_code_ == tqc_input_p216) return 0;
    // The engines read whole pixel pairs.
    if (stride < pixel_pair_row_bytes(width_)) return 0;
    const bool with_alpha = input_code_ == tqc_input_uyva;
    if (with_alpha && (alpha == nullptr || alpha_stride < int64_t(width_))) return 0;
    if (engine_b_ != nullptr) {
        // Engine B finds the alpha rows at half the picture's stride.
        if (with_alpha && alpha_stride != stride / 2) return 0;
        if (uyvy == nullptr || output == nullptr) return 0;
        const uint8_t* a = with_alpha ? alpha : nullptr;
        if (field_mode == 1 || field_mode == 2)
            return int32_t(tqc_encoder_b_encode_field(engine_b_, output, capacity, uyvy, a, uint32_t(stride),
                                                      field_mode == 2));
        return int32_t(tqc_encoder_b_encode_frame(engine_b_, output, capacity, uyvy, a, uint32_t(stride)));
    }
    return encode_picture(uyvy, stride, with_alpha ? alpha : nullptr, alpha_stride, nullptr, 0,
                          field_mode, output, capacity);
}

int32_t video_compressor::encode_planes(const uint8_t* y, int32_t y_stride, const uint8_t* cbcr,
                                        int32_t cbcr_stride, const uint8_t* alpha, int32_t alpha_stride,
                                        int32_t field_mode, uint8_t* output, size_t capacity) {
    if (input_code_ != tqc_input_p216 || cbcr == nullptr) return 0;
    if (y_stride < pixel_pair_row_bytes(width_) || cbcr_stride < pixel_pair_row_bytes(width_)) return 0;
    // The FourCC decides on alpha here, whatever configure was told. Samples take two bytes, so a
    // 1920-pixel alpha row needs a stride of at least 3840.
    const bool with_alpha = digit_ == 7;
    if (with_alpha && (alpha == nullptr || alpha_stride < int64_t(width_) * 2)) return 0;
    return encode_picture(y, y_stride, cbcr, cbcr_stride, with_alpha ? alpha : nullptr, alpha_stride,
                          field_mode, output, capacity);
}

}  // namespace Processing::VYN::Codecs
