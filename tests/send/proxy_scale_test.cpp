#include "send/proxy/proxy_scale.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace vyn::reference::send;

TEST(ProxyScale, SizeRule) {
    struct row {
        int w, h;
        bool field, present;
        int pw, ph;
    } rows[] = {
        {1920, 1080, false, true, 640, 360}, {1280, 720, false, true, 640, 360},
        {720, 576, false, true, 640, 512},   {1080, 1920, false, true, 360, 640},
        {640, 480, false, false, 640, 480},  {1920, 540, true, true, 640, 360},
        {320, 120, true, true, 320, 120},    {640, 640, false, false, 640, 640},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << (r.field ? " field" : ""));
        const proxy_shape s = proxy_size(r.w, r.h, r.field);
        EXPECT_EQ(s.present, r.present);
        EXPECT_EQ(s.width, r.pw);
        EXPECT_EQ(s.height, r.ph);
    }
}

TEST(ProxyScale, BilinearWeights) {
    // 4 x 2 source scaled to 2 x 1: step_x = (4 * 65536 - 1) / 2, so pixel 1
    // sits at fx = 255 between samples 1 and 2; fy = 0 keeps the upper row.
    const uint8_t src[8] = {3, 4, 10, 20, 100, 100, 100, 100};
    uint8_t dst[2] = {};
    scale_plane8_bilinear(src, 4, 4, 2, dst, 2, 2, 1);
    EXPECT_EQ(dst[0], 3);  // fx = fy = 0: the sample itself
    EXPECT_EQ(dst[1], (1 * 4 + 255 * 10) * 256 >> 16);
    // No half-unit is added: weights 127/129 between 3 and 4 truncate to 3.
    const uint8_t pair[6] = {3, 4, 4, 3, 4, 4};
    uint8_t two[2] = {};
    scale_plane8_bilinear(pair, 3, 3, 2, two, 2, 2, 1);  // step_x = 98303: pixel 1 at p = 1, fx = 127
    EXPECT_EQ(two[1], 4);
    const uint16_t wide[4] = {3000, 4000, 3000, 4000};
    uint16_t half[2] = {};
    scale_plane16_bilinear(reinterpret_cast<const uint8_t*>(wide), 4, 2, 2, reinterpret_cast<uint8_t*>(half), 4, 2, 1);
    EXPECT_EQ(half[0], 3000);
    EXPECT_EQ(half[1], (1 * 3000 + 255 * 4000) * 256 >> 16);
}

TEST(ProxyScale, UyvyTakesChromaOfTheUpperRowGroup) {
    // 8 x 2 UYVY, each group (U, Y0, V, Y1) numbered; scaled to 4 x 1.
    std::vector<uint8_t> src(8 * 2 * 2);
    for (int g = 0; g < 8; ++g) {
        src[4 * g] = uint8_t(10 + g);       // U
        src[4 * g + 1] = uint8_t(100 + g);  // Y0
        src[4 * g + 2] = uint8_t(50 + g);   // V
        src[4 * g + 3] = uint8_t(100 + g);  // Y1
    }
    std::vector<uint8_t> dst(8);
    scale_uyvy_bilinear_luma(src.data(), 16, 8, 2, dst.data(), 8, 4, 1);
    // step_x = (8 * 65536 - 1) / 4: groups start at pixels 0 and 3.
    EXPECT_EQ(dst[0], 10);
    EXPECT_EQ(dst[2], 50);
    EXPECT_EQ(dst[4], 11);  // pixel 3 lies in group 1
    EXPECT_EQ(dst[6], 51);
    EXPECT_EQ(dst[1], 100);
}

TEST(ProxyScale, UvNearestPicksPairsOfTheUpperRow) {
    std::vector<uint16_t> src(8 * 2);
    for (int i = 0; i < 16; ++i) src[i] = uint16_t(i);
    std::vector<uint16_t> dst(4);
    scale_uv16_nearest(reinterpret_cast<const uint8_t*>(src.data()), 16, 8, 2,
                       reinterpret_cast<uint8_t*>(dst.data()), 8, 4, 1);
    // Pairs at pixels 0 and 3 (step 2 x 131071): samples (0, 1) and (2, 3).
    EXPECT_EQ(dst, (std::vector<uint16_t>{0, 1, 2, 3}));
}

