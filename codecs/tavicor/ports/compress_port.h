#pragma once
// Engine A behind the common codec interface, for uncompressed pictures
// whose metadata asks for Tavicor compression with a `compress` element.
// `prepare` encodes at once; `process` copies the picture out.
#include "codecs/framework/codec_interface.h"
#include "codecs/tavicor/ports/compress_settings.h"
#include "core/threads/async_worker.h"

#include <array>
#include <cstdint>
#include <vector>

struct tqc_encoder;

namespace Processing::VYN::Codecs::details::video_codec_impl::tavicor {

class compress_port : public codec_interface::video {
public:
    explicit compress_port(const video_format& in);
    ~compress_port() override;
    compress_port(const compress_port&) = delete;
    compress_port& operator=(const compress_port&) = delete;

    // `size` is the input's row stride in bytes (first plane); the input's
    // data size must cover every plane at that stride.
    bool prepare(video_format& out, const video_format& in, const uint8_t* data,
                 int64_t size) override;
    bool process(video_format& out, const video_format& destination, uint8_t* buffer,
                 int64_t capacity) override;

    // Input FourCCs the port takes: the engine's own layouts, and the layouts
    // it converts to UYVY (with alpha for BGRA and AYUV) first.
    static bool accepts_input(uint32_t fourcc);
    // The running engine, for inspection.
    const tqc_encoder* engine() const { return engine_; }

    uint8_t unusable = 1;

private:
    bool configure(const video_format& in, uint32_t tavicor_fourcc, int64_t frame_height);
    void free_engine();
    // Converts a picture the engine does not read into the scratch planes.
    void convert_input(const video_format& in, const uint8_t* data, int32_t stride);

    tqc_encoder* engine_ = nullptr;
    compress_settings settings_;
    int32_t quality_ = -1;  // of the running engine
    uint32_t width_ = 0;
    uint32_t frame_height_ = 0;
    uint32_t engine_height_ = 0;
    uint32_t interlaced_ = 0;
    uint32_t tavicor_fourcc_ = 0;
    uint32_t input_fourcc_ = 0;
    // UYVY and alpha planes of converted inputs, sized once per engine.
    std::vector<uint8_t> uyvy_scratch_, alpha_scratch_;
    int32_t uyvy_stride_ = 0, alpha_stride_ = 0;
    std::vector<uint8_t> output_;
    int64_t encoded_size_ = 0;
    std::array<async_worker_ptr, 4> workers_;
};

}  // namespace Processing::VYN::Codecs::details::video_codec_impl::tavicor
