#pragma once
// Compresses one stream's video pictures for a sender: keeps one Tavicor
// encoder engine configured for the current picture shape and FourCC (engine
// A, or engine B for the legacy stream), and sets its target and maximum
// sizes from the bit-rate estimate.
#include "core/threads/async_worker.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

struct tqc_encoder;
struct tqc_encoder_b;

namespace Processing::VYN::Codecs {

class video_compressor {
public:
    // Input codes of `configure`.
    static constexpr uint32_t input_uyvy = 0;
    static constexpr uint32_t input_planar16 = 8;
    // Mode word of the sender's legacy stream.
    static constexpr uint32_t legacy_mode_word = 1;

    video_compressor();
    ~video_compressor();
    video_compressor(const video_compressor&) = delete;
    video_compressor& operator=(const video_compressor&) = delete;

    // Held by the sender around configure and encode of one picture.
    std::mutex& mutex() { return mutex_; }

    // Field mode: 0 progressive, 1 first field, 2 second field (the height is
    // then a field's), 3 interleaved. A FourCC other than TQC0, TQC2, TQC7
    // changes nothing. `scale` may be null.
    void configure(uint32_t input_code, bool alpha, int32_t width, int32_t height,
                   int32_t rate_numerator, int32_t rate_denominator, int32_t field_mode,
                   uint32_t fourcc, uint32_t mode_word, const float* scale);

    // Bytes written into `output` (at most `capacity`); 0 on failure, and the
    // sender then drops the picture.
    int32_t encode(const uint8_t* uyvy, int32_t stride, const uint8_t* alpha, int32_t alpha_stride,
                   int32_t field_mode, uint8_t* output, size_t capacity);
    // 16-bit planar input.
    int32_t encode_planes(const uint8_t* y, int32_t y_stride, const uint8_t* cbcr, int32_t cbcr_stride,
                          const uint8_t* alpha, int32_t alpha_stride, int32_t field_mode,
                          uint8_t* output, size_t capacity);

    // True when either requested flag changed.
    bool set_format_flags(bool skip_block, bool short_dc);
    std::pair<bool, bool> get_format_flags() const { return {skip_block_requested_, short_dc_requested_}; }
    void request_reconfigure() { force_reconfigure_ = true; }
    bool is_legacy() const { return legacy_; }
    bool check_available() const { return true; }

    // The running engines, for inspection.
    const tqc_encoder* engine() const { return engine_a_; }
    const tqc_encoder_b* engine_b() const { return engine_b_; }
    bool skip_block_in_use() const { return skip_block_in_use_; }
    bool short_dc_in_use() const { return short_dc_in_use_; }

private:
    void destroy_engine();
    void release_workers();
    int32_t encode_picture(const uint8_t* p0, int32_t s0, const uint8_t* p1,
                           int32_t s1, const uint8_t* p2, int32_t s2, int32_t field_mode,
                           uint8_t* output, size_t capacity);

    std::mutex mutex_;
    tqc_encoder* engine_a_ = nullptr;
    tqc_encoder_b* engine_b_ = nullptr;
    bool workers_lent_ = false;  // the compressor's workers sit in engine B's slots
    uint32_t width_ = 0;
    uint32_t frame_height_ = 0;
    bool progressive_ = false;
    bool legacy_ = false;
    bool skip_block_requested_ = true;
    bool skip_block_in_use_ = false;
    bool short_dc_requested_ = true;
    bool short_dc_in_use_ = false;
    bool force_reconfigure_ = false;
    uint32_t digit_ = 0;
    uint32_t input_code_ = 0;
    std::array<async_worker_ptr, 4> workers_;
};

}  // namespace Processing::VYN::Codecs
