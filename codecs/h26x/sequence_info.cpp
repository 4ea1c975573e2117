/*
 * Reads picture size, bit depth, chroma format, pixel aspect, colour description and field coding
 * from H.264 and HEVC sequence parameter sets. Both readers check the unit type, reset the result
 * and walk the fields strictly in order, because most have variable length and one skipped wrongly
 * would shift all that follow. The small helpers read or skip the parts that would clutter the
 * walk. Counts from the stream are limited before they drive a loop or index an array. A false
 * result can leave the output partly filled, so callers should use it only on success.
 */
#include "codecs/h26x/sequence_info.h"

#include "codecs/h26x/bitstream.h"

#include <algorithm>

namespace Processing::VYN::Codecs::details::h26x {
namespace {

constexpr uint32_t max_dimension = 16384;  // luma samples; no profile goes beyond

// Sample aspect ratios of aspect_ratio_idc 1 to 16.
constexpr uint16_t sar_table[17][2] = {
    {0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11}, {20, 11}, {32, 11},
    {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1},
};

// aspect_ratio_info, shared by both standards' VUI.
void read_aspect_ratio(rbsp_reader& r, sequence_info& out) {
    if (!r.read_flag()) return;
    const uint32_t idc = r.read_bits(8);
    // 255 means that the ratio follows as two 16-bit numbers. Index 0 and the values from 17 to
    // 254 leave the output as it was.
    if (idc == 255) {
        out.sar_width = r.read_bits(16);
        out.sar_height = r.read_bits(16);
    } else if (idc >= 1 && idc <= 16) {
        out.sar_width = sar_table[idc][0];
        out.sar_height = sar_table[idc][1];
    }
}

// video_signal_type up to the colour description, shared by both VUIs.
void read_video_signal_type(rbsp_reader& r, sequence_info& out) {
    if (!r.read_flag()) return;
    out.signal_type_present = true;
    r.read_bits(3);  // video_format
    out.full_range = r.read_bits(1);
    // The range flag can be present without the three colour codes, so the two have separate
    // presence marks.
    if (!r.read_flag()) return;
    out.colour_description_present = true;
    out.colour_primaries = r.read_bits(8);
    out.transfer_characteristics = r.read_bits(8);
    out.matrix_coefficients = r.read_bits(8);
}

// False when a delta lies outside -128..127.
bool skip_h264_scaling_list(rbsp_reader& r, int count) {
    // Values are coded as differences from the last one. Once `next` becomes 0, no more deltas are
    // coded and the rest of the list repeats `last`: a first delta of -8 gives (8 - 8 + 256) % 256
    // = 0, so nothing further is read.
    int32_t last = 8, next = 8;
    for (int j = 0; j < count && !r.exhausted(); ++j) {
        if (next != 0) {
            const int32_t delta = r.read_se();
            if (delta < -128 || delta > 127) return false;
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return true;
}

// Only these profiles carry the chroma format, bit depth and scaling fields. For others the reader
// must not look for them.
bool h264_has_chroma_fields(uint32_t profile) {
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128:
    case 138: case 139: case 134: case 135:
        return true;
    default:
        return false;
    }
}

// A cropping (conformance) window: its flag, then the four offsets.
void read_window(rbsp_reader& r, uint32_t& left, uint32_t& right, uint32_t& top, uint32_t& bottom) {
    if (!r.read_flag()) return;
    left = r.read_ue();
    right = r.read_ue();
    top = r.read_ue();
    bottom = r.read_ue();
}

// Cropped size from the coded size and a window in chroma units.
bool crop(sequence_info& out, uint32_t unit_x, uint32_t unit_y, uint32_t left, uint32_t right,
          uint32_t top, uint32_t bottom) {
    // The sums are made in 64 bits because the offsets are unchecked 32-bit values. A window that
    // would leave no samples in either direction is refused.
    const uint64_t cx = (uint64_t(left) + right) * unit_x;
    const uint64_t cy = (uint64_t(top) + bottom) * unit_y;
    if (cx >= out.coded_width || cy >= out.coded_height) return false;
    out.width = out.coded_width - uint32_t(cx);
    out.height = out.coded_height - uint32_t(cy);
    return true;
}

void skip_hevc_profile_tier_level(rbsp_reader& r, uint32_t max_sub_layers_minus1) {
    // The general profile and level take 96 bits: 88 for the profile fields and 8 for the level.
    r.skip_bits(2 + 1 + 5 + 32 + 4 + 44 + 8);
    bool profile_present[8] = {}, level_present[8] = {};
    for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
        profile_present[i] = r.read_flag();
        level_present[i] = r.read_flag();
    }
    // With sub-layers present, the flag pairs are padded to eight. For a value of 2, two pairs are
    // read above and six are skipped here, 16 bits in all.
    if (max_sub_layers_minus1 > 0)
        for (uint32_t i = max_sub_layers_minus1; i < 8; ++i) r.read_bits(2);
    for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
        if (profile_present[i]) r.skip_bits(88);
        if (level_present[i]) r.skip_bits(8);
    }
}

bool skip_hevc_scaling_list_data(rbsp_reader& r) {
    for (int size_id = 0; size_id < 4; ++size_id) {
        // The largest size has only matrices 0 and 3, hence the step of 3.
        for (int matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
            if (!r.read_flag()) {
                if (r.read_ue() > 5) return false;  // scaling_list_pred_matrix_id_delta
                continue;
            }
            // Gives 16 coefficients for the smallest size and 64 for the other three. The two
            // largest sizes also code a separate DC value first.
            const int coefficients = std::min(64, 1 << (4 + (size_id << 1)));
            if (size_id > 1) r.read_se();
            for (int i = 0; i < coefficients; ++i) r.read_se();
            if (r.exhausted()) return false;
        }
    }
    return true;
}

// st_ref_pic_set of the SPS; `delta_pocs` holds NumDeltaPocs of the sets before.
bool skip_hevc_short_term_set(rbsp_reader& r, uint32_t index, uint32_t* delta_pocs) {
    // The first set has no earlier one to build on, so its prediction flag is not in the stream
    // and must not be read.
    if (index != 0 && r.read_flag()) {  // predicted from the set before
        r.read_bits(1);                 // delta_rps_sign
        if (r.read_ue() > 32767) return false;
        uint32_t count = 0;
        // The loop runs once more than the earlier set has entries, as that set's own picture
        // counts too: 4 entries give 5 rounds. The second flag is coded only when the first is
        // clear.
        for (uint32_t j = 0; j <= delta_pocs[index - 1]; ++j) {
            const bool used = r.read_flag();
            const bool use_delta = used ? true : r.read_flag();
            if (use_delta) ++count;
        }
        if (count > 32) return false;
        delta_pocs[index] = count;
        return !r.exhausted();
    }
    const uint32_t negative = r.read_ue();
    const uint32_t positive = r.read_ue();
    // Both counts are checked before they are added, so a set has at most 32 entries, the same
    // limit as for a predicted one.
    if (negative > 16 || positive > 16) return false;
    for (uint32_t i = 0; i < negative + positive; ++i) {
        if (r.read_ue() > 32767) return false;
        r.read_bits(1);
    }
    delta_pocs[index] = negative + positive;
    return !r.exhausted();
}

}  // namespace

