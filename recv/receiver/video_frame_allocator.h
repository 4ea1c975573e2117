#pragma once
// Memory of the video frames a receiver hands out. By default buffers come
// from a pool of the receiver, sized from the frame's FourCC and dimensions;
// the application may install its own callbacks at any time. Every buffer
// remembers the free callback and opaque value that made it, so it goes back
// through them whatever is installed later.
#include <cstdint>

#include "core/memory/block_pool.h"
#include "core/memory/callback_allocator.h"
#include "vyn.h"

namespace vyn::reference::recv {

class video_frame_allocator {
public:
    using allocate_fn = VYNlib_video_allocate_t;
    using free_fn = VYNlib_video_free_t;

    // Largest default buffer; a frame announcing more gets no memory.
    static constexpr std::uint64_t max_buffer_bytes = 1ull << 30;

    video_frame_allocator();
    ~video_frame_allocator();
    video_frame_allocator(const video_frame_allocator&) = delete;
    video_frame_allocator& operator=(const video_frame_allocator&) = delete;

    // Both callbacks, or the defaults when either is null.
    void set_callbacks(void* opaque, allocate_fn allocate, free_fn free);
    // True for any non-null frame; success shows as a non-null data pointer.
    bool allocate(VYNlib_video_frame_v2_t* frame);
    // Frees through the callback that made the buffer; false for unknown data.
    bool free(const VYNlib_video_frame_v2_t* frame);
    void free_video_v1(const VYNlib_video_frame_t* frame);
    void free_video_v2(const VYNlib_video_frame_v2_t* frame);
    static void free_video_v2_metadata(const VYNlib_video_frame_v2_t* frame);

    // Line stride and buffer size of the default layout; false for FourCCs it
    // does not know or sizes out of range. Compressed FourCCs take the byte
    // size from `stride_in`.
    static bool default_layout(std::uint32_t fourcc, int width, int height, int stride_in,
                               int& stride, std::uint64_t& bytes);
    static bool default_allocate(void* pool, VYNlib_video_frame_v2_t* frame);
    static void default_free(void* pool, const VYNlib_video_frame_v2_t* frame);

    std::size_t outstanding() const;

private:
    // The pool comes first: the callbacks' default opaque value points at it.
    Processing::VYN::Plugins::Lib::memory::block_pool pool_;
    callback_allocator<VYNlib_video_frame_v2_t> callbacks_;
};

}  // namespace vyn::reference::recv
