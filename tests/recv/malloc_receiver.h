/*
 * Gives video stages heap buffers and records each address until its frame is freed, so one still
 * recorded at destruction fails the test.
 */
#pragma once
// A receiver double for video stage tests: frames from malloc, sized for
// their layout; every frame must be freed before it goes.
#include "codecs/framework/fourcc.h"
#include "core/settings/settings.h"
#include "recv/video_stage/video_stage_receiver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace vyn::reference::recv {

class malloc_receiver : public video_stage_receiver {
public:
    ~malloc_receiver() override { EXPECT_TRUE(live.empty()); }
    void allocate_video(video_frame& f) override {
        // Stride times height covers the first plane: 3840 by 1080 gives 4147200 bytes, which
        // UYVA's extra half brings to 6220800.
        int64_t bytes = int64_t(f.stride) * f.height;
        if (f.fourcc == Processing::VYN::Codecs::fourcc::UYVA) bytes += bytes / 2;
        if (f.fourcc == Processing::VYN::Codecs::fourcc::P216) bytes *= 2;
        if (f.fourcc == Processing::VYN::Codecs::fourcc::PA16) bytes *= 3;
        f.data = static_cast<uint8_t*>(std::malloc(size_t(bytes)));
        live.insert(f.data);
    }
    void free_video(video_frame& f) override {
        // Metadata must be null or come from new[], unlike the pixels, which come from malloc.
        delete[] f.metadata;
        f.metadata = nullptr;
        live.erase(f.data);
        std::free(f.data);
        // Cleared so that freeing the same frame again does nothing.
        f.data = nullptr;
    }
    passthrough_policy passthrough() const override { return {}; }
    const Processing::VYN::Config::settings& settings() const override { return store; }
    std::set<uint8_t*> live;
    Processing::VYN::Config::settings store{nullptr};
};

}  // namespace vyn::reference::recv
