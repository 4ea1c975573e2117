#pragma once
// Small H.264, HEVC and VP9 test streams made with the ffmpeg program, split
// into frames (at access unit delimiters; VP9 from its IVF frames), with
// ffmpeg's own decode of each as the reference. Made once per test process.
#include <cstdint>
#include <string>
#include <vector>

struct h26x_stream {
    std::string name;
    std::string codec;    // "h264", "hevc" or "vp9"
    std::string pix_fmt;  // of the pictures ffmpeg decodes
    int width = 0;
    int height = 0;
    bool lossless = false;
    std::vector<std::vector<uint8_t>> frames;     // in decode order
    std::vector<std::vector<uint8_t>> reference;  // decoded pictures, display order, planes packed
    std::vector<std::vector<uint8_t>> source;     // what was encoded (same layout)
    std::vector<int> decode_index;                // of each reference picture's frame
    std::string file;                             // the whole stream
};

// False with a reason when the ffmpeg program is not there.
bool h26x_streams_available(std::string* why = nullptr);

// Names: h264_ipp, h264_b, h264_lossless, h264_high10, h264_interlaced,
// h264_422, hevc_ipp, hevc_b, hevc_lossless, hevc_main10, vp9.
const h26x_stream& h26x_test_stream(const std::string& name);

// Bytes per sample of a planar layout and its chroma shifts.
struct planar_layout {
    int bytes = 1;
    int shift_x = 1;
    int shift_y = 1;
};
planar_layout planar_layout_of(const std::string& pix_fmt);

// A UYVY picture back to planes packed as ffmpeg writes them: luma, then Cb
// and Cr; with `chroma_420` only the even rows' chroma (4:2:0), else 4:2:2.
std::vector<uint8_t> planar_from_uyvy(const uint8_t* data, int stride, int width, int height, bool chroma_420);