bool read_h264_sps(const uint8_t* unit, uint64_t size, sequence_info& out) {
    // The unit starts at its one-byte header, without a start code. The low five bits hold the
    // type: 0x67 gives 7. The size must fit the reader's 32-bit length.
    if (!unit || size < 4 || size > 0xffffffffu || (unit[0] & 0x1f) != 7) return false;
    out = sequence_info{};
    rbsp_reader r(unit + 1, uint32_t(size - 1));
    out.profile_idc = r.read_bits(8);
    r.read_bits(8);  // constraint flags
    r.read_bits(8);  // level_idc
    if (r.read_ue() > 31) return false;
    if (h264_has_chroma_fields(out.profile_idc)) {
        out.chroma_format_idc = r.read_ue();
        if (out.chroma_format_idc > 3) return false;
        if (out.chroma_format_idc == 3) r.read_bits(1);
        out.bit_depth_luma_minus8 = r.read_ue();
        out.bit_depth_chroma_minus8 = r.read_ue();
        if (out.bit_depth_luma_minus8 > 6 || out.bit_depth_chroma_minus8 > 6) return false;
        r.read_bits(1);  // qpprime_y_zero_transform_bypass_flag
        if (r.read_flag()) {
            // 4:4:4 has 12 lists, the other formats 8. The first six are 4x4 with 16 entries, the
            // rest 8x8 with 64.
            const int lists = out.chroma_format_idc != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i)
                if (r.read_flag() && !skip_h264_scaling_list(r, i < 6 ? 16 : 64)) return false;
        }
    }
    out.bit_depth_known = true;
    if (r.read_ue() > 12) return false;  // log2_max_frame_num_minus4
    const uint32_t poc_type = r.read_ue();
    if (poc_type == 0) {
        if (r.read_ue() > 12) return false;
    } else if (poc_type == 1) {
        r.read_bits(1);
        r.read_se();
        r.read_se();
        const uint32_t cycle = r.read_ue();
        if (cycle > 255) return false;
        for (uint32_t i = 0; i < cycle; ++i) r.read_se();
    } else if (poc_type != 2) {
        return false;
    }
    if (r.read_ue() > 16) return false;  // max_num_ref_frames
    r.read_bits(1);
    const uint32_t width_mbs = r.read_ue() + 1;
    const uint32_t height_units = r.read_ue() + 1;
    const bool frame_mbs_only = r.read_flag();
    if (!frame_mbs_only) r.read_bits(1);  // mb_adaptive_frame_field_flag
    r.read_bits(1);                        // direct_8x8_inference_flag
    // The zero tests catch a code of 0xffffffff, which wraps when 1 is added. The upper limit of
    // 1024 units keeps the multiplications below within 32 bits.
    if (width_mbs == 0 || height_units == 0 || width_mbs > max_dimension / 16 ||
        height_units > max_dimension / 16)
        return false;
    out.field_count = frame_mbs_only ? 1 : 2;
    out.coded_width = width_mbs * 16;
    // With field coding the height is counted in units of a field, so it is doubled: 34 units give
    // 34 * 16 * 2 = 1088 lines.
    out.coded_height = height_units * 16 * (frame_mbs_only ? 1 : 2);
    uint32_t left = 0, right = 0, top = 0, bottom = 0;
    read_window(r, left, right, top, bottom);
    const uint32_t sub_w = out.chroma_format_idc == 1 || out.chroma_format_idc == 2 ? 2 : 1;
    const uint32_t sub_h = out.chroma_format_idc == 1 ? 2 : 1;
    const uint32_t unit_x = out.chroma_format_idc == 0 ? 1 : sub_w;
    // Offsets count chroma samples, and frame lines in pairs when fields are allowed. For 1088
    // lines of 4:2:0, a bottom offset of 4 in a progressive stream removes 4 * 2 = 8 and leaves
    // 1080; with fields, an offset of 2 does the same.
    const uint32_t unit_y = (out.chroma_format_idc == 0 ? 1 : sub_h) * (frame_mbs_only ? 1 : 2);
    if (!crop(out, unit_x, unit_y, left, right, top, bottom)) return false;
    if (r.read_flag()) {  // vui_parameters_present_flag
        read_aspect_ratio(r, out);
        if (r.read_flag()) r.read_bits(1);  // overscan
        read_video_signal_type(r, out);
    }
    // The VUI is read only as far as the colour description. This last test rejects a set that
    // ended before the fields above.
    return !r.exhausted();
}

