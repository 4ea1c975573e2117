#include "recv/video_stage/frame_filter.h"

#include "codecs/framework/fourcc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace vyn::reference::recv;
namespace C = Processing::VYN::Codecs;

namespace {

// Rows alternate 0 and 100 in every byte: interior rows of the filtered
// frame read 50 (the first row 25, the last 75).
struct frame_buffer {
    std::vector<uint8_t> bytes;
    video_frame f{};
    frame_buffer(uint32_t fourcc, int w, int h, int stride, size_t total) : bytes(total) {
        f.fourcc = fourcc;
        f.width = w;
        f.height = h;
        f.stride = stride;
        f.field_format = VYNlib_field_format_interleaved;
        f.data = bytes.data();
    }
};

void stripes(uint8_t* plane, int stride, int rows, size_t row_bytes) {
    for (int r = 0; r < rows; ++r) std::memset(plane + size_t(r) * stride, r % 2 ? 100 : 0, row_bytes);
}

}  // namespace

TEST(FrameFilter, EveryPlaneOfTheLayout) {
    const int w = 6, h = 4;
    {
        frame_buffer b(C::fourcc::UYVA, w, h, 12, 12 * 4 + 6 * 4);
        stripes(b.bytes.data(), 12, h, 12);
        stripes(b.bytes.data() + 48, 6, h, 6);
        filter_interleaved_frame(b.f);
        EXPECT_EQ(b.f.field_format, VYNlib_field_format_progressive);
        EXPECT_EQ(b.bytes[12 * 1 + 5], 50);  // row 1: (0 + 200 + 0) / 4
        EXPECT_EQ(b.bytes[12 * 2 + 5], 50);  // row 2: (100 + 0 + 100) / 4
        EXPECT_EQ(b.bytes[48 + 6 * 1 + 5], 50);
        EXPECT_EQ(b.bytes[48 + 6 * 3], 75);
    }
    {
        // P216: 16-bit samples in the luma and the chroma plane.
        frame_buffer b(C::fourcc::P216, w, h, 12, 12 * 4 * 2);
        auto* s = reinterpret_cast<uint16_t*>(b.bytes.data());
        for (int r = 0; r < 2 * h; ++r)
            for (int i = 0; i < 6; ++i) s[r * 6 + i] = uint16_t((r % 2) ? 40000 : 0);
        filter_interleaved_frame(b.f);
        EXPECT_EQ(s[1 * 6], 20000);      // luma row 1
        EXPECT_EQ(s[(4 + 2) * 6], 20000);  // chroma row 2 (rows continue 0, 40000 ...)
    }
    {
        // Progressive and field frames are left alone.
        frame_buffer b(C::fourcc::BGRA, w, h, 24, 24 * 4);
        stripes(b.bytes.data(), 24, h, 24);
        b.f.field_format = VYNlib_field_format_progressive;
        filter_interleaved_frame(b.f);
        EXPECT_EQ(b.bytes[24], 100);
        b.f.field_format = VYNlib_field_format_interleaved;
        filter_interleaved_frame(b.f);
        EXPECT_EQ(b.bytes[24], 50);
    }
}
