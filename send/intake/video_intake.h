#pragma once
// What a video frame record turns into before the sender touches its pixels:
// the FourCC's family, the wire field code, the plane or block list, and
// whether the frame must be dropped. Every plane is checked against the
// frame's size and stride here, so nothing later reads outside the caller's
// buffer; compressed headers are checked for size before they are read.
#include <cstdint>

#include "send/intake/video_frame.h"
#include "vyn.h"

namespace vyn::reference::send {

struct fourcc_class {
    bool known = false;
    colorspace_type type = colorspace_type::uyvy;
    bool compressed = false;
    bool full_stream = false;  // upper-case FourCC
    bool protected_form = false;
};

// The video FourCC tables: uncompressed layouts and the compressed families in
// both cases and both forms.
fourcc_class classify_video_fourcc(uint32_t fourcc);

// Public field format 0-3 to the wire code; -1 for anything else.
int32_t wire_format_of(int32_t field_format);

// The record's field format as the integer the application stored, which
// need not be one of the enumeration's values.
int32_t field_format_value(const VYNlib_video_frame_v2_t& frame);

// Why a frame is dropped, as the sender's log says it once per reason.
inline constexpr const char* reject_fourcc = "its FourCC is not one the sender takes";
inline constexpr const char* reject_field_format = "its field format is not one of the four";
inline constexpr const char* reject_size = "its width or height is too small";
inline constexpr const char* reject_stride = "its stride is negative or below one row of pixels";
inline constexpr const char* reject_blocks = "its data blocks are of a negative or too large size";
inline constexpr const char* reject_compressed = "its compressed data is missing or has no valid header";

struct prepared_frame {
    bool reject = false;
    const char* reason = nullptr;  // one of the reject_ texts when rejected
    fourcc_class fourcc;
    video_frame descriptor;
};

// Fills `out` from the record: shape and times always (so a dropped frame can
// still be paced and time-stamped), planes or blocks only when they fit.
// Drops: unknown FourCCs, field formats outside 0-3, sizes below 2x2 (2x1 for
// a single field), negative strides, strides below a plane's row, planes whose
// end lies beyond the address space, scatter blocks of negative size. A frame
// with null data gets no planes (the engine then refuses it).
void send_frame_prepare(const VYNlib_video_frame_v2_t& frame, const VYNlib_frame_scatter_t* scatter,
                        prepared_frame& out);

// The rules every compressed frame must also pass: at least one block, and
// for the H.264 family a first block and a total of at least 44 bytes whose
// coded FourCC at offset 4 is 'H264' or 'HEVC'.
bool compressed_frame_acceptable(const prepared_frame& frame);

// Keyframe bit of an H.264-family frame (bit 0 of the u32 at offset 32).
bool compressed_keyframe_bit(const video_frame& frame);

// Writes the stream sequence number into an accepted H.264-family frame.
void write_compressed_sequence(video_frame& frame, uint16_t sequence);

}  // namespace vyn::reference::send
