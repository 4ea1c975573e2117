/*
 * Opens libavcodec and libavutil once per process and fills a shared table of function pointers.
 * The first ffmpeg_dynamic_loading constructed runs the load; after that ffmpeg() hands out the
 * same state to all callers. A pointer in the table may be null, so callers check the ready flags
 * before calling through it. Replacement candidate names have an effect only if they are set
 * before that first construction.
 */
#include "codecs/ffmpeg/ffmpeg_loading.h"

#include "core/dynlib/dynamic_library.h"

#include <mutex>

#define VYN_STRINGIFY_(x) #x
// Two steps, because # does not expand its argument: the outer macro first turns the version macro
// into its number, and the inner one quotes that number.
#define VYN_STRINGIFY(x) VYN_STRINGIFY_(x)

namespace Processing::VYN::Codecs::details {
namespace {

const char* const avcodec_names[] = {
    "libavcodec-vyn.so." VYN_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavcodec.so." VYN_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
};
const char* const avutil_names[] = {
    "libavutil-vyn.so." VYN_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libavutil.so." VYN_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
};

// The counts must match the arrays that the candidate pointers refer to.
struct loader {
    std::once_flag once;
    ffmpeg_state state;
    dynamic_library avcodec, avutil;
    const char* const* avcodec_candidates = avcodec_names;
    size_t avcodec_count = 2;
    const char* const* avutil_candidates = avutil_names;
    size_t avutil_count = 2;
};

// Never destroyed: closing the libraries at exit would pull the code out from
// under decode threads of receivers an application left open.
loader& the_loader() {
    static loader& l = *new loader;
    return l;
}

// A missing symbol stores null in fn and returns false.
template <class Fn>
bool resolve(const dynamic_library& lib, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(lib.symbol(name));
    return fn != nullptr;
}

void load_libraries(loader& l) {
    l.avcodec.open(l.avcodec_candidates, l.avcodec_count);
    l.avutil.open(l.avutil_candidates, l.avutil_count);
    ffmpeg_entry_points& c = l.state.calls;
    // &= does not short-circuit, so the remaining symbols are still looked up after one is
    // missing, and the table can end up partly filled.
    bool codec = true;
    codec &= resolve(l.avcodec, "avcodec_alloc_context3", c.avcodec_alloc_context3);
    codec &= resolve(l.avcodec, "avcodec_find_decoder", c.avcodec_find_decoder);
    codec &= resolve(l.avcodec, "avcodec_find_decoder_by_name", c.avcodec_find_decoder_by_name);
    codec &= resolve(l.avcodec, "avcodec_free_context", c.avcodec_free_context);
    codec &= resolve(l.avcodec, "avcodec_open2", c.avcodec_open2);
    codec &= resolve(l.avcodec, "avcodec_receive_frame", c.avcodec_receive_frame);
    codec &= resolve(l.avcodec, "avcodec_send_packet", c.avcodec_send_packet);
    // These lookups serve the audio decoder, but a missing one also clears avcodec_ready for the
    // video decoder.
    codec &= resolve(l.avcodec, "avcodec_parameters_alloc", c.avcodec_parameters_alloc);
    codec &= resolve(l.avcodec, "avcodec_parameters_free", c.avcodec_parameters_free);
    codec &= resolve(l.avcodec, "avcodec_parameters_to_context", c.avcodec_parameters_to_context);
    codec &= resolve(l.avcodec, "av_packet_alloc", c.av_packet_alloc);
    codec &= resolve(l.avcodec, "av_packet_free", c.av_packet_free);
    bool util = true;
    util &= resolve(l.avutil, "av_frame_alloc", c.av_frame_alloc);
    util &= resolve(l.avutil, "av_frame_free", c.av_frame_free);
    util &= resolve(l.avutil, "av_channel_layout_default", c.av_channel_layout_default);
    // A library of another major lays out its structures differently: it
    // counts as missing.
    codec = codec && resolve(l.avcodec, "avcodec_version", c.avcodec_version) &&
            (c.avcodec_version() >> 16) == LIBAVCODEC_VERSION_MAJOR;
    // The version packs major, minor and micro as major << 16 | minor << 8 | micro, so 58.2.100
    // shifted right by 16 gives 58. The && chain keeps a null version function from being called.
    util = util && resolve(l.avutil, "avutil_version", c.avutil_version) &&
           (c.avutil_version() >> 16) == LIBAVUTIL_VERSION_MAJOR;
    ffmpeg_own_entry_points& o = l.state.own;
    bool own = resolve(l.avutil, "av_mallocz", o.av_mallocz);
    own &= resolve(l.avutil, "av_free", o.av_free);
    own &= resolve(l.avutil, "av_frame_unref", o.av_frame_unref);
    // Includes util, so own_ready implies avutil_ready and a libavutil of the compiled major.
    l.state.own_ready = own && util;
    l.state.avcodec_ready = codec;
    l.state.avutil_ready = util;
}

}  // namespace

ffmpeg_dynamic_loading::ffmpeg_dynamic_loading() {
    loader& l = the_loader();
    // Threads that construct at the same moment wait here until the load is done, so each sees the
    // finished state afterwards.
    std::call_once(l.once, [&] { load_libraries(l); });
}

// Does not load anything: before the first ffmpeg_dynamic_loading the ready flags are false and
// the pointers null.
const ffmpeg_state& ffmpeg() { return the_loader().state; }
const dynamic_library& ffmpeg_avcodec_library() { return the_loader().avcodec; }
const dynamic_library& ffmpeg_avutil_library() { return the_loader().avutil; }

void ffmpeg_library_candidates(const char* const*& avcodec, size_t& avcodec_count,
                               const char* const*& avutil, size_t& avutil_count) {
    const loader& l = the_loader();
    avcodec = l.avcodec_candidates;
    avcodec_count = l.avcodec_count;
    avutil = l.avutil_candidates;
    avutil_count = l.avutil_count;
}

// The arrays are not copied, so they must outlive the load and any later use of
// ffmpeg_library_candidates.
void ffmpeg_set_library_candidates_for_test(const char* const* avcodec, size_t avcodec_count,
                                            const char* const* avutil, size_t avutil_count) {
    loader& l = the_loader();
    if (avcodec) {
        l.avcodec_candidates = avcodec;
        l.avcodec_count = avcodec_count;
    }
    if (avutil) {
        l.avutil_candidates = avutil;
        l.avutil_count = avutil_count;
    }
}

}  // namespace Processing::VYN::Codecs::details
