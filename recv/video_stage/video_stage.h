#pragma once
// Turns each received video message into a frame for the application: reads
// the typed header, applies the keyframe and sequence gate, then hands an
// uncompressed picture over as it is, passes the compressed picture through
// or decodes it into a frame of the layout the application asked for. Pairs
// single fields into interleaved frames when the application takes no
// fields, and repairs repeated timestamps.
#include "codecs/framework/compressed_frame_gate.h"
#include "codecs/framework/video_codec.h"
#include "recv/video_stage/uncompressed_picture.h"
#include "recv/video_stage/video_decoder.h"
#include "recv/video_stage/video_frame.h"
#include "recv/video_stage/video_stage_receiver.h"

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace vyn::reference {
class stream_buffer;
}

namespace vyn::reference::recv {

// Output codes of the receiver's colour format.
enum output_code : uint32_t {
    output_uyvy = 0,  // UYVY / UYVA
    output_bgr = 1,   // 1, 2: BGRX / BGRA
    output_rgb = 3,   // 3, 4: RGBX / RGBA
    output_p216 = 8,  // P216 / PA16
};

class video_stage {
public:
    video_stage(video_stage_receiver& receiver, uint32_t code_without_alpha,
                uint32_t code_with_alpha, bool native_format, bool fields_allowed,
                Codecs::video_codec::factory_fn factory = {});
    ~video_stage();
    video_stage(const video_stage&) = delete;
    video_stage& operator=(const video_stage&) = delete;

    // True when `frame` holds a frame; it is then the caller's (free it
    // through the receiver).
    bool decode_packet(const stream_buffer& message, video_frame& frame);
    bool decode_packet(const uint8_t* type_header, uint32_t type_header_size, uint16_t version,
                       const uint8_t* payload, uint32_t payload_size, video_frame& frame);
    // The next picture of a decoder that queues pictures.
    bool decode_pending(uint32_t input_fourcc, video_frame& frame);
    bool is_waiting_for_keyframe() const { return waiting_for_keyframe_; }

    void set_options(uint64_t decoder_flags, const Codecs::name_value_list& list);
    bool passthrough_allowed() const;
    bool new_format_passthrough() const;
    void fix_timestamp(video_frame& frame);

    // Pass (true) or decode (false) a FourCC under the receiver's policy.
    bool should_pass(uint32_t fourcc) const;

private:
    bool passthrough(const Codecs::video_format& in, const uint8_t* payload, uint32_t size,
                     video_frame& frame);
    bool deliver(uint32_t input_fourcc, video_frame& frame);
    // A frame for the message's picture as it came, its fields from `in`;
    // false, with no frame, when nothing could be allocated.
    bool allocate_as_sent(const Codecs::video_format& in, uint32_t fourcc, int32_t stride, video_frame& frame);
    bool deliver_uncompressed(const Codecs::video_format& in, const uncompressed_layout& layout,
                              const uint8_t* payload, video_frame& frame);
    bool decode_into(uint32_t out_fourcc, uint8_t* destination, int64_t pitch);
    uint8_t* scratch(size_t bytes);
    void free_pending();
    void drop_frame(video_frame& frame);

    video_stage_receiver& receiver_;
    uint32_t code_without_alpha_;
    uint32_t code_with_alpha_;
    bool native_format_;
    bool fields_allowed_;
    bool new_format_passthrough_setting_;
    Codecs::video_codec::factory_fn factory_;

    int64_t last_input_timestamp_ = INT64_MAX;
    int64_t last_output_timestamp_ = 0;
    std::unique_ptr<video_decoder> decoder_;
    Codecs::compressed_frame_gate gate_;
    Codecs::video_format prepared_ = Codecs::video_format::empty();
    video_frame pending_;
    std::vector<uint8_t> scratch_;
    bool waiting_for_keyframe_ = false;

    mutable std::shared_mutex options_lock_;
    uint64_t decoder_flags_ = 0;
    uint64_t built_flags_ = 0;
    Codecs::name_value_list options_list_;
    uint32_t generation_ = 0;
    uint32_t built_generation_ = 0;
};

}  // namespace vyn::reference::recv
