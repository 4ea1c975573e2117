#pragma once
// What the H.264/HEVC decoder needs of a platform video decoder: format
// descriptions made from parameter sets (or a default one of a size) that
// answer the field count, pixel aspect, dimensions and bits per component,
// and a session that takes samples of length-prefixed NAL units and calls
// back, before its decode call returns, with a status, info flags and a
// picture. The pictures are counted references into the platform's memory.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vyn::platform::video_decode {

// Four characters read as one big-endian number, as platform codes are.
constexpr uint32_t platform_code(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

inline constexpr uint32_t codec_avc1 = platform_code("avc1");
inline constexpr uint32_t codec_hvc1 = platform_code("hvc1");

// Pixel types of decoded pictures. The two-plane kinds are those a hardware
// decoder gives; the planar ones are what a software decoder makes, passed on
// without a repack.
inline constexpr uint32_t pixel_420v = platform_code("420v");  // 8-bit Y, CbCr; video range
inline constexpr uint32_t pixel_420f = platform_code("420f");  // the same, full range
inline constexpr uint32_t pixel_x420 = platform_code("x420");  // 10-bit in the high bits; video range
inline constexpr uint32_t pixel_xf20 = platform_code("xf20");  // the same, full range
inline constexpr uint32_t pixel_y420 = platform_code("y420");  // 8-bit Y, Cb, Cr planes, 4:2:0
inline constexpr uint32_t pixel_y4a0 = platform_code("y4a0");  // 10-bit planar 4:2:0, low bits
inline constexpr uint32_t pixel_y422 = platform_code("y422");  // 8-bit planar 4:2:2
inline constexpr uint32_t pixel_other = platform_code("????");

// Info flag of a callback: the platform dropped the frame.
inline constexpr uint32_t info_frame_dropped = 2;

// Statuses (0 is success).
inline constexpr int32_t status_bad_parameter = -12710;
inline constexpr int32_t status_no_decoder = -12906;
inline constexpr int32_t status_out_of_memory = -12904;

class picture {
public:
    uint32_t pixel_type = pixel_other;
    int32_t width = 0;
    int32_t height = 0;
    const uint8_t* plane[3] = {nullptr, nullptr, nullptr};
    int32_t stride[3] = {0, 0, 0};

    void retain() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) recycle();
    }

protected:
    picture() = default;
    virtual ~picture() = default;
    // The last reference went: give the memory back.
    virtual void recycle() = 0;
    void reset_references() { refs_.store(1, std::memory_order_relaxed); }

private:
    std::atomic<int> refs_{1};
};

struct format_description {
    uint32_t codec = codec_avc1;
    uint32_t width = 0;  // displayed size
    uint32_t height = 0;
    uint32_t coded_width = 0;
    uint32_t coded_height = 0;
    uint32_t chroma_format = 0;       // 0 when not known
    uint32_t bits_per_component = 0;  // 0 when not known
    uint32_t field_count = 0;         // 0 when not known
    bool has_pixel_aspect = false;
    uint32_t horizontal_spacing = 1;
    uint32_t vertical_spacing = 1;
    // Copies of the parameter sets, order SPS, PPS, VPS; empty for a default one.
    std::vector<uint8_t> sets[3];

    bool same_sets(const uint8_t* const* data, const uint64_t* sizes, int count) const;
};
using format_description_ptr = std::shared_ptr<const format_description>;

struct session_options {
    bool hardware_requested = false;       // recorded, nothing more
    std::vector<uint32_t> pixel_types;     // wanted, in order of preference; empty: any
};

// Runs before the session's decode call returns. `frame` is the reference the
// sample was submitted under; the picture is only borrowed (retain to keep).
using output_callback = void (*)(void* context, int64_t frame, int32_t status, uint32_t info_flags,
                                 picture* image);

class decode_session {
public:
    virtual ~decode_session() = default;
    // True when the session can decode behind the description without being
    // made anew; it then takes the description's sets along the stream.
    virtual bool can_accept(const format_description_ptr& description) = 0;
    // One sample; 0 or an error status. `data` has the decoder input padding
    // (zero bytes) behind `size`.
    virtual int32_t decode(const uint8_t* data, uint64_t size, int64_t frame) = 0;
};

class decode_platform {
public:
    virtual ~decode_platform() = default;
    // From parameter sets (count 2, or 3 with a VPS); 0 or an error status.
    virtual int32_t create_description(uint32_t codec, const uint8_t* const* sets,
                                       const uint64_t* sizes, int count,
                                       format_description_ptr& out);
    virtual int32_t create_default_description(uint32_t codec, uint32_t width, uint32_t height,
                                               format_description_ptr& out);
    virtual int32_t create_session(const format_description_ptr& description,
                                   const session_options& options, output_callback callback,
                                   void* context, std::unique_ptr<decode_session>& out) = 0;
};

// The platform over the run-time loaded libavcodec, with up to `threads`
// slice threads (frame threads would hold pictures back). Null when FFmpeg is
// not there.
std::shared_ptr<decode_platform> libavcodec_decode_platform(int threads = 4);

}  // namespace vyn::platform::video_decode
