// The sender's exports: each tests its handle and forwards to the send context.
#include <cstring>

#include "send/context/send_context.h"
#include "vyn.h"

namespace {

// A plain cast with no test: a null handle stays null, and the callers look for that.
vynlib_send_context* context_of(VYNlib_send_instance_t instance) {
    return reinterpret_cast<vynlib_send_context*>(instance);
}

// Lifts the older frame struct to the v2 form that the context takes. The pixels are shared, not
// copied, so the caller's buffer must outlive their use. No metadata or timestamp is taken from
// the old frame, so those two get null and 0 instead of being left uninitialised.
VYNlib_video_frame_v2_t video_v2(const VYNlib_video_frame_t& f) {
    VYNlib_video_frame_v2_t v;
    v.width = f.width;
    v.height = f.height;
    v.fourcc = f.fourcc;
    v.rate_numerator = f.rate_numerator;
    v.rate_denominator = f.rate_denominator;
    v.aspect_ratio = f.aspect_ratio;
    std::memcpy(&v.field_format, &f.field_format, sizeof v.field_format);  // any value the caller stored
    v.timecode = f.timecode;
    v.data = f.data;
    v.stride = f.stride;
    v.metadata = nullptr;
    v.timestamp = 0;
    return v;
}

// Builds the v3 frame for the two older audio structs, whose samples are planar float and which
// therefore need the fourcc filled in here. The data pointer is only retyped to bytes; the samples
// stay in the caller's buffer.
VYNlib_audio_frame_v3_t audio_v3(int rate, int channels, int samples, int64_t timecode, float* data, int stride,
                                 const char* metadata, int64_t timestamp) {
    VYNlib_audio_frame_v3_t a;
    a.sample_rate = rate;
    a.channel_count = channels;
    a.sample_count = samples;
    a.timecode = timecode;
    a.fourcc = VYNlib_fourcc_FLTp;
    a.data = reinterpret_cast<uint8_t*>(data);
    a.channel_stride = stride;
    a.metadata = metadata;
    a.timestamp = timestamp;
    return a;
}

}  // namespace

// Declares c in the calling function and returns early on a null handle. Void functions leave the
// second argument empty, which makes it a bare return. As it expands to several statements, it
// must stand at the top of a function body, once per scope, and not as the body of an if.
#define VYN_CONTEXT(instance, otherwise)            \
    vynlib_send_context* c = context_of(instance); \
    if (!c) return otherwise

