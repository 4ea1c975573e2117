#pragma once
// H.264 encoding for the library's encoder, on libx264's own interface. The
// library is loaded at run time ("libx264.so.<build>", the build this code
// was compiled against), so libvyn loads without it and does not link it;
// missing, no encoder opens.
//
// Settings: x264's zero-latency tuning (no lookahead, no B-frames, sliced
// threads), so each picture's sample comes back from its own encode call; at
// most four threads; a rate in proportion to pixels a second unless one is
// given, with a one-second VBV buffer at that rate; BT.709 video range
// signalled. Samples hold NAL units behind 4-byte big-endian lengths;
// the parameter sets (SPS, PPS) come apart, x264's own version SEI is left out.
#include <cstdint>
#include <string>
#include <vector>

typedef struct x264_t x264_t;

namespace vyn::platform {

// A 4:2:0 picture: the luma plane, then interleaved CbCr at half height.
struct nv12_picture {
    const uint8_t* y = nullptr;
    int32_t y_stride = 0;
    const uint8_t* uv = nullptr;
    int32_t uv_stride = 0;
};

struct h264_encoder_config {
    int32_t width = 0;
    int32_t height = 0;
    int32_t frame_rate_n = 30000;
    int32_t frame_rate_d = 1001;
    int64_t bitrate = 0;  // bits a second; 0 takes default_h264_bitrate
    int32_t threads = 0;  // 0 takes min(4, processors)
    const char* preset = nullptr;  // null takes default_h264_preset
};

inline constexpr const char* default_h264_preset = "veryfast";
inline constexpr int32_t max_h264_threads = 4;

// Bits a second for a picture size and rate when none is given.
int64_t default_h264_bitrate(int32_t width, int32_t height, int32_t rate_n, int32_t rate_d);

// One encoded picture.
struct h264_sample {
    bool keyframe = false;
    int64_t pts = 0;
    std::vector<uint8_t> units;  // NAL units, each behind a 4-byte big-endian length
};

// True when libx264 of the compiled build loads and has every entry point.
bool h264_encoding_available();
// The file name tried.
std::string h264_library_name();

class h264_encoder {
public:
    h264_encoder() = default;
    ~h264_encoder();
    h264_encoder(const h264_encoder&) = delete;
    h264_encoder& operator=(const h264_encoder&) = delete;

    // False when libx264 is missing or refuses the settings.
    bool open(const h264_encoder_config& config);
    void close();
    bool is_open() const { return encoder_ != nullptr; }

    // Encodes one picture; `pts` in units of the frame duration. `produced`
    // tells whether `out` received a sample. False on an encoder error.
    bool encode(const nv12_picture& picture, int64_t pts, bool force_keyframe, h264_sample& out,
                bool& produced);

    // The sequence and picture parameter sets, without start codes or lengths.
    const std::vector<std::vector<uint8_t>>& parameter_sets() const { return parameter_sets_; }
    const h264_encoder_config& config() const { return config_; }

private:
    x264_t* encoder_ = nullptr;
    h264_encoder_config config_;
    std::vector<std::vector<uint8_t>> parameter_sets_;
};

}  // namespace vyn::platform
