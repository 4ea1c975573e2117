#pragma once
// FFmpeg found on the machine at run time, never linked: libavcodec and
// libavutil of the major versions this library was compiled against, opened
// once per process by file name, their entry points kept in one table. The
// libraries stay loaded until the process ends.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include <cstddef>

class dynamic_library;

namespace Processing::VYN::Codecs::details {

struct ffmpeg_entry_points {
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
    decltype(&::avcodec_find_decoder) avcodec_find_decoder;
    decltype(&::avcodec_find_decoder_by_name) avcodec_find_decoder_by_name;
    decltype(&::avcodec_free_context) avcodec_free_context;
    decltype(&::avcodec_open2) avcodec_open2;
    decltype(&::avcodec_receive_frame) avcodec_receive_frame;
    decltype(&::avcodec_send_packet) avcodec_send_packet;
    decltype(&::avcodec_parameters_alloc) avcodec_parameters_alloc;
    decltype(&::avcodec_parameters_free) avcodec_parameters_free;
    decltype(&::avcodec_parameters_to_context) avcodec_parameters_to_context;
    decltype(&::av_packet_alloc) av_packet_alloc;
    decltype(&::av_packet_free) av_packet_free;
    decltype(&::av_frame_alloc) av_frame_alloc;
    decltype(&::av_frame_free) av_frame_free;
    decltype(&::av_channel_layout_default) av_channel_layout_default;
    // The versions, so that a library of another major counts as missing.
    decltype(&::avcodec_version) avcodec_version;
    decltype(&::avutil_version) avutil_version;
};

// Entry points of the library's own use beyond the table above: FFmpeg-owned
// memory for extra data, and letting go of a frame's picture.
struct ffmpeg_own_entry_points {
    decltype(&::av_mallocz) av_mallocz;
    decltype(&::av_free) av_free;
    decltype(&::av_frame_unref) av_frame_unref;
};

// Set when every libavcodec (libavutil) entry point was found in a library of
// the compiled major version. Read after an ffmpeg_dynamic_loading was made.
struct ffmpeg_state {
    ffmpeg_entry_points calls{};
    ffmpeg_own_entry_points own{};
    bool avcodec_ready = false;
    bool avutil_ready = false;
    bool own_ready = false;  // with avutil_ready: every own entry point was found
};
const ffmpeg_state& ffmpeg();

// The loaded libraries, for callers that need entry points of their own; they
// hold nothing when no candidate opened.
const dynamic_library& ffmpeg_avcodec_library();
const dynamic_library& ffmpeg_avutil_library();

// Base of the FFmpeg decoders: the first construction in the process loads.
class ffmpeg_dynamic_loading {
public:
    ffmpeg_dynamic_loading();
};

// The file names tried, in order: "libavcodec-vyn.so.N" then "libavcodec.so.N"
// (N the compiled major), likewise libavutil.
void ffmpeg_library_candidates(const char* const*& avcodec, size_t& avcodec_count,
                               const char* const*& avutil, size_t& avutil_count);

// Tests only, before the first load: other candidate names (null keeps one).
void ffmpeg_set_library_candidates_for_test(const char* const* avcodec, size_t avcodec_count,
                                            const char* const* avutil, size_t avutil_count);

}  // namespace Processing::VYN::Codecs::details
