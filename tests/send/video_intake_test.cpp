/*
 * Tests how a caller's video frame record becomes a prepared frame for sending, and which records
 * are turned away. The cases build a record, run it through send_frame_prepare and read the
 * descriptor back: plane pointers and strides for raw pixels, data blocks and their total size for
 * compressed input. Compressed frames then face a second check, compressed_frame_acceptable, which
 * applies the header rules. The descriptor points into the caller's buffers, so these must outlive
 * the prepared frame.
 */
#include "send/intake/video_intake.h"

#include <gtest/gtest.h>

#include "send/frame_records.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

using namespace vyn::reference;
using namespace vyn::reference::send;

namespace {


// A compressed packet of `size` bytes whose header names `coded`.
std::vector<uint8_t> packet(size_t size, uint32_t coded, bool key) {
    // The size guards allow packets too short for a full header: 43 bytes still get the code at
    // offset 4 and the key flag at byte 32.
    std::vector<uint8_t> p(size, 0);
    if (size >= 8) std::memcpy(p.data() + 4, &coded, 4);
    if (size >= 36) p[32] = key ? 1 : 0;
    return p;
}

prepared_frame prepare(const VYNlib_video_frame_v2_t& f, const VYNlib_frame_scatter_t* s = nullptr) {
    prepared_frame out;
    send_frame_prepare(f, s, out);
    return out;
}

}  // namespace

TEST(VideoIntake, PlaneTablesGiveOffsetsAndStrides) {
    std::vector<uint8_t> buf(size_t(1920) * 1081 * 2);
    uint8_t* d = buf.data();
    // Stride 0 asks for the tightest row, such as 1920 * 2 = 3840 for UYVY. A later plane starts
    // after all rows of the one before: UYVA 16x4 puts its second plane at 32 * 4 = 128. Odd
    // heights round the chroma rows up, so 1081 lines give 541 rows of 960 bytes.
    struct row {
        uint32_t fourcc;
        int w, h, stride;
        std::vector<std::pair<size_t, int>> planes;  // offset, stride
    } rows[] = {
        {VYNlib_fourcc_UYVY, 1920, 1080, 0, {{0, 3840}}},
        {VYNlib_fourcc_UYVA, 16, 4, 0, {{0, 32}, {128, 16}}},
        {VYNlib_fourcc_BGRX, 10, 4, 48, {{0, 48}}},
        {VYNlib_fourcc_NV12, 16, 5, 0, {{0, 16}, {80, 16}}},
        {VYNlib_fourcc_P216, 8, 4, 0, {{0, 16}, {64, 16}}},
        {VYNlib_fourcc_PA16, 8, 4, 0, {{0, 16}, {64, 16}, {128, 16}}},
        {VYNlib_fourcc_I420, 1920, 1081, 1920, {{0, 1920}, {1920 * 1081, 960}, {1920 * 1081 + 541 * 960, 960}}},
        {VYNlib_fourcc_YV12, 1920, 1081, 0, {{0, 1920}, {1920 * 1081, 960}, {1920 * 1081 + 541 * 960, 960}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.fourcc);
        const prepared_frame p = prepare(vyn::test::video_record(r.fourcc, r.w, r.h, d, r.stride));
        ASSERT_FALSE(p.reject);
        ASSERT_EQ(p.descriptor.planes.size(), r.planes.size());
        for (size_t i = 0; i < r.planes.size(); ++i) {
            EXPECT_EQ(p.descriptor.planes[i].data, d + r.planes[i].first);
            // For raw pixels the size field holds the stride in bytes, not the plane's byte count.
            EXPECT_EQ(p.descriptor.planes[i].size, r.planes[i].second);
        }
    }
}

TEST(VideoIntake, DerivedAspectRateAndWireFormat) {
    uint8_t px[64];
    auto f = vyn::test::video_record(VYNlib_fourcc_UYVY, 1920, 540, px, 0, VYNlib_field_format_field_0);
    f.data = nullptr;  // shape only
    f.rate_numerator = 0;
    prepared_frame p = prepare(f);
    EXPECT_FALSE(p.reject);
    // A single field carries half the picture's lines, so 540 counts as 1080 in the ratio.
    EXPECT_FLOAT_EQ(p.descriptor.aspect, 1920.0f / 1080.0f);
    EXPECT_EQ(p.descriptor.frame_format, wire_field_0);
    // A zero numerator does not reject the frame; the rate becomes 60000/1001.
    EXPECT_EQ(p.descriptor.rate_n, 60000);
    EXPECT_EQ(p.descriptor.rate_d, 1001);
    EXPECT_TRUE(p.descriptor.planes.empty());

    // The index is the public field format value, so the order of this array is the mapping under
    // test.
    const int32_t wires[] = {wire_interleaved, wire_progressive, wire_field_0, wire_field_1};
    for (int ff = 0; ff < 4; ++ff) EXPECT_EQ(wire_format_of(ff), wires[ff]);
}

TEST(VideoIntake, FourccClassesCoverCasesAndProtectedForms) {
    // Or-ing 0x80808080 sets the top bit of all four characters. On hevc and AEVC that gives the
    // protected form, while on raw UYVY it makes the code unknown.
    struct row {
        uint32_t fourcc;
        bool known, compressed, full, prot;
        colorspace_type type;
    } rows[] = {
        {VYNlib_fourcc_UYVA, true, false, false, false, colorspace_type::uyvy},
        {VYNlib_fourcc_PA16, true, false, false, false, colorspace_type::p216},
        {VYNlib_fourcc_TQC2, true, true, true, false, colorspace_type::tqc2},
        {VYNlib_fourcc_tqc7, true, true, false, false, colorspace_type::tqc7},
        {VYNlib_fourcc_hevc | 0x80808080u, true, true, false, true, colorspace_type::hevc},
        {VYNlib_fourcc_AEVC | 0x80808080u, true, true, true, true, colorspace_type::aevc},
        {VYNlib_fourcc_a264, true, true, false, false, colorspace_type::a264},
        {VYNlib_fourcc_V210, false, false, false, false, colorspace_type::uyvy},
        {VYNlib_fourcc_UYVY | 0x80808080u, false, false, false, false, colorspace_type::uyvy},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.fourcc);
        const fourcc_class c = classify_video_fourcc(r.fourcc);
        EXPECT_EQ(c.known, r.known);
        // The other columns of an unknown code's row are fillers and are not compared.
        if (!r.known) continue;
        EXPECT_EQ(c.type, r.type);
        EXPECT_EQ(c.compressed, r.compressed);
        EXPECT_EQ(c.full_stream, r.full);
        EXPECT_EQ(c.protected_form, r.prot);
    }
}