// A 1080p picture scaled to its proxy, each buffer exactly as large as its
// picture: the kernels stay inside both (checked by the address sanitizer).
TEST(ProxyScale, KernelsStayInsideExactBuffers) {
    const int sw = 1920, sh = 1080, dw = 640, dh = 360;
    std::vector<uint8_t> uyvy(size_t(sw) * 2 * sh, 128), alpha(size_t(sw) * sh, 255);
    std::vector<uint8_t> y16(size_t(sw) * 2 * sh, 7), uv16(size_t(sw) * 2 * sh, 9);
    std::vector<uint8_t> out_uyvy(size_t(dw) * 2 * dh), out_alpha(size_t(dw) * dh);
    std::vector<uint8_t> out_y16(size_t(dw) * 2 * dh), out_uv16(size_t(dw) * 2 * dh);
    scale_uyvy_bilinear_luma(uyvy.data(), sw * 2, sw, sh, out_uyvy.data(), dw * 2, dw, dh);
    scale_plane8_bilinear(alpha.data(), sw, sw, sh, out_alpha.data(), dw, dw, dh);
    scale_plane16_bilinear(y16.data(), sw * 2, sw, sh, out_y16.data(), dw * 2, dw, dh);
    scale_uv16_nearest(uv16.data(), sw * 2, sw, sh, out_uv16.data(), dw * 2, dw, dh);
    EXPECT_EQ(out_uyvy.back(), 128);
    EXPECT_EQ(out_alpha.back(), 255);
    EXPECT_EQ(out_y16.back(), 7);
    EXPECT_EQ(out_uv16.back(), 9);
    // Same size: the last row and column still read inside the source.
    std::vector<uint8_t> same(size_t(sw) * sh);
    scale_plane8_bilinear(alpha.data(), sw, sw, sh, same.data(), sw, sw, sh);
    EXPECT_EQ(same.back(), 255);
    // Nothing happens for an empty destination.
    scale_plane8_bilinear(alpha.data(), sw, sw, sh, nullptr, 0, 0, 10);
}

// Every output byte of the UYVY scaler against the rule written out plainly.
TEST(ProxyScale, UyvyMatchesTheRuleOnARandomPicture) {
    const int sw = 720, sh = 486, dw = 640, dh = 432;
    std::vector<uint8_t> src(size_t(sw) * 2 * sh);
    uint32_t seed = 12345;
    for (auto& b : src) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    std::vector<uint8_t> out(size_t(dw) * 2 * dh);
    scale_uyvy_bilinear_luma(src.data(), sw * 2, sw, sh, out.data(), dw * 2, dw, dh);
    const int64_t step_x = (int64_t(sw) * 65536 - 1) / dw, step_y = (int64_t(sh) * 65536 - 1) / dh;
    auto luma = [&](int r, int64_t x, uint32_t fy) {
        const int p = int(x >> 16), fx = int((x >> 8) & 255);
        const uint8_t* a = src.data() + size_t(r) * sw * 2;
        const uint8_t* b = src.data() + size_t(r + 1) * sw * 2;
        const uint32_t top = (256 - fx) * a[2 * p + 1] + fx * a[2 * p + 3];
        const uint32_t bottom = (256 - fx) * b[2 * p + 1] + fx * b[2 * p + 3];
        return uint8_t((top * (256 - fy) + bottom * fy) >> 16);
    };
    int wrong = 0;
    for (int j = 0; j < dh; ++j) {
        const int64_t y = j * step_y;
        const int r = int(y >> 16);
        const uint32_t fy = uint32_t((y >> 8) & 255);
        for (int g = 0; g < dw / 2; ++g) {
            const int64_t x = 2 * g * step_x;
            const uint8_t* group = src.data() + size_t(r) * sw * 2 + 4 * (int(x >> 16) / 2);
            const uint8_t* o = out.data() + size_t(j) * dw * 2 + 4 * g;
            wrong += o[0] != group[0] || o[2] != group[2] || o[1] != luma(r, x, fy) || o[3] != luma(r, x + step_x, fy);
        }
    }
    EXPECT_EQ(wrong, 0);
}
