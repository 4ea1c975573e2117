/*
 * Gives out video buffers through a callback allocator whose defaults draw on a pool owned by the
 * same object. With the defaults, an allocation reaches default_allocate, which asks
 * default_layout for stride and size and then takes a block from the pool. Frees for both frame
 * versions end in the same callback allocator. Metadata takes another path and is deleted directly
 * with delete[].
 */
#include "recv/receiver/video_frame_allocator.h"

#include <climits>

#include "codecs/framework/fourcc.h"

namespace vyn::reference::recv {

using Processing::VYN::Plugins::Lib::memory::block_pool;

namespace {

// Rounds up to a multiple of 32: 33 becomes 64, while 0 and 64 stay as they are.
constexpr std::uint64_t round32(std::uint64_t n) { return (n + 31) & ~std::uint64_t(31); }

bool compressed_video(std::uint32_t fourcc) {
    using namespace Processing::VYN::Codecs;
    // Marked codes are compared in their unmarked form, so the list below serves both.
    std::uint32_t plain = is_marked_fourcc(fourcc) ? unmarked_fourcc(fourcc) : fourcc;
    switch (plain) {
        case VYNlib_fourcc_TQC0: case VYNlib_fourcc_TQC2: case VYNlib_fourcc_TQC7:
        case VYNlib_fourcc_tqc0: case VYNlib_fourcc_tqc2: case VYNlib_fourcc_tqc7:
        case VYNlib_fourcc_H264: case VYNlib_fourcc_A264: case VYNlib_fourcc_h264:
        case VYNlib_fourcc_a264: case VYNlib_fourcc_HEVC: case VYNlib_fourcc_AEVC:
        case VYNlib_fourcc_hevc: case VYNlib_fourcc_aevc: return true;
        default: return false;
    }
}

// A minimal frame around a bare data pointer, for buffers still out at destruction, when their
// original frames are not at hand.
VYNlib_video_frame_v2_t default_view(void* data) {
    VYNlib_video_frame_v2_t v;
    v.data = static_cast<std::uint8_t*>(data);
    v.metadata = nullptr;
    v.timestamp = 0;
    return v;
}

}  // namespace

video_frame_allocator::video_frame_allocator() : callbacks_(&default_allocate, &default_free, &pool_) {}

video_frame_allocator::~video_frame_allocator() {
    // Must precede the drain, since default_free hands its blocks back to the pool.
    callbacks_.free_all(&default_view);
    pool_.drain();
}

void video_frame_allocator::set_callbacks(void* opaque, allocate_fn allocate, free_fn free) {
    callbacks_.set_callbacks(opaque, allocate, free);
}

bool video_frame_allocator::allocate(VYNlib_video_frame_v2_t* frame) { return callbacks_.allocate(frame); }

bool video_frame_allocator::free(const VYNlib_video_frame_v2_t* frame) { return callbacks_.free(frame); }

// The free callbacks take version 2 frames, so the fields are carried over into one, with no
// metadata and a zero timestamp.
void video_frame_allocator::free_video_v1(const VYNlib_video_frame_t* frame) {
    if (frame == nullptr) return;
    VYNlib_video_frame_v2_t v;
    v.width = frame->width;
    v.height = frame->height;
    v.fourcc = frame->fourcc;
    v.rate_numerator = frame->rate_numerator;
    v.rate_denominator = frame->rate_denominator;
    v.aspect_ratio = frame->aspect_ratio;
    v.field_format = frame->field_format;
    v.timecode = frame->timecode;
    v.data = frame->data;
    v.stride = frame->stride;
    v.metadata = nullptr;
    v.timestamp = 0;
    free(&v);
}

void video_frame_allocator::free_video_v2(const VYNlib_video_frame_v2_t* frame) {
    if (frame == nullptr) return;
    free_video_v2_metadata(frame);
    // A frame without data has still had its metadata deleted above; there is just no buffer to
    // give back.
    if (frame->data != nullptr) free(frame);
}

void video_frame_allocator::free_video_v2_metadata(const VYNlib_video_frame_v2_t* frame) {
    // The frame is const and keeps its pointer, so this may run only once for the same metadata.
    if (frame != nullptr && frame->metadata != nullptr) delete[] frame->metadata;
}

bool video_frame_allocator::default_layout(std::uint32_t fourcc, int width, int height,
                                           int stride_in, int& stride, std::uint64_t& bytes) {
    if (compressed_video(fourcc)) {
        if (stride_in < 0) return false;
        // The stride passes through unrounded and only the buffer grows: an input of 100 gives
        // stride 100 and 128 bytes.
        stride = stride_in;
        bytes = round32(std::uint64_t(stride_in));
        return bytes <= max_buffer_bytes;
    }
    if (width < 0 || height < 0) return false;
    const std::uint64_t w = std::uint64_t(width), h = std::uint64_t(height);
    // Horizontal pixel pairs share chroma in the layouts that use this, so an odd width counts one
    // more: 5 becomes 6.
    const std::uint64_t even = (w + 1) & ~std::uint64_t(1);
    std::uint64_t s = 0;
    switch (fourcc) {
        case VYNlib_fourcc_UYVY: s = round32(2 * w); bytes = s * h; break;
        case VYNlib_fourcc_UYVA: s = round32(2 * even); bytes = s * h + (s * h) / 2; break;
        case VYNlib_fourcc_P216: s = round32(2 * even); bytes = 2 * s * h; break;
        case VYNlib_fourcc_PA16: s = round32(2 * even); bytes = 3 * s * h; break;
        case VYNlib_fourcc_RGBA: case VYNlib_fourcc_BGRA:
        case VYNlib_fourcc_RGBX: case VYNlib_fourcc_BGRX: s = round32(4 * w); bytes = s * h; break;
        case VYNlib_fourcc_I420: case VYNlib_fourcc_YV12:
            s = round32(even);
            // Luma plus two chroma planes of half stride and half height, rounded up. For 50 by 5
            // the stride is 64, luma takes 320 bytes and chroma 3 * 32 * 2 = 192, together 512.
            bytes = s * h + ((h + 1) / 2) * (s / 2) * 2;
            break;
        case VYNlib_fourcc_NV12: s = round32(even); bytes = 2 * s * h; break;
        default: return false;
    }
    // The stride test also covers overflow: with stride and height both within INT_MAX, even the
    // largest product, 3 * s * h, fits 64 bits.
    if (s > INT_MAX || bytes > max_buffer_bytes) return false;
    stride = int(s);
    return true;
}

bool video_frame_allocator::default_allocate(void* pool, VYNlib_video_frame_v2_t* frame) {
    int stride = 0;
    std::uint64_t bytes = 0;
    // Compressed frames bring their byte size in frame->stride. A refused layout leaves the frame
    // untouched.
    if (!default_layout(frame->fourcc, frame->width, frame->height, frame->stride, stride, bytes))
        return false;
    frame->data = static_cast<std::uint8_t*>(static_cast<block_pool*>(pool)->acquire(std::size_t(bytes) + 51, 32));
    frame->stride = stride;
    return true;
}

void video_frame_allocator::default_free(void* pool, const VYNlib_video_frame_v2_t* frame) {
    if (frame->data != nullptr) static_cast<block_pool*>(pool)->release(frame->data);
}

std::size_t video_frame_allocator::outstanding() const { return callbacks_.outstanding(); }

}  // namespace vyn::reference::recv