extern "C" {

// Same as the v2 call with no JSON configuration. The caller owns the result and ends it with
// VYNlib_send_destroy.
VYN_EXPORT VYNlib_send_instance_t VYNlib_send_create(const VYNlib_send_create_t* settings) {
    return reinterpret_cast<VYNlib_send_instance_t>(vynlib_send_context::create(settings, nullptr, false));
}

VYN_EXPORT VYNlib_send_instance_t VYNlib_send_create_v2(const VYNlib_send_create_t* settings, const char* json) {
    return reinterpret_cast<VYNlib_send_instance_t>(vynlib_send_context::create(settings, json, false));
}

// The null handle is not filtered here: destroy is static and receives the pointer as it is.
VYN_EXPORT void VYNlib_send_destroy(VYNlib_send_instance_t instance) { vynlib_send_context::destroy(context_of(instance)); }

VYN_EXPORT void VYNlib_send_send_video(VYNlib_send_instance_t instance, const VYNlib_video_frame_t* frame) {
    VYN_CONTEXT(instance, );
    // A null frame means flush. It has to be caught before video_v2, which dereferences the frame.
    if (!frame) return c->flush();
    const VYNlib_video_frame_v2_t v = video_v2(*frame);
    c->send_video(&v, nullptr);
}

VYN_EXPORT void VYNlib_send_send_video_v2(VYNlib_send_instance_t instance, const VYNlib_video_frame_v2_t* frame) {
    VYN_CONTEXT(instance, );
    // Here a null frame is passed on, so its meaning is decided in send_video and not in this
    // wrapper.
    c->send_video(frame, nullptr);
}

VYN_EXPORT void VYNlib_send_send_video_scatter(VYNlib_send_instance_t instance, const VYNlib_video_frame_v2_t* frame,
                                               const VYNlib_frame_scatter_t* scatter) {
    VYN_CONTEXT(instance, );
    c->send_video(frame, scatter);
}

VYN_EXPORT void VYNlib_send_set_video_async_completion(VYNlib_send_instance_t instance, void* opaque,
                                                       VYNlib_video_completion_t completion) {
    VYN_CONTEXT(instance, );
    c->set_video_async_completion(opaque, completion);
}

VYN_EXPORT void VYNlib_send_send_video_async(VYNlib_send_instance_t instance, const VYNlib_video_frame_t* frame) {
    VYN_CONTEXT(instance, );
    if (!frame) return c->flush();
    // This v2 header is a local that ends when the call returns, while the pixels it points to
    // belong to the caller. Code behind send_video_async may hold on to the pixels but not to the
    // address of v.
    const VYNlib_video_frame_v2_t v = video_v2(*frame);
    c->send_video_async(&v, nullptr);
}

VYN_EXPORT void VYNlib_send_send_video_async_v2(VYNlib_send_instance_t instance, const VYNlib_video_frame_v2_t* frame) {
    VYN_CONTEXT(instance, );
    c->send_video_async(frame, nullptr);
}

VYN_EXPORT void VYNlib_send_send_video_scatter_async(VYNlib_send_instance_t instance,
                                                     const VYNlib_video_frame_v2_t* frame,
                                                     const VYNlib_frame_scatter_t* scatter) {
    VYN_CONTEXT(instance, );
    // The synchronous and asynchronous scatter calls differ from the plain v2 ones only in passing
    // the scatter list instead of null.
    c->send_video_async(frame, scatter);
}

VYN_EXPORT void VYNlib_send_send_audio(VYNlib_send_instance_t instance, const VYNlib_audio_frame_t* f) {
    VYN_CONTEXT(instance, );
    // A null audio frame is ignored; unlike video, it does not flush anything.
    if (!f) return;
    c->send_audio(audio_v3(f->sample_rate, f->channel_count, f->sample_count, f->timecode, f->data, f->channel_stride,
                           nullptr, 0),
                  nullptr);
}

VYN_EXPORT void VYNlib_send_send_audio_v2(VYNlib_send_instance_t instance, const VYNlib_audio_frame_v2_t* f) {
    VYN_CONTEXT(instance, );
    if (!f) return;
    // Same path as the first audio version, except that the caller's metadata pointer and
    // timestamp are carried over.
    c->send_audio(audio_v3(f->sample_rate, f->channel_count, f->sample_count, f->timecode, f->data, f->channel_stride,
                           f->metadata, f->timestamp),
                  nullptr);
}

VYN_EXPORT void VYNlib_send_send_audio_v3(VYNlib_send_instance_t instance, const VYNlib_audio_frame_v3_t* frame) {
    VYN_CONTEXT(instance, );
    // A v3 frame needs no conversion, so its own fourcc reaches the context, whereas the older
    // versions have theirs set to planar float.
    if (frame) c->send_audio(*frame, nullptr);
}

VYN_EXPORT void VYNlib_send_send_audio_scatter(VYNlib_send_instance_t instance, const VYNlib_audio_frame_v3_t* frame,
                                               const VYNlib_frame_scatter_t* scatter) {
    VYN_CONTEXT(instance, );
    // Only the frame is tested, because it is dereferenced here; a null scatter goes through and
    // equals the plain v3 call.
    if (frame) c->send_audio(*frame, scatter);
}

VYN_EXPORT void VYNlib_send_send_metadata(VYNlib_send_instance_t instance, const VYNlib_metadata_frame_t* frame) {
    VYN_CONTEXT(instance, );
    if (frame) c->send_metadata(*frame);
}

}  // extern "C"
