/*
 * Provides and frees sample buffers for received audio frames, from a private pool or through
 * callbacks set by the application. allocate and free go through callbacks_, which starts out with
 * default_allocate, default_free and the pool as their opaque value. Older frame records are first
 * rewritten as v3 records, the one type the callbacks accept. Metadata strings bypass the
 * callbacks and are released with delete[].
 */
#include "core/audio/audio_frame_allocator.h"

#include <climits>

namespace vyn::reference::recv {

using Processing::VYN::Plugins::Lib::memory::block_pool;

namespace {

// Rounds up to a multiple of 32: 0 stays 0, 32 stays 32 and 33 becomes 64.
constexpr std::uint64_t round32(std::uint64_t n) { return (n + 31) & ~std::uint64_t(31); }

// For these formats channel_stride holds the byte size of the data, not a distance between planes.
bool compressed(std::uint32_t fourcc) {
    return fourcc == VYNlib_fourcc_Opus || fourcc == VYNlib_fourcc_AAC ||
           fourcc == VYNlib_fourcc_AAC_protected || fourcc == VYNlib_fourcc_Opus_protected;
}

// Wraps a bare data pointer in a v3 record so that it can be passed to a free callback.
VYNlib_audio_frame_v3_t planar_view(int rate, int channels, int samples, std::int64_t timecode,
                                    void* data, int stride) {
    VYNlib_audio_frame_v3_t v;
    v.sample_rate = rate;
    v.channel_count = channels;
    v.sample_count = samples;
    v.timecode = timecode;
    v.fourcc = VYNlib_fourcc_FLTp;
    v.data = static_cast<std::uint8_t*>(data);
    v.channel_stride = stride;
    v.metadata = nullptr;
    v.timestamp = 0;
    return v;
}

}  // namespace

audio_frame_allocator::audio_frame_allocator() : callbacks_(&default_allocate, &default_free, &pool_) {}

audio_frame_allocator::~audio_frame_allocator() {
    // Only the data pointers are at hand here, so each is wrapped in a stand-alone view with zero
    // samples. This runs in the destructor body, while pool_ still exists for default_free to use.
    callbacks_.free_all([](void* data) { return planar_view(48000, 2, 0, INT64_MAX, data, 0); });
}

void audio_frame_allocator::set_callbacks(void* opaque, allocate_fn allocate, free_fn free) {
    callbacks_.set_callbacks(opaque, allocate, free);
}

bool audio_frame_allocator::allocate(VYNlib_audio_frame_v3_t* frame) { return callbacks_.allocate(frame); }

void audio_frame_allocator::free(const VYNlib_audio_frame_v3_t* frame) { callbacks_.free(frame); }

void audio_frame_allocator::free_audio_v1(const VYNlib_audio_frame_t* frame) {
    if (frame == nullptr) return;
    VYNlib_audio_frame_v3_t v = planar_view(frame->sample_rate, frame->channel_count, frame->sample_count,
                                            frame->timecode, frame->data, frame->channel_stride);
    free(&v);
}

void audio_frame_allocator::free_audio_v2(const VYNlib_audio_frame_v2_t* frame) {
    if (frame == nullptr) return;
    // Metadata goes first, so a frame that has metadata but no samples still releases it.
    free_audio_v2_metadata(frame);
    if (frame->data == nullptr) return;
    VYNlib_audio_frame_v3_t v = planar_view(frame->sample_rate, frame->channel_count, frame->sample_count,
                                            frame->timecode, frame->data, frame->channel_stride);
    free(&v);
}

void audio_frame_allocator::free_audio_v3(const VYNlib_audio_frame_v3_t* frame) {
    if (frame == nullptr) return;
    free_audio_v3_metadata(frame);
    if (frame->data != nullptr) free(frame);
}

void audio_frame_allocator::free_audio_v2_metadata(const VYNlib_audio_frame_v2_t* frame) {
    // Metadata must have been allocated with new[] to match this delete[].
    if (frame != nullptr && frame->metadata != nullptr) delete[] frame->metadata;
}

void audio_frame_allocator::free_audio_v3_metadata(const VYNlib_audio_frame_v3_t* frame) {
    if (frame != nullptr && frame->metadata != nullptr) delete[] frame->metadata;
}

void audio_frame_allocator::free_metadata_frame(const VYNlib_metadata_frame_t* frame) {
    if (frame != nullptr && frame->data != nullptr) delete[] frame->data;
}

bool audio_frame_allocator::default_allocate(void* pool, VYNlib_audio_frame_v3_t* frame) {
    // Counts arrive from the peer: sized in 64 bits and refused beyond the limit.
    std::uint64_t bytes;
    // Stays -1 for compressed frames, which marks that channel_stride is not to be rewritten.
    std::int64_t stride = -1;
    if (frame->fourcc == VYNlib_fourcc_FLTp) {
        // Negative counts are refused before the unsigned casts below would turn them into huge
        // values.
        if (frame->sample_count < 0 || frame->channel_count < 0) return false;
        // 1001 samples take 4004 bytes, which round up to a plane stride of 4032.
        std::uint64_t s = round32(std::uint64_t(frame->sample_count) * 4);
        // The stride must fit the frame's int field. The bound also keeps the product below from
        // wrapping, as both factors are then under 2^31.
        if (s > INT_MAX) return false;
        stride = std::int64_t(s);
        bytes = s * std::uint64_t(frame->channel_count);
    } else if (compressed(frame->fourcc)) {
        if (frame->channel_stride < 0) return false;
        bytes = round32(std::uint64_t(frame->channel_stride));
    } else {
        return false;
    }
    if (bytes > max_buffer_bytes) return false;
    // The extra 51 bytes are added after the limit check, and a frame with no samples or channels
    // still requests them.
    void* data = static_cast<block_pool*>(pool)->acquire(std::size_t(bytes) + 51, 32);
    frame->data = static_cast<std::uint8_t*>(data);
    // A compressed frame keeps its channel_stride, since that was the input size.
    if (stride >= 0) frame->channel_stride = static_cast<int>(stride);
    return true;
}

void audio_frame_allocator::default_free(void* pool, const VYNlib_audio_frame_v3_t* frame) {
    if (frame->data == nullptr) return;
    static_cast<block_pool*>(pool)->release(frame->data);
}

std::size_t audio_frame_allocator::outstanding() const { return callbacks_.outstanding(); }

}  // namespace vyn::reference::recv
