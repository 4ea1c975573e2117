#pragma once
// What a sequence parameter set says about the pictures: coded and cropped
// size, chroma format, bit depth, sample aspect, field coding and the colour
// signal description. Read from the NAL unit bytes (header included).
#include <cstdint>

namespace Processing::VYN::Codecs::details::h26x {

class rbsp_reader;

struct sequence_info {
    uint32_t profile_idc = 0;
    uint32_t chroma_format_idc = 1;  // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
    bool bit_depth_known = false;
    uint32_t bit_depth_luma_minus8 = 0;
    uint32_t bit_depth_chroma_minus8 = 0;
    uint32_t coded_width = 0;  // luma samples
    uint32_t coded_height = 0;
    uint32_t width = 0;  // after the cropping window
    uint32_t height = 0;
    uint32_t sar_width = 0;  // 0: not given
    uint32_t sar_height = 0;
    uint32_t field_count = 1;  // 2: the stream codes fields
    bool signal_type_present = false;
    uint32_t full_range = 0;
    bool colour_description_present = false;
    uint32_t colour_primaries = 2;
    uint32_t transfer_characteristics = 2;
    uint32_t matrix_coefficients = 2;

    uint32_t bit_depth() const {
        return (bit_depth_luma_minus8 > bit_depth_chroma_minus8 ? bit_depth_luma_minus8
                                                                : bit_depth_chroma_minus8) + 8;
    }
};

// False for a unit that is cut short, out of range or not an SPS.
bool read_h264_sps(const uint8_t* unit, uint64_t size, sequence_info& out);
bool read_hevc_sps(const uint8_t* unit, uint64_t size, sequence_info& out);

// The HEVC SPS body (from behind the two-byte header): up to the bit depths,
// or on through the VUI's field coding. False when a value is out of range or
// the data ended first; what was read up to there stays in `out`.
enum class hevc_walk_until { bit_depth, colour };
bool walk_hevc_sps(rbsp_reader& r, sequence_info& out, hevc_walk_until until);

}  // namespace Processing::VYN::Codecs::details::h26x
