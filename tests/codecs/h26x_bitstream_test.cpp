/*
 * Checks the H.264 and HEVC bitstream helpers against streams whose every bit is known. bit_writer
 * and escape form the base of two SPS builders, hevc_sps and h264_sps, which write the syntax
 * elements in the order of the standards and return a finished NAL unit. The tests feed those
 * units, or short byte arrays written by hand, to the start code search, the unit classifier, the
 * bit reader and the SPS readers. An element added, dropped or moved in a builder shifts all bits
 * behind it, so a builder and the values its tests expect have to change together.
 */
#include "codecs/framework/fourcc.h"
#include "codecs/h26x/bitstream.h"
#include "codecs/h26x/sequence_info.h"
#include "core/diag/log_printf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace C = Processing::VYN::Codecs;
namespace h = C::details::h26x;
using bytes = std::vector<uint8_t>;

namespace {

// Writes bits most significant first, and Exp-Golomb codes.
struct bit_writer {
    bytes out;
    // Bits taken in the last byte. Starting at 8 means "full", so the first bit() opens a byte and
    // an unused writer stays empty.
    int used = 8;
    void bit(uint32_t b) {
        if (used == 8) {
            out.push_back(0);
            used = 0;
        }
        // With three bits used the mask is 0x80 >> 3 = 0x10, the fourth bit from the top. Zeros
        // need no write because the byte was pushed as 0.
        if (b) out.back() |= uint8_t(0x80 >> used);
        ++used;
    }
    // Writes the low n bits of v. n must not exceed 32, since v is shifted by up to n - 1.
    void bits(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
    }
    void ue(uint32_t v) {
        // 64 bits wide so that v = 0xffffffff does not wrap to 0 when one is added.
        const uint64_t x = uint64_t(v) + 1;
        int n = 0;
        while ((x >> (n + 1)) != 0) ++n;
        // n zeros, then the n + 1 bits of v + 1. For v = 3, x is 4 and n is 2, which gives 00 100;
        // for v = 0 the code is a single 1.
        bits(0, n);
        for (int i = n; i >= 0; --i) bit(uint32_t(x >> i) & 1);
    }
    // The stop bit, then zeros up to the byte boundary. On a full byte this adds a whole 0x80.
    void trailing() {
        bit(1);
        while (used != 8) bit(0);
    }
};

// Emulation prevention as an encoder adds it.
bytes escape(const bytes& raw) {
    bytes out;
    int zeros = 0;
    for (uint8_t b : raw) {
        // After two zeros a byte of 0 to 3 would look like a start code or an escape, so a 3 goes
        // in between: 00 00 01 becomes 00 00 03 01. The count restarts there, and the byte itself
        // is counted again below, so four zeros become 00 00 03 00 00.
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// The parts of the SPS that tests vary; hevc_sps fixes everything else. The defaults describe an
// 8-bit 4:2:0 picture with a cropping window and no VUI.
struct hevc_sps_fields {
    uint32_t sub_layers_minus1 = 0;
    uint32_t chroma = 1;
    uint32_t width = 1920, height = 1080;
    bool window = true;
    uint32_t crop_bottom = 4;  // in chroma rows: 1088 - 8
    uint32_t depth_luma_minus8 = 0, depth_chroma_minus8 = 0;
    bool vui = false;
    // 0 leaves the aspect ratio out of the VUI, and 255 writes an explicit 4:3 instead of a table
    // index.
    uint32_t sar_idc = 0;
    bool signal = false;
    uint32_t full_range = 0, primaries = 1, transfer = 1, matrix = 1;
    bool field_seq = false;
};

// An HEVC SPS NAL unit (two-byte header first) with two short-term sets,
// the second predicted from the first.
bytes hevc_sps(const hevc_sps_fields& f) {
    bit_writer w;
    w.bits(0, 4);
    w.bits(f.sub_layers_minus1, 3);
    w.bits(1, 1);
    w.bits(0, 2);
    w.bits(0, 1);
    // Profile 2 (Main 10) for a luma depth above 8 bits, otherwise 1 (Main).
    w.bits(f.depth_luma_minus8 ? 2 : 1, 5);
    w.bits(0x60000000, 32);
    w.bits(0xb, 4);
    // 44 bits in three calls, because bits() takes at most 32 at a time.
    w.bits(0, 16);
    w.bits(0, 16);
    w.bits(0, 12);
    w.bits(120, 8);
    for (uint32_t i = 0; i < f.sub_layers_minus1; ++i) w.bits(0b11, 2);  // both present
    // With sub-layers present the flag pairs are filled up to eight: two sub-layers give two pairs
    // above and six here, 16 bits in all. Without sub-layers nothing is written.
    if (f.sub_layers_minus1 > 0)
        for (uint32_t i = f.sub_layers_minus1; i < 8; ++i) w.bits(0, 2);
    // 88 bits of profile data and 8 bits of level for each sub-layer. The filler is not zero, so a
    // reader that skips the wrong number of bits picks up wrong values instead of harmless zeros.
    for (uint32_t i = 0; i < f.sub_layers_minus1; ++i) {
        for (int k = 0; k < 88; k += 8) w.bits(0xa5, 8);
        w.bits(0x5a, 8);
    }
    w.ue(0);
    w.ue(f.chroma);
    // The separate colour plane flag exists only for 4:4:4.
    if (f.chroma == 3) w.bit(0);
    w.ue(f.width);
    w.ue(f.height);
    w.bit(f.window);
    if (f.window) {
        // Left, right and top offsets are zero; only the bottom one varies.
        w.ue(0);
        w.ue(0);
        w.ue(0);
        w.ue(f.crop_bottom);
    }
    w.ue(f.depth_luma_minus8);
    w.ue(f.depth_chroma_minus8);
    w.ue(4);  // log2_max_pic_order_cnt_lsb_minus4
    // Set, so the three ordering values follow for each sub-layer and not just once.
    w.bit(1);
    for (uint32_t i = 0; i <= f.sub_layers_minus1; ++i) {
        w.ue(4);
        w.ue(2);
        w.ue(0);
    }
    w.ue(0);
    w.ue(3);
    w.ue(0);
    w.ue(3);
    w.ue(1);
    w.ue(1);
    w.bit(1);  // scaling_list_enabled_flag
    w.bit(1);  // sps_scaling_list_data_present_flag
    // All lists are sent in full, 16 coefficients for the smallest size and 64 for the others. The
    // largest size has only matrices 0 and 3, hence the step of three. A reader must walk each of
    // these codes to reach the VUI.
    for (int size_id = 0; size_id < 4; ++size_id)
        for (int m = 0; m < 6; m += size_id == 3 ? 3 : 1) {
            w.bit(1);
            if (size_id > 1) w.ue(0);  // dc coef as se(0)
            const int n = std::min(64, 1 << (4 + (size_id << 1)));
            for (int i = 0; i < n; ++i) w.ue(0);
        }
    w.bit(0);
    w.bit(1);
    w.bit(0);  // pcm
    w.ue(2);   // short-term sets
    // Two negative and no positive pictures. Each distance is coded minus one from the picture
    // before, so 0 and 1 mean one and then two further back: -1 and -3.
    w.ue(2);   // set 0: two negative
    w.ue(0);
    w.ue(0);
    w.bit(1);
    w.ue(1);
    w.bit(1);
    w.bit(1);  // set 1: predicted
    w.bit(0);
    w.ue(0);
    // One flag for each of the two pictures in set 0 and one for the set's own reference picture.
    // As each flag is 1, no second flag follows it. A reader has to remember the size of set 0 to
    // stop at the right place.
    for (int j = 0; j <= 2; ++j) w.bit(1);
    w.bit(0);  // long-term
    w.bit(1);
    w.bit(1);
    w.bit(f.vui);
    if (f.vui) {
        w.bit(f.sar_idc != 0);
        if (f.sar_idc) {
            w.bits(f.sar_idc, 8);
            if (f.sar_idc == 255) {
                w.bits(4, 16);
                w.bits(3, 16);
            }
        }
        w.bit(0);
        w.bit(f.signal);
        if (f.signal) {
            // Video format 5, "unspecified", takes three bits; the range flag and the flag
            // announcing the three colour bytes come next.
            w.bits(5, 3);
            w.bit(f.full_range);
            w.bit(1);
            w.bits(f.primaries, 8);
            w.bits(f.transfer, 8);
            w.bits(f.matrix, 8);
        }
        w.bit(0);
        w.bit(0);
        w.bit(f.field_seq);
        w.bit(0);
        w.bit(0);  // default display window
        w.bit(0);  // timing
        w.bit(0);  // bitstream restriction
    }
    w.bit(0);  // extension
    w.trailing();
    // The header stays outside escape() and names the type: (0x42 >> 1) & 0x3f is 33, an SPS.
    bytes unit = {0x42, 0x01};
    const bytes body = escape(w.out);
    unit.insert(unit.end(), body.begin(), body.end());
    return unit;
}

bytes with_start_code(const bytes& unit) {
    bytes b = {0, 0, 0, 1};
    b.insert(b.end(), unit.begin(), unit.end());
    return b;
}

// The callback holds this object's address, so it must not be copied or moved while it is
// registered. The destructor clears the callback instead of restoring an earlier one, so keep one
// alive at a time.
struct captured_log {
    std::vector<std::string> lines;
    captured_log() {
        set_log_callback([this](const char* t) { lines.emplace_back(t); });
    }
    ~captured_log() { set_log_callback(nullptr); }
};

TEST(h26x_start_codes, searches_by_the_framing_rules) {
    // start is the offset of the start code's first byte and header that of the NAL unit behind
    // it. With four zeros before the 1 they are 1 and 5, as the first zero stays outside.
    struct row {
        bytes data;
        bool found;
        int start, header;
    };
    const std::vector<row> rows = {
        {{0, 0, 1, 0x65}, false, 0, 0},              // four bytes hold none
        {{0, 0, 1, 0x65, 0x88}, true, 0, 3},         // two bytes behind: a start code
        {{7, 0, 0, 1, 0x65}, false, 0, 0},           // only one behind
        {{0, 0, 0, 1, 0x65, 0x88}, true, 0, 4},      // four-byte form
        {{0, 0, 0, 0, 1, 0x65, 0x88}, true, 1, 5},   // only one zero joins
        {{9, 9, 9, 9, 9, 0, 0, 2, 0, 0, 1, 0x41, 1}, true, 8, 11},
        {{0, 0, 3, 0, 0, 3, 0, 1, 4, 4}, false, 0, 0},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const bytes& d = rows[i].data;
        const uint8_t *s, *a;
        ASSERT_EQ(h::find_start_code(d.data(), d.data() + d.size(), s, a), rows[i].found) << i;
        if (rows[i].found) {
            EXPECT_EQ(s - d.data(), rows[i].start) << i;
            EXPECT_EQ(a - d.data(), rows[i].header) << i;
        } else {
            // A failed search must clear both pointers, which were left uninitialised above.
            EXPECT_EQ(s, nullptr);
            EXPECT_EQ(a, nullptr);
        }
    }
}

TEST(h26x_nal_units, classify_by_codec_and_log_only_ignored_h264_types) {
    captured_log log;
    // The low five bits hold the H.264 type: 0x61 is type 1, 0x65 type 5.
    const std::vector<std::pair<uint8_t, h::nal_unit_kind>> h264 = {
        {0x61, h::nal_slice}, {0x65, h::nal_idr_slice}, {0x67, h::nal_sps}, {0x68, h::nal_pps},
        {0x09, h::nal_access_unit_delimiter}, {0x06, h::nal_sei}, {0x0c, h::nal_filler},
        {0x0a, h::nal_other}};
    for (auto [b, k] : h264) EXPECT_EQ(h::classify_nal_unit(C::fourcc::H264, b), k) << int(b);
    // The HEVC type sits in the six bits above the lowest one. 0x26 and 0x28 are types 19 and 20,
    // both IDR; 0x2a is type 21, a CRA picture, and counts as a plain slice.
    const std::vector<std::pair<uint8_t, h::nal_unit_kind>> hevc = {
        {0x40, h::nal_vps}, {0x42, h::nal_sps}, {0x44, h::nal_pps},
        {0x46, h::nal_access_unit_delimiter}, {0x26, h::nal_idr_slice}, {0x28, h::nal_idr_slice},
        {0x02, h::nal_slice}, {0x2a, h::nal_slice}, {0x4e, h::nal_other}, {0x50, h::nal_other}};
    for (auto [b, k] : hevc) EXPECT_EQ(h::classify_nal_unit(C::fourcc::HEVC, b), k) << int(b);
    // The single line comes from 0x0a. The two HEVC units classed as other leave no message.
    EXPECT_EQ(log.lines, std::vector<std::string>{"[VTMP4] Have ignored H.264 NALU type 10\n"});
}

TEST(h26x_parameter_sets, later_sets_win_and_hevc_stops_once_all_three_were_seen) {
    const bytes h264 = {0, 0, 0, 1, 0x67, 1, 1, 0, 0, 1, 0x68, 2, 2, 0, 0, 1, 0x65, 3, 3,
                        0, 0, 1, 0x67, 4, 4, 0, 0, 1, 0x68, 5, 5};
    h::parameter_sets s;
    ASSERT_TRUE(h::find_parameter_sets(h264.data(), h264.size(), C::fourcc::H264, s));
    // The second SPS wins although it stands behind the slice. The results are pointers into the
    // stream, not copies, so the stream has to outlive them.
    EXPECT_EQ(s.data[s.sps] - h264.data(), 22);
    EXPECT_EQ(s.size[s.sps], 3u);
    EXPECT_EQ(s.data[s.pps] - h264.data(), 28);
    EXPECT_EQ(s.size[s.pps], 3u);
    EXPECT_EQ(s.count(), 2);

    const bytes hevc = {0, 0, 1, 0x40, 1, 1, 0, 0, 1, 0x42, 1, 2, 0, 0, 1, 0x44, 1, 3,
                        0, 0, 1, 0x26, 1, 4, 0, 0, 1, 0x42, 1, 5};
    h::parameter_sets t;
    ASSERT_TRUE(h::find_parameter_sets(hevc.data(), hevc.size(), C::fourcc::HEVC, t));
    // Offset 9 is the first SPS. The search had VPS, SPS and PPS by offset 15, so the second SPS
    // at 27 is not taken.
    EXPECT_EQ(t.data[t.sps] - hevc.data(), 9);
    EXPECT_EQ(t.count(), 3);

    const bytes no_pps = {0, 0, 1, 0x67, 1, 1, 0, 0, 1, 0x65, 3, 3};
    h::parameter_sets u;
    EXPECT_FALSE(h::find_parameter_sets(no_pps.data(), no_pps.size(), C::fourcc::H264, u));
    const bytes no_vps = {0, 0, 1, 0x42, 1, 1, 0, 0, 1, 0x44, 1, 1};
    h::parameter_sets v;
    // HEVC needs only SPS and PPS; a missing VPS shows in has() but does not fail the search.
    EXPECT_TRUE(h::find_parameter_sets(no_vps.data(), no_vps.size(), C::fourcc::HEVC, v));
    EXPECT_FALSE(v.has(v.vps));
    // Four bytes hold no complete start code with two bytes behind it. v still carries the sets of
    // the call before, and they must not make this one succeed.
    EXPECT_FALSE(h::find_parameter_sets(no_vps.data(), 4, C::fourcc::HEVC, v));
}

TEST(h26x_rbsp_reader, drops_emulation_prevention_and_reads_exp_golomb) {
    // Dropping the 3 after each pair of zeros leaves nine bytes, 0 0 1 0 0 0 0 0 3, which the
    // reads below use up exactly.
    const bytes escaped = {0, 0, 3, 1, 0, 0, 3, 0, 0, 3, 0, 3};
    h::rbsp_reader r(escaped.data(), uint32_t(escaped.size()));
    EXPECT_EQ(r.read_bits(16), 0u);
    EXPECT_EQ(r.read_bits(8), 1u);
    EXPECT_EQ(r.read_bits(16), 0u);
    EXPECT_EQ(r.read_bits(16), 0u);
    EXPECT_EQ(r.read_bits(8), 0u);
    EXPECT_EQ(r.read_bits(8), 3u);  // 00 03 keeps its 03
    // Reading the last bit is not yet exhaustion; only asking for more than there is sets it.
    EXPECT_FALSE(r.exhausted());

    const bytes codes = {0b10100110, 0b01000000};  // 1, 010, 011, 00100
    // The fourth code starts in the last bit of the first byte, so it also tests reading across a
    // byte boundary.
    h::rbsp_reader g(codes.data(), 2);
    EXPECT_EQ(g.read_ue(), 0u);
    EXPECT_EQ(g.read_ue(), 1u);
    EXPECT_EQ(g.read_ue(), 2u);
    EXPECT_EQ(g.read_ue(), 3u);
}

TEST(h26x_rbsp_reader, long_or_cut_off_codes_end_with_the_overflow_value) {
    const std::vector<bytes> rows = {
        bytes(8, 0),                                       // zeros to the end
        {0, 0, 0, 0, 0x80, 0xff},                          // 32 zeros, then a one
        {0, 0, 0x80},                                      // 16 zeros, 16 bits missing
        {},
    };
    for (const bytes& d : rows) {
        h::rbsp_reader r(d.data(), uint32_t(d.size()));
        EXPECT_EQ(r.read_ue(), h::rbsp_reader::ue_overflow);
        EXPECT_TRUE(r.exhausted());
    }
    const bytes big = {0, 0, 0, 1, 0xff, 0xff, 0xff, 0xfe};  // 31 zeros: the largest code
    h::rbsp_reader r(big.data(), uint32_t(big.size()));
    // 31 zeros, a one and 31 more ones: 2^31 - 1 + 0x7fffffff = 0xfffffffe. One bit is left over,
    // so the reader is not exhausted.
    EXPECT_EQ(r.read_ue(), 0xfffffffeu);
    EXPECT_FALSE(r.exhausted());
}

TEST(h26x_hevc_sps, probe_and_colour_description_follow_the_sps) {
    hevc_sps_fields main;
    const bytes main_sps = with_start_code(hevc_sps(main));
    // The result alone cannot tell an 8-bit SPS from a missing one; found does.
    uint8_t found = 0;
    EXPECT_FALSE(h::hevc_sps_high_bit_depth(main_sps.data(), uint32_t(main_sps.size()), &found));
    EXPECT_EQ(found, 1);

    hevc_sps_fields ten = main;
    ten.depth_luma_minus8 = ten.depth_chroma_minus8 = 2;
    ten.vui = true;
    ten.signal = true;
    ten.full_range = 1;
    ten.primaries = 9;
    ten.transfer = 16;
    ten.matrix = 9;
    // Two sub-layers move every later field by 16 + 2 * 96 bits, so the values below come out
    // right only if the reader skips them correctly.
    ten.sub_layers_minus1 = 2;
    const bytes ten_sps = with_start_code(hevc_sps(ten));
    found = 0;
    EXPECT_TRUE(h::hevc_sps_high_bit_depth(ten_sps.data(), uint32_t(ten_sps.size()), &found));
    EXPECT_EQ(found, 1);
    h::hevc_colour_description c;
    ASSERT_TRUE(h::read_hevc_colour_description(ten_sps.data(), uint32_t(ten_sps.size()), &c));
    EXPECT_EQ(c.bit_depth, 10u);
    EXPECT_EQ(c.full_range, 1u);
    EXPECT_EQ(c.transfer_characteristics, 16u);
    EXPECT_EQ(c.colour_primaries, 9u);
    EXPECT_EQ(c.matrix_coefficients, 9u);
    // c still holds 9, 16 and 9 from the ten-bit set. This SPS has no VUI, so the values below
    // show that absent fields are reset to defaults and not left as they were.
    ASSERT_TRUE(h::read_hevc_colour_description(main_sps.data(), uint32_t(main_sps.size()), &c));
    EXPECT_EQ(c.bit_depth, 8u);
    EXPECT_EQ(c.full_range, 0u);
    EXPECT_EQ(c.colour_primaries, 1u);

    // Behind a three-byte start code after a non-zero byte the SPS is not seen.
    bytes three = {7, 0, 0, 1};
    const bytes unit = hevc_sps(ten);
    three.insert(three.end(), unit.begin(), unit.end());
    found = 0;
    EXPECT_FALSE(h::hevc_sps_high_bit_depth(three.data(), uint32_t(three.size()), &found));
    EXPECT_EQ(found, 0);
    EXPECT_FALSE(h::read_hevc_colour_description(three.data(), uint32_t(three.size()), &c));
}

TEST(h26x_hevc_sps, walk_gives_size_cropping_aspect_and_field_coding) {
    hevc_sps_fields f;
    f.vui = true;
    f.sar_idc = 255;
    f.field_seq = true;
    h::sequence_info info;
    // Takes the bare unit without a start code. Each call of hevc_sps makes a new vector with the
    // same contents, and both live until the full expression ends.
    ASSERT_TRUE(h::read_hevc_sps(hevc_sps(f).data(), hevc_sps(f).size(), info));
    EXPECT_EQ(info.coded_width, 1920u);
    EXPECT_EQ(info.coded_height, 1080u);
    EXPECT_EQ(info.width, 1920u);
    // Four chroma rows in 4:2:0 are eight luma rows, taken from the 1080 that the SPS gives as its
    // height.
    EXPECT_EQ(info.height, 1072u);
    EXPECT_EQ(info.sar_width, 4u);
    EXPECT_EQ(info.sar_height, 3u);
    EXPECT_EQ(info.field_count, 2u);
    EXPECT_EQ(info.chroma_format_idc, 1u);

    hevc_sps_fields bad = f;
    // 540 chroma rows are 1080 luma rows, which leaves nothing.
    bad.crop_bottom = 540;  // crops the whole picture away
    EXPECT_FALSE(h::read_hevc_sps(hevc_sps(bad).data(), hevc_sps(bad).size(), info));
    const bytes cut = hevc_sps(f);
    // Tries each prefix that lacks at least the last byte, starting with an empty one. Every one
    // of them must be refused.
    for (size_t n = 0; n + 1 < cut.size(); ++n) {
        h::sequence_info part;
        EXPECT_FALSE(h::read_hevc_sps(cut.data(), n, part)) << n;  // never reads beyond n
    }
}

// An H.264 High SPS, 1920x1080 coded as 1088 with a cropping window.
bytes h264_sps(bool frame_mbs_only, uint32_t sar_idc, uint32_t first_delta_code = 2) {
    bit_writer w;
    w.bits(100, 8);
    w.bits(0, 8);
    w.bits(40, 8);
    w.ue(0);
    w.ue(1);  // 4:2:0
    w.ue(0);
    w.ue(0);
    w.bit(0);
    w.bit(1);  // scaling matrices
    for (int i = 0; i < 8; ++i) {
        // Eight lists are announced but only the second is present, with 16 deltas. The first
        // delta can be chosen; code 2 is -1 and makes the scale 8 - 1 = 7. It must not become 0,
        // because that would end the list early and the remaining codes would be misread.
        w.bit(i == 1);
        if (i == 1)
            for (int k = 0; k < 16; ++k) w.ue(k == 0 ? first_delta_code : 0);  // delta_scale se(-1)
    }
    w.ue(0);
    w.ue(0);
    w.ue(2);
    w.ue(4);
    w.bit(0);
    // Sizes count macroblocks minus one: 120 * 16 = 1920. The height is 68 * 16 = 1088 for frames,
    // or 34 * 32 = 1088 when fields are allowed.
    w.ue(119);
    w.ue(frame_mbs_only ? 67 : 33);
    w.bit(frame_mbs_only);
    if (!frame_mbs_only) w.bit(1);
    w.bit(1);
    w.bit(1);  // cropping
    w.ue(0);
    w.ue(0);
    w.ue(0);
    // The unit is two rows for frames and four where fields are allowed, so both cases remove
    // eight rows: 1088 - 8 = 1080.
    w.ue(frame_mbs_only ? 4 : 2);
    w.bit(1);  // vui
    w.bit(sar_idc != 0);
    if (sar_idc) w.bits(sar_idc, 8);
    w.bit(0);
    w.bit(0);
    w.bit(0);
    w.bit(0);
    w.bit(0);
    w.bit(0);
    w.bit(0);
    w.bit(0);
    w.trailing();
    bytes unit = {0x67};
    const bytes body = escape(w.out);
    unit.insert(unit.end(), body.begin(), body.end());
    return unit;
}

TEST(h26x_h264_sps, reads_size_cropping_aspect_and_field_coding) {
    struct row {
        bool frame_mbs_only;
        uint32_t sar_idc, sar_w, sar_h, fields;
    };
    // Index 14 stands for 4:3 and index 2 for 12:11 in the standard's table. Without an aspect
    // ratio both numbers stay 0.
    for (const row& r : {row{true, 0, 0, 0, 1}, row{false, 14, 4, 3, 2}, row{true, 2, 12, 11, 1}}) {
        const bytes sps = h264_sps(r.frame_mbs_only, r.sar_idc);
        h::sequence_info info;
        ASSERT_TRUE(h::read_h264_sps(sps.data(), sps.size(), info));
        EXPECT_EQ(info.coded_width, 1920u);
        EXPECT_EQ(info.coded_height, 1088u);
        EXPECT_EQ(info.width, 1920u);
        EXPECT_EQ(info.height, 1080u);
        EXPECT_EQ(info.field_count, r.fields);
        EXPECT_EQ(info.sar_width, r.sar_w);
        EXPECT_EQ(info.sar_height, r.sar_h);
        EXPECT_EQ(info.bit_depth(), 8u);
        for (size_t n = 0; n + 1 < sps.size(); ++n) {
            h::sequence_info part;
            EXPECT_FALSE(h::read_h264_sps(sps.data(), n, part)) << n;
        }
    }
}

TEST(h26x_h264_sps, a_scaling_delta_out_of_range_refuses_the_set) {
    for (uint32_t code : {255u, 256u, 0x7ffffff0u, 0xfffffff0u}) {  // se 128, -128 ... far out
        const bytes sps = h264_sps(true, 0, code);
        h::sequence_info info;
        // Odd codes are positive and even ones negative: 255 is +128, just outside the range of
        // -128 to 127, while 256 is -128 and still allowed.
        EXPECT_EQ(h::read_h264_sps(sps.data(), sps.size(), info), code == 256u) << code;
    }
}

TEST(h26x_nal_unit_buffer, length_prefixes_grow_exactly_and_keep_zero_padding) {
    h::nal_unit_buffer b;
    ASSERT_TRUE(b.reserve(0));
    const bytes ten(10, 0xaa), twenty(20, 0xbb);
    ASSERT_TRUE(b.append_nal_unit(ten.data(), ten.size()));
    ASSERT_TRUE(b.append_nal_unit(twenty.data(), twenty.size()));
    // Each unit gets a four-byte big-endian length: 4 + 10 + 4 + 20 = 38. The capacity matches, so
    // growing leaves no spare room.
    ASSERT_EQ(b.size(), 38u);
    EXPECT_EQ(b.capacity(), 38u);
    bytes want = {0, 0, 0, 10};
    want.insert(want.end(), ten.begin(), ten.end());
    want.insert(want.end(), {0, 0, 0, 20});
    want.insert(want.end(), twenty.begin(), twenty.end());
    EXPECT_EQ(bytes(b.data(), b.data() + 38), want);
    // These bytes lie beyond capacity(), which therefore does not count the padding.
    for (size_t i = 0; i < h::decoder_input_padding; ++i) ASSERT_EQ(b.data()[38 + i], 0) << i;
    ASSERT_TRUE(b.reserve(16));  // empties, keeps the memory
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.capacity(), 38u);
    // The start of the buffer held a length and 0xaa bytes before, so emptying it has to write the
    // zero padding again at the new end.
    for (size_t i = 0; i < h::decoder_input_padding; ++i) ASSERT_EQ(b.data()[i], 0) << i;
}

}  // namespace