// Expects the reader just past the two-byte unit header. `until` chooses between stopping at the
// bit depths and going on to the colour description and field flag.
bool walk_hevc_sps(rbsp_reader& r, sequence_info& out, hevc_walk_until until) {
    r.read_bits(4);  // sps_video_parameter_set_id
    const uint32_t max_sub_layers_minus1 = r.read_bits(3);
    r.read_bits(1);
    skip_hevc_profile_tier_level(r, max_sub_layers_minus1);
    const uint32_t sps_id = r.read_ue();
    out.chroma_format_idc = r.read_ue();
    if (out.chroma_format_idc == 3) r.read_bits(1);
    out.coded_width = r.read_ue();
    out.coded_height = r.read_ue();
    uint32_t left = 0, right = 0, top = 0, bottom = 0;
    read_window(r, left, right, top, bottom);
    out.bit_depth_luma_minus8 = r.read_ue();
    out.bit_depth_chroma_minus8 = r.read_ue();
    out.bit_depth_known = true;
    // The range checks below belong to the longer walk only; this exit just asks that the data
    // reached this far.
    if (until == hevc_walk_until::bit_depth) return !r.exhausted();

    if (sps_id > 15 || out.chroma_format_idc > 3 || out.bit_depth_luma_minus8 > 8 ||
        out.bit_depth_chroma_minus8 > 8 || max_sub_layers_minus1 > 6)
        return false;
    if (out.coded_width == 0 || out.coded_height == 0 || out.coded_width > max_dimension ||
        out.coded_height > max_dimension)
        return false;
    const uint32_t sub_w = out.chroma_format_idc == 1 || out.chroma_format_idc == 2 ? 2 : 1;
    const uint32_t sub_h = out.chroma_format_idc == 1 ? 2 : 1;
    if (!crop(out, sub_w, sub_h, left, right, top, bottom)) return false;

    const uint32_t log2_max_poc_lsb = r.read_ue() + 4;
    if (log2_max_poc_lsb > 16) return false;
    const bool ordering_for_all = r.read_flag();
    // Without the flag only the highest sub-layer's three values are coded, so the loop runs once.
    for (uint32_t i = ordering_for_all ? 0 : max_sub_layers_minus1; i <= max_sub_layers_minus1; ++i) {
        r.read_ue();
        r.read_ue();
        r.read_ue();
    }
    for (int i = 0; i < 6; ++i)
        if (r.read_ue() > 32) return false;  // coding-block and transform sizes
    // The second flag exists only when the first is set, and the list data only when both are. The
    // short-circuit keeps the reader in step.
    if (r.read_flag() && r.read_flag() && !skip_hevc_scaling_list_data(r)) return false;
    r.read_bits(1);  // amp_enabled_flag
    r.read_bits(1);  // sample_adaptive_offset_enabled_flag
    if (r.read_flag()) {  // pcm_enabled_flag
        r.read_bits(8);
        r.read_ue();
        r.read_ue();
        r.read_bits(1);
    }
    const uint32_t short_term_sets = r.read_ue();
    // Matches the size of `delta_pocs`, where each set leaves its count for the next one to use.
    if (short_term_sets > 64) return false;
    uint32_t delta_pocs[64] = {};
    for (uint32_t i = 0; i < short_term_sets; ++i)
        if (!skip_hevc_short_term_set(r, i, delta_pocs)) return false;
    if (r.read_flag()) {  // long_term_ref_pics_present_flag
        const uint32_t long_term = r.read_ue();
        if (long_term > 32) return false;
        for (uint32_t i = 0; i < long_term; ++i) {
            // The field is as wide as the picture order count's low part, which was limited to 16
            // bits above.
            r.read_bits(int(log2_max_poc_lsb));
            r.read_bits(1);
        }
    }
    r.read_bits(1);  // sps_temporal_mvp_enabled_flag
    r.read_bits(1);  // strong_intra_smoothing_enabled_flag
    // Tested before the VUI flag, so that a set cut short is not taken for one without a VUI.
    if (r.exhausted()) return false;
    if (!r.read_flag()) return true;  // no VUI
    read_aspect_ratio(r, out);
    if (r.read_flag()) r.read_bits(1);  // overscan
    read_video_signal_type(r, out);
    if (r.read_flag()) {  // chroma_loc_info_present_flag
        r.read_ue();
        r.read_ue();
    }
    r.read_bits(1);  // neutral_chroma_indication_flag
    if (r.read_flag()) out.field_count = 2;  // field_seq_flag: every picture is a field
    return !r.exhausted();
}

bool read_hevc_sps(const uint8_t* unit, uint64_t size, sequence_info& out) {
    // The type is in bits 1 to 6 of the first header byte: 0x42 shifted right by one gives 33.
    if (!unit || size < 6 || size > 0xffffffffu || ((unit[0] >> 1) & 63) != 33) return false;
    out = sequence_info{};
    rbsp_reader r(unit + 2, uint32_t(size - 2));
    return walk_hevc_sps(r, out, hevc_walk_until::colour);
}

}  // namespace Processing::VYN::Codecs::details::h26x
