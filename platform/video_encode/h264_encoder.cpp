/*
 * Encodes NV12 pictures to H.264 with x264, which is loaded at run time. open fills in missing
 * settings, starts the encoder and stores the SPS and PPS apart from the stream; each encode then
 * yields at most one sample of length-prefixed units that need those sets to be decoded. The table
 * of x264 functions is shared by the process, and open fails when it is incomplete. close returns
 * an encoder to its unopened state, and both open and the destructor run it.
 */
#include "platform/video_encode/h264_encoder.h"

#include <dlfcn.h>

#include <algorithm>
#include <thread>
#include <type_traits>

extern "C" {
#include <x264.h>
}

namespace vyn::platform {
namespace {

// Two steps, because # does not expand its argument: with X264_BUILD defined as 164, one step
// would give the text X264_BUILD, two give 164.
#define VYN_X264_STR2(x) #x
#define VYN_X264_STR(x) VYN_X264_STR2(x)

struct x264_calls {
    int (*param_default_preset)(x264_param_t*, const char*, const char*) = nullptr;
    x264_t* (*encoder_open)(x264_param_t*) = nullptr;
    int (*encoder_headers)(x264_t*, x264_nal_t**, int*) = nullptr;
    int (*encoder_encode)(x264_t*, x264_nal_t**, int*, x264_picture_t*, x264_picture_t*) = nullptr;
    void (*encoder_close)(x264_t*) = nullptr;
    void (*picture_init)(x264_picture_t*) = nullptr;
    bool ready = false;
};

// Loaded once, kept for the life of the process.
const x264_calls& x264() {
    static const x264_calls calls = [] {
        x264_calls c;
        void* lib = ::dlopen(h264_library_name().c_str(), RTLD_LAZY | RTLD_LOCAL);
        // Returns the table with ready still false, so callers must check that before using a
        // pointer.
        if (lib == nullptr) return c;
        auto bind = [lib](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
            return fn != nullptr;
        };
        // Binding stops at the first missing name and leaves ready false. The name of the open
        // function carries the build number, so a library of another build, whose structures may
        // be laid out differently, does not bind.
        c.ready = bind(c.param_default_preset, "x264_param_default_preset") &&
                  bind(c.encoder_open, "x264_encoder_open_" VYN_X264_STR(X264_BUILD)) &&
                  bind(c.encoder_headers, "x264_encoder_headers") &&
                  bind(c.encoder_encode, "x264_encoder_encode") &&
                  bind(c.encoder_close, "x264_encoder_close") &&
                  bind(c.picture_init, "x264_picture_init");
        return c;
    }();
    return calls;
}

constexpr int nal_type_sps = 7;
constexpr int nal_type_pps = 8;

}  // namespace

std::string h264_library_name() { return "libx264.so." VYN_X264_STR(X264_BUILD); }

bool h264_encoding_available() { return x264().ready; }

// A rate that is not positive, below 1 or above 240 pictures a second is replaced by 30000/1001.
// For 1920x1080 at 30/1 the result is 2073600 * 12 * 30 / 100 = 7464960 bit/s; small pictures get
// at least 100000.
int64_t default_h264_bitrate(int32_t width, int32_t height, int32_t rate_n, int32_t rate_d) {
    // 0.12 bits a pixel: about 15 Mbit/s for 1080p60, 7.5 for 1080p30.
    if (rate_n <= 0 || rate_d <= 0 || rate_n > 240 * int64_t(rate_d) || rate_n < rate_d) {
        rate_n = 30000;
        rate_d = 1001;
    }
    const int64_t pixels = int64_t(std::clamp(width, 1, 1 << 16)) * std::clamp(height, 1, 1 << 16);
    return std::max<int64_t>(pixels * 12 * rate_n / (100 * int64_t(rate_d)), 100000);
}

h264_encoder::~h264_encoder() { close(); }

// May be called repeatedly. A non-null encoder_ implies that the library was loaded, so the table
// needs no check.
void h264_encoder::close() {
    if (encoder_) x264().encoder_close(encoder_);
    encoder_ = nullptr;
    parameter_sets_.clear();
}

bool h264_encoder::open(const h264_encoder_config& config) {
    // Comes before the checks, so a failed open also ends the stream that was running. Odd sizes
    // are refused below because NV12 halves the chroma in both directions.
    close();
    const x264_calls& x = x264();
    if (!x.ready || config.width <= 0 || config.height <= 0 || config.width % 2 != 0 ||
        config.height % 2 != 0)
        return false;
    config_ = config;
    if (config_.frame_rate_n <= 0 || config_.frame_rate_d <= 0) {
        config_.frame_rate_n = 30000;
        config_.frame_rate_d = 1001;
    }
    if (config_.bitrate <= 0)
        config_.bitrate = default_h264_bitrate(config_.width, config_.height, config_.frame_rate_n,
                                               config_.frame_rate_d);
    // hardware_concurrency may return 0 when it cannot tell, which the clamp turns into 1; 16
    // cores give 4.
    if (config_.threads <= 0)
        config_.threads = int32_t(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    config_.threads = std::min(config_.threads, max_h264_threads);
    if (config_.preset == nullptr) config_.preset = default_h264_preset;

    x264_param_t p;
    // Must come before the assignments below, since it fills the whole structure and would
    // overwrite them. The zerolatency tuning turns off lookahead and B-frames, which would hold
    // pictures back.
    if (x.param_default_preset(&p, config_.preset, "zerolatency") < 0) return false;
    p.i_log_level = X264_LOG_NONE;
    p.i_threads = config_.threads;
    // The threads share the slices of one picture instead of working on several pictures, which
    // would add delay.
    p.b_sliced_threads = 1;
    p.i_width = config_.width;
    p.i_height = config_.height;
    p.i_csp = X264_CSP_NV12;
    p.i_fps_num = uint32_t(config_.frame_rate_n);
    p.i_fps_den = uint32_t(config_.frame_rate_d);
    // The time base is the inverse of the frame rate, so one tick is one frame and the pts given
    // to encode counts frames.
    p.i_timebase_num = uint32_t(config_.frame_rate_d);
    p.i_timebase_den = uint32_t(config_.frame_rate_n);
    p.b_vfr_input = 0;
    p.b_annexb = 0;          // 4-byte lengths in front of the units
    p.b_repeat_headers = 0;  // parameter sets apart, and no version SEI in the stream
    // x264 takes kbit/s: 7464960 becomes 7464. The cap keeps the value within int.
    const int kbits = int(std::min<int64_t>(config_.bitrate / 1000, 2000000));
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = kbits;
    p.rc.i_vbv_max_bitrate = kbits;
    p.rc.i_vbv_buffer_size = kbits;  // one second at the rate
    p.vui.b_fullrange = 0;
    p.vui.i_colorprim = 1;  // BT.709
    p.vui.i_transfer = 1;
    p.vui.i_colmatrix = 1;

    encoder_ = x.encoder_open(&p);
    if (encoder_ == nullptr) return false;
    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x.encoder_headers(encoder_, &nals, &count) < 0) {
        close();
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const x264_nal_t& n = nals[i];
        // Skips the other units x264 returns with the headers, such as its version SEI. The first
        // four payload bytes are the length prefix, which is left out of the stored sets.
        if ((n.i_type != nal_type_sps && n.i_type != nal_type_pps) || n.i_payload <= 4) continue;
        parameter_sets_.emplace_back(n.p_payload + 4, n.p_payload + n.i_payload);
    }
    if (parameter_sets_.size() != 2) {
        close();
        return false;
    }
    return true;
}

// True with produced false means that x264 took the picture but gave nothing out yet; out is then
// unchanged. False means no open encoder or an x264 error.
bool h264_encoder::encode(const nv12_picture& picture, int64_t pts, bool force_keyframe,
                          h264_sample& out, bool& produced) {
    produced = false;
    if (encoder_ == nullptr) return false;
    const x264_calls& x = x264();
    x264_picture_t in, coded;
    // Sets defaults only and allocates no planes; they stay the caller's, so there is nothing to
    // free afterwards.
    x.picture_init(&in);
    in.img.i_csp = X264_CSP_NV12;
    in.img.i_plane = 2;
    in.img.plane[0] = const_cast<uint8_t*>(picture.y);  // x264 only reads the input
    in.img.i_stride[0] = picture.y_stride;
    in.img.plane[1] = const_cast<uint8_t*>(picture.uv);
    in.img.i_stride[1] = picture.uv_stride;
    in.i_pts = pts;
    in.i_type = force_keyframe ? X264_TYPE_IDR : X264_TYPE_AUTO;
    x264_nal_t* nals = nullptr;
    int count = 0;
    // The units stay in x264's memory and last only until its next call, so they are copied into
    // out.
    const int bytes = x.encoder_encode(encoder_, &nals, &count, &in, &coded);
    if (bytes < 0) return false;
    if (bytes == 0 || count == 0) return true;
    // x264 hands its units back to back in one block.
    out.units.assign(nals[0].p_payload, nals[0].p_payload + bytes);
    // Keyframe flag and pts are read from coded, which describes the picture that came out, not
    // necessarily the one put in.
    out.keyframe = coded.b_keyframe != 0;
    out.pts = coded.i_pts;
    produced = true;
    return true;
}

}  // namespace vyn::platform
