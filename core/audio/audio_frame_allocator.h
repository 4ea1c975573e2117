#pragma once
// Sample memory of the audio frames a receiver hands out. By default it comes
// from a pool of the receiver; the application may install its own callbacks
// at any time. Every buffer remembers the free callback and opaque value that
// made it, so it is freed by its own allocator whatever is installed later.
#include <cstdint>

#include "core/memory/block_pool.h"
#include "core/memory/callback_allocator.h"
#include "vyn.h"

namespace vyn::reference::recv {

class audio_frame_allocator {
public:
    using allocate_fn = bool (*)(void* opaque, VYNlib_audio_frame_v3_t* frame);
    using free_fn = void (*)(void* opaque, const VYNlib_audio_frame_v3_t* frame);

    // Largest default buffer; frames sized from received counts beyond it get
    // no memory.
    static constexpr std::uint64_t max_buffer_bytes = 256ull << 20;

    audio_frame_allocator();
    ~audio_frame_allocator();
    audio_frame_allocator(const audio_frame_allocator&) = delete;
    audio_frame_allocator& operator=(const audio_frame_allocator&) = delete;

    // Both callbacks, or the defaults when either is null.
    void set_callbacks(void* opaque, allocate_fn allocate, free_fn free);
    // True for any non-null frame; success shows as a non-null data pointer.
    bool allocate(VYNlib_audio_frame_v3_t* frame);
    // Frees the buffer at the frame's data pointer through the callback that
    // made it; unknown pointers are ignored.
    void free(const VYNlib_audio_frame_v3_t* frame);
    void free_audio_v1(const VYNlib_audio_frame_t* frame);
    void free_audio_v2(const VYNlib_audio_frame_v2_t* frame);
    void free_audio_v3(const VYNlib_audio_frame_v3_t* frame);
    static void free_audio_v2_metadata(const VYNlib_audio_frame_v2_t* frame);
    static void free_audio_v3_metadata(const VYNlib_audio_frame_v3_t* frame);
    static void free_metadata_frame(const VYNlib_metadata_frame_t* frame);

    static bool default_allocate(void* pool, VYNlib_audio_frame_v3_t* frame);
    static void default_free(void* pool, const VYNlib_audio_frame_v3_t* frame);

    std::size_t outstanding() const;

private:
    // The pool comes first: the callbacks' default opaque value points at it.
    Processing::VYN::Plugins::Lib::memory::block_pool pool_;
    callback_allocator<VYNlib_audio_frame_v3_t> callbacks_;
};

}  // namespace vyn::reference::recv
