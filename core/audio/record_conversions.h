#pragma once
// The public planar <-> interleaved audio conversions on the records of the
// C interface. Integer records carry reference_db, the level that integer
// full scale stands for. Destination buffers are the caller's.
#include <vector>

#include "vyn.h"

namespace vyn::audio {

// Planar to interleaved.
void to_interleaved(const VYNlib_audio_frame_t& src, VYNlib_audio_frame_interleaved_16s_t& dst);
void to_interleaved(const VYNlib_audio_frame_v2_t& src, VYNlib_audio_frame_interleaved_16s_t& dst);
bool to_interleaved(const VYNlib_audio_frame_v3_t& src, VYNlib_audio_frame_interleaved_16s_t& dst);
void to_interleaved(const VYNlib_audio_frame_v2_t& src, VYNlib_audio_frame_interleaved_32s_t& dst);
bool to_interleaved(const VYNlib_audio_frame_v3_t& src, VYNlib_audio_frame_interleaved_32s_t& dst);
void to_interleaved(const VYNlib_audio_frame_t& src, VYNlib_audio_frame_interleaved_32f_t& dst);
void to_interleaved(const VYNlib_audio_frame_v2_t& src, VYNlib_audio_frame_interleaved_32f_t& dst);
bool to_interleaved(const VYNlib_audio_frame_v3_t& src, VYNlib_audio_frame_interleaved_32f_t& dst);

// Interleaved to planar.
void from_interleaved(const VYNlib_audio_frame_interleaved_16s_t& src, VYNlib_audio_frame_t& dst);
void from_interleaved(const VYNlib_audio_frame_interleaved_16s_t& src, VYNlib_audio_frame_v2_t& dst);
bool from_interleaved(const VYNlib_audio_frame_interleaved_16s_t& src, VYNlib_audio_frame_v3_t& dst);
void from_interleaved(const VYNlib_audio_frame_interleaved_32s_t& src, VYNlib_audio_frame_v2_t& dst);
bool from_interleaved(const VYNlib_audio_frame_interleaved_32s_t& src, VYNlib_audio_frame_v3_t& dst);
void from_interleaved(const VYNlib_audio_frame_interleaved_32f_t& src, VYNlib_audio_frame_t& dst);
void from_interleaved(const VYNlib_audio_frame_interleaved_32f_t& src, VYNlib_audio_frame_v2_t& dst);
bool from_interleaved(const VYNlib_audio_frame_interleaved_32f_t& src, VYNlib_audio_frame_v3_t& dst);

// The planar record of an interleaved one, its samples converted into
// `buffer` (grown as needed, so a steady stream allocates nothing). False,
// with nothing converted, when the counts are negative or overflow.
bool to_planar_in(const VYNlib_audio_frame_interleaved_16s_t& src, std::vector<float>& buffer,
                  VYNlib_audio_frame_v2_t& dst);
bool to_planar_in(const VYNlib_audio_frame_interleaved_32s_t& src, std::vector<float>& buffer,
                  VYNlib_audio_frame_v2_t& dst);
bool to_planar_in(const VYNlib_audio_frame_interleaved_32f_t& src, std::vector<float>& buffer,
                  VYNlib_audio_frame_v2_t& dst);

// 10^(reference_db / 20) in single precision.
float reference_gain(int reference_db);

}  // namespace vyn::audio