// Every frame here is dropped; each buffer is exactly as large as the frame
// claims, or smaller, so a read beyond it shows under the address sanitizer.
TEST(VideoIntake, BadFramesAreDroppedWithoutReading) {
    std::vector<uint8_t> uyvy(size_t(16) * 2 * 8);
    // One byte less than the 44-byte header, although the code and key flag are in place.
    std::vector<uint8_t> short_packet = packet(43, VYNlib_fourcc_H264, true);
    std::vector<uint8_t> mislabelled = packet(64, VYNlib_fourcc_AEVC, true);
    // Only 4096 bytes remain above this address, less than one 8192-byte row of the PA16 case, so
    // its plane addresses would wrap around.
    uint8_t* huge = reinterpret_cast<uint8_t*>(uintptr_t(0) - 4096);
    uint8_t* blocks[] = {uyvy.data(), uyvy.data(), nullptr};
    // A good 64-byte block comes first, so the negative size has to be caught while walking the
    // list, not just at its head.
    int sizes[] = {64, -1, 0};
    VYNlib_frame_scatter_t negative_block{blocks, sizes};

    // Some rows miss a limit by one: 16 UYVY pixels take 32 bytes, so stride 31 fails, and 16 BGRA
    // pixels take 64, so 63 fails. In "offsets beyond any buffer" the stride is exactly one row,
    // as INT_MAX / 2 * 2 is INT_MAX - 1, so the refusal must come from the plane offsets.
    struct row {
        std::string what;
        VYNlib_video_frame_v2_t frame;
        const VYNlib_frame_scatter_t* scatter;
    } rows[] = {
        {"unknown fourcc", vyn::test::video_record(VYNlib_fourcc_V210, 16, 8, uyvy.data(), 0), nullptr},
        {"field format 4", vyn::test::video_record(VYNlib_fourcc_UYVY, 16, 8, uyvy.data(), 0, VYNlib_field_format_t(4)), nullptr},
        {"field format -1", vyn::test::video_record(VYNlib_fourcc_UYVY, 16, 8, uyvy.data(), 0, VYNlib_field_format_t(-1)), nullptr},
        {"width 1", vyn::test::video_record(VYNlib_fourcc_UYVY, 1, 8, uyvy.data(), 0), nullptr},
        {"height 1 progressive", vyn::test::video_record(VYNlib_fourcc_UYVY, 16, 1, uyvy.data(), 0), nullptr},
        {"negative width", vyn::test::video_record(VYNlib_fourcc_UYVY, -16, 8, uyvy.data(), 0), nullptr},
        {"negative height", vyn::test::video_record(VYNlib_fourcc_NV12, 16, -8, uyvy.data(), 0), nullptr},
        {"stride below row", vyn::test::video_record(VYNlib_fourcc_UYVY, 16, 8, uyvy.data(), 31), nullptr},
        {"stride below BGRA row", vyn::test::video_record(VYNlib_fourcc_BGRA, 16, 4, uyvy.data(), 63), nullptr},
        {"negative stride", vyn::test::video_record(VYNlib_fourcc_UYVY, 16, 8, uyvy.data(), -32), nullptr},
        {"planes past the address space", vyn::test::video_record(VYNlib_fourcc_PA16, 4096, 4096, huge, 0), nullptr},
        {"offsets beyond any buffer", vyn::test::video_record(VYNlib_fourcc_PA16, INT_MAX / 2, INT_MAX, uyvy.data(), INT_MAX - 1),
         nullptr},
        {"negative compressed size", vyn::test::video_record(VYNlib_fourcc_TQC2, 16, 8, uyvy.data(), -5), nullptr},
        {"negative scatter block", vyn::test::video_record(VYNlib_fourcc_TQC2, 16, 8, nullptr, 0), &negative_block},
        {"no compressed data", vyn::test::video_record(VYNlib_fourcc_TQC2, 16, 8, nullptr, 0), nullptr},
        {"short H.264 header", vyn::test::video_record(VYNlib_fourcc_H264, 16, 8, short_packet.data(), 43), nullptr},
        {"mislabelled H.264 header", vyn::test::video_record(VYNlib_fourcc_H264, 16, 8, mislabelled.data(), 64), nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        prepared_frame p = prepare(r.frame, r.scatter);
        // Raw frames must be refused by prepare itself; compressed ones may pass it and fail the
        // header check instead.
        const bool refused = p.reject || (p.fourcc.compressed && !compressed_frame_acceptable(p));
        EXPECT_TRUE(refused);
        if (!p.fourcc.compressed) {
            EXPECT_TRUE(p.descriptor.planes.empty());
        }
    }
}

TEST(VideoIntake, ExactlySizedPlanesAreAccepted) {
    // I420 of odd height: the buffer ends with the last V row.
    const int w = 18, h = 11, s = 18;
    // Luma takes 18 * 11 = 198 bytes and each chroma plane 9 * 6 = 54, 306 in all.
    std::vector<uint8_t> buf(size_t(s) * h + 2 * size_t(s / 2) * ((h + 1) / 2));
    prepared_frame p = prepare(vyn::test::video_record(VYNlib_fourcc_I420, w, h, buf.data(), s));
    ASSERT_FALSE(p.reject);
    // The last plane starts at 198 + 54 = 252, and its six rows end at 306, the end of the buffer.
    EXPECT_EQ(p.descriptor.planes[2].data + (h + 1) / 2 * (s / 2), buf.data() + buf.size());
    // A single field may be one line tall.
    p = prepare(vyn::test::video_record(VYNlib_fourcc_UYVY, 4, 1, buf.data(), 0, VYNlib_field_format_field_1));
    EXPECT_FALSE(p.reject);
    EXPECT_EQ(p.descriptor.frame_format, wire_field_1);
}

TEST(VideoIntake, CompressedBlocksAndHeaderRules) {
    std::vector<uint8_t> a = packet(44, VYNlib_fourcc_HEVC, true), b(100, 7);
    uint8_t* blocks[] = {a.data(), b.data(), b.data(), nullptr};
    int sizes[] = {44, 100, 0, 5};
    // Holds pointers to both arrays, so changing sizes[0] further down changes what the next
    // prepare sees.
    VYNlib_frame_scatter_t scatter{blocks, sizes};
    prepared_frame p = prepare(vyn::test::video_record(VYNlib_fourcc_h264, 1280, 720, nullptr, 0), &scatter);
    ASSERT_EQ(p.descriptor.planes.size(), 2u);  // the list ends at the zero size
    // 44 + 100; the null block of size 5 lies behind the terminator and is not counted.
    EXPECT_EQ(p.descriptor.data_size, 144u);
    EXPECT_TRUE(compressed_frame_acceptable(p));  // a proxy-stream h264 frame has no size limit
    EXPECT_TRUE(compressed_keyframe_bit(p.descriptor));

    // Writes into the caller's first block in place, low byte first, which is why the result can
    // be read from a.
    write_compressed_sequence(p.descriptor, 0xBEEF);
    EXPECT_EQ(a[24], 0xEF);
    EXPECT_EQ(a[25], 0xBE);

    // The first block alone must hold the header, whatever the total.
    sizes[0] = 40;
    p = prepare(vyn::test::video_record(VYNlib_fourcc_H264, 1280, 720, nullptr, 0), &scatter);
    EXPECT_EQ(p.descriptor.data_size, 140u);
    // The total of 140 would cover a 44-byte header, but the first block now offers just 40 bytes.
    EXPECT_FALSE(compressed_frame_acceptable(p));

    // Tavicor passthrough needs no header.
    uint8_t tqc[3] = {98, 0, 0};
    p = prepare(vyn::test::video_record(VYNlib_fourcc_TQC2, 64, 64, tqc, 3));
    EXPECT_TRUE(compressed_frame_acceptable(p));
    EXPECT_EQ(p.descriptor.data_size, 3u);
}
