/*
 * Decides frame by frame whether a stream may pass, remembering the last accepted shape and
 * sequence number in the caller's gate.
 */
#include "codecs/framework/compressed_frame_gate.h"

#include "codecs/framework/compressed_packet.h"

namespace Processing::VYN::Codecs {

bool accept_compressed_frame(compressed_frame_gate& gate, const video_format& format,
                             const uint8_t* data, int64_t size) {
    if (format.same_shape(gate.last_format))
        return !check_frame_sequence(gate.last_sequence, format, data, size);
    // Tested before the sequence check, so a refused delta frame leaves the gate untouched.
    if (!is_keyframe_or_intra(format, data, size)) return false;
    if (check_frame_sequence(gate.last_sequence, format, data, size)) return false;
    gate.last_format = format;
    gate.last_format.metadata = nullptr;  // only the shape is compared later
    return true;
}

}  // namespace Processing::VYN::Codecs
