// The stateless helper exports: audio layout conversions and V210/P216.
#include "api/video_repack.h"
#include "core/audio/record_conversions.h"
#include "vyn.h"

using namespace vyn::audio;

// Each macro defines one complete exported function, so its uses below take no semicolon. S and D
// choose the overload of to_interleaved. This form returns nothing, so a conversion that is
// refused cannot be told from one that worked.
#define VYN_TO(name, S, D) \
    VYN_EXPORT void name(const S* src, D* dst) { if (src && dst) to_interleaved(*src, *dst); }
// The v3 form reports success: false stands both for a null argument and for a conversion that
// to_interleaved turns down. The source type is fixed, so only the destination is a parameter.
#define VYN_TO_V3(name, D) \
    VYN_EXPORT bool name(const VYNlib_audio_frame_v3_t* src, D* dst) { return src && dst && to_interleaved(*src, *dst); }
// The opposite direction, again without a result; a null pointer on either side leaves the
// destination untouched.
#define VYN_FROM(name, S, D) \
    VYN_EXPORT void name(const S* src, D* dst) { if (src && dst) from_interleaved(*src, *dst); }
// As the v3 form above, with the v3 frame now as the destination.
#define VYN_FROM_V3(name, S) \
    VYN_EXPORT bool name(const S* src, VYNlib_audio_frame_v3_t* dst) { return src && dst && from_interleaved(*src, *dst); }

extern "C" {

// The 16-bit and float layouts have all three frame versions in both directions; the 32-bit
// integer layout has only v2 and v3.
VYN_TO(VYNlib_util_audio_to_interleaved_16s, VYNlib_audio_frame_t, VYNlib_audio_frame_interleaved_16s_t)
VYN_TO(VYNlib_util_audio_to_interleaved_16s_v2, VYNlib_audio_frame_v2_t, VYNlib_audio_frame_interleaved_16s_t)
VYN_TO_V3(VYNlib_util_audio_to_interleaved_16s_v3, VYNlib_audio_frame_interleaved_16s_t)
VYN_FROM(VYNlib_util_audio_from_interleaved_16s, VYNlib_audio_frame_interleaved_16s_t, VYNlib_audio_frame_t)
VYN_FROM(VYNlib_util_audio_from_interleaved_16s_v2, VYNlib_audio_frame_interleaved_16s_t, VYNlib_audio_frame_v2_t)
VYN_FROM_V3(VYNlib_util_audio_from_interleaved_16s_v3, VYNlib_audio_frame_interleaved_16s_t)
VYN_TO(VYNlib_util_audio_to_interleaved_32s_v2, VYNlib_audio_frame_v2_t, VYNlib_audio_frame_interleaved_32s_t)
VYN_TO_V3(VYNlib_util_audio_to_interleaved_32s_v3, VYNlib_audio_frame_interleaved_32s_t)
VYN_FROM(VYNlib_util_audio_from_interleaved_32s_v2, VYNlib_audio_frame_interleaved_32s_t, VYNlib_audio_frame_v2_t)
VYN_FROM_V3(VYNlib_util_audio_from_interleaved_32s_v3, VYNlib_audio_frame_interleaved_32s_t)
VYN_TO(VYNlib_util_audio_to_interleaved_32f, VYNlib_audio_frame_t, VYNlib_audio_frame_interleaved_32f_t)
VYN_TO(VYNlib_util_audio_to_interleaved_32f_v2, VYNlib_audio_frame_v2_t, VYNlib_audio_frame_interleaved_32f_t)
VYN_TO_V3(VYNlib_util_audio_to_interleaved_32f_v3, VYNlib_audio_frame_interleaved_32f_t)
VYN_FROM(VYNlib_util_audio_from_interleaved_32f, VYNlib_audio_frame_interleaved_32f_t, VYNlib_audio_frame_t)
VYN_FROM(VYNlib_util_audio_from_interleaved_32f_v2, VYNlib_audio_frame_interleaved_32f_t, VYNlib_audio_frame_v2_t)
VYN_FROM_V3(VYNlib_util_audio_from_interleaved_32f_v3, VYNlib_audio_frame_interleaved_32f_t)

VYN_EXPORT void VYNlib_util_V210_to_P216(const VYNlib_video_frame_v2_t* src, VYNlib_video_frame_v2_t* dst) {
    // The caller sets the destination's data and stride beforehand; its other fields are
    // overwritten from the source. If data is null, just those fields are filled in and no pixels
    // are written.
    if (src && dst) vyn::video::v210_to_p216(*src, *dst);
}

VYN_EXPORT void VYNlib_util_P216_to_V210(const VYNlib_video_frame_v2_t* src, VYNlib_video_frame_v2_t* dst) {
    // The same contract applies in this direction, with data and stride again supplied by the
    // caller.
    if (src && dst) vyn::video::p216_to_v210(*src, *dst);
}

}  // extern "C"
