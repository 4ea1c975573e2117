// Uncompressed video from a peer, through the library's own decode path and
// frame allocator: a message that holds exactly the picture's rows arrives
// as that picture; any other size shows the placeholder. Such a frame whose
// metadata asked for compression once reached the encoder, which read rows
// at the message size as stride, far past the message.
#include "recv/video_stage/video_stage.h"

#include "codecs/framework/fourcc.h"
#include "core/settings/settings.h"
#include "recv/receiver/video_frame_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace vyn::reference::recv;
namespace C = Processing::VYN::Codecs;
using namespace C::fourcc;

namespace {

class library_receiver : public video_stage_receiver {
public:
    void allocate_video(video_frame& f) override { allocator.allocate(&f); }
    void free_video(video_frame& f) override { allocator.free_video_v2(&f); }
    passthrough_policy passthrough() const override { return {}; }
    const Processing::VYN::Config::settings& settings() const override { return store; }

    video_frame_allocator allocator;
    Processing::VYN::Config::settings store{nullptr};
};

// The video typed header with its metadata text, and a payload whose every
// byte tells its position.
struct message {
    std::vector<uint8_t> header, payload;
};

message make_message(uint32_t fourcc, int32_t w, int32_t h, size_t payload, const std::string& meta) {
    message m;
    m.header.assign(57 + meta.size(), 0);
    auto put32 = [&](size_t at, int32_t v) { std::memcpy(m.header.data() + at, &v, 4); };
    put32(0, int32_t(fourcc));
    put32(4, w);
    put32(8, h);
    put32(12, 60000);
    put32(16, 1001);
    put32(28, 1);
    const int64_t ts = 4242;
    std::memcpy(m.header.data() + 48, &ts, 8);
    std::memcpy(m.header.data() + 56, meta.data(), meta.size());
    m.payload.resize(payload);
    for (size_t i = 0; i < payload; ++i) m.payload[i] = uint8_t(i * 7 + i / 251);
    return m;
}

const std::string compress_tqc2 = "<compress><FourCC>TQC2</FourCC></compress>";

struct plane {
    int64_t row;
    int32_t rows;
    int32_t divisor;
};

}  // namespace

TEST(VideoStageUncompressed, APictureOfExactlyItsRowsArrivesAsItIs) {
    struct row {
        uint32_t fourcc;
        int32_t w, h;
        std::vector<plane> planes;  // tight rows as sent, one plane after another
    };
    const row rows[] = {
        {UYVY, 64, 32, {{128, 32, 1}}},
        {UYVY, 63, 17, {{128, 17, 1}}},  // whole pixel pairs
        {UYVA, 64, 32, {{128, 32, 1}, {64, 32, 2}}},
        {BGRA, 63, 17, {{252, 17, 1}}},
        {BGRX, 64, 8, {{256, 8, 1}}},
        {NV12, 63, 17, {{64, 17, 1}, {64, 9, 1}}},
        {YV12, 64, 32, {{64, 32, 1}, {32, 16, 2}, {32, 16, 2}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.fourcc << std::dec << " " << r.w << "x" << r.h);
        library_receiver rx;
        video_stage stage(rx, 0, 0, false, true);
        size_t bytes = 0;
        for (const plane& p : r.planes) bytes += size_t(p.row) * size_t(p.rows);
        // The compress element asks the decode path for nothing.
        const message m = make_message(r.fourcc, r.w, r.h, bytes, compress_tqc2);
        video_frame f;
        ASSERT_TRUE(stage.decode_packet(m.header.data(), uint32_t(m.header.size()), 7, m.payload.data(),
                                        uint32_t(m.payload.size()), f));
        EXPECT_EQ(f.fourcc, r.fourcc);
        EXPECT_EQ(f.width, r.w);
        EXPECT_EQ(f.height, r.h);
        EXPECT_EQ(f.rate_numerator, 60000);
        EXPECT_EQ(f.timestamp, 4242);
        EXPECT_STREQ(f.metadata, compress_tqc2.c_str());
        ASSERT_GE(f.stride, r.planes[0].row);
        const uint8_t* from = m.payload.data();
        const uint8_t* to = f.data;
        for (const plane& p : r.planes) {
            const int64_t stride = f.stride / p.divisor;
            for (int32_t y = 0; y < p.rows; ++y, from += p.row, to += stride)
                ASSERT_EQ(std::memcmp(to, from, size_t(p.row)), 0) << "row " << y;
        }
        rx.free_video(f);
    }
}

TEST(VideoStageUncompressed, AnyOtherSizeShowsThePlaceholder) {
    for (uint64_t flags : {0, 7}) {
        for (size_t bytes : {size_t(1), size_t(4095), size_t(4097), size_t(64 * 1024)}) {
            SCOPED_TRACE(testing::Message() << bytes << " bytes, flags " << flags);
            library_receiver rx;
            video_stage stage(rx, 0, 0, false, true);
            stage.set_options(flags, {});
            const message m = make_message(UYVY, 64, 32, bytes, compress_tqc2);
            video_frame f;
            ASSERT_TRUE(stage.decode_packet(m.header.data(), uint32_t(m.header.size()), 7, m.payload.data(),
                                            uint32_t(m.payload.size()), f));
            EXPECT_EQ(f.fourcc, UYVY);
            EXPECT_EQ(f.width, 1920);
            EXPECT_EQ(f.height, 1080);
            EXPECT_EQ(f.timestamp, 4242);
            rx.free_video(f);
        }
    }
}
