// Quality map, thresholds, the step after a picture, re-coding over the maximum, the controller.
#include <gtest/gtest.h>

#include "codecs/tavicor/encoder/tqc_rate_control.h"

namespace {

TEST(TqcQualityMap, Values) {
    const std::pair<int, uint32_t> rows[] = {{0, 52}, {51, 52}, {53, 52}, {91, 90}, {93, 93}, {150, 99}, {-7, 52}, {90, 90}, {92, 92}};
    for (auto [q, m] : rows) EXPECT_EQ(tqc_quality_map(q), m) << q;
}

TEST(TqcRateControl, Thresholds) {
    int32_t up[5], down[5];
    tqc_rate_thresholds(1000, up, down);
    EXPECT_EQ(std::vector<int32_t>(up, up + 5), (std::vector<int32_t>{1100, 1320, 1584, 1900, 2280}));
    EXPECT_EQ(std::vector<int32_t>(down, down + 5), (std::vector<int32_t>{900, 720, 576, 460, 368}));
    EXPECT_EQ(tqc_rate_base(0, 1000), 1000);
    EXPECT_EQ(tqc_rate_base(1200, 1000), 1000);   // 200 >= 1200 / 6
    EXPECT_EQ(tqc_rate_base(1100, 1000), 917);    // 100 < 183: M - M / 6
}

TEST(TqcRateControl, LargestTargetsSaturateTheirThresholds) {
    // 2e9 * 1.1 is past the int32 range: a small picture must then ask for more quality, not less
    tqc_rate_state s{};
    s.target = 2000000000;
    tqc_rate_thresholds(s.target, s.up, s.down);
    EXPECT_EQ(s.up[0], INT32_MAX);
    EXPECT_EQ(s.up[4], INT32_MAX);
    EXPECT_EQ(s.down[0], 1800000000);
    EXPECT_EQ(tqc_rate_step(&s, 1000, 80), 86);  // 85 raised by the map

    tqc_rate_control rc(90, nullptr);
    rc.set_target(INT32_MAX);
    rc.update(0, 0, 0, 0, 0, true, 90, 1000, 1.0f);
    EXPECT_GT(rc.get_quality(), 90u);
}

tqc_rate_state state_for(int32_t target) {
    tqc_rate_state s{};
    s.target = target;
    tqc_rate_thresholds(target, s.up, s.down);
    return s;
}

TEST(TqcRateControl, Steps) {
    struct row {
        int32_t quality;
        std::vector<int32_t> earlier;  // sizes recorded before
        int32_t size;
        int32_t proposed;  // 0 = nothing
    };
    const row rows[] = {
        {80, {}, 2500, 75},                     // applied as 74 by the map
        {80, {}, 300, 86},                      // 85 raised to 86 by the map correction
        {80, {1000, 1000, 990}, 1050, 79},      // average 1010 > T
        {80, {1000, 1000, 990}, 990, 82},       // inside the band, below T: 81, raised to 82 by the map
        {96, {}, 850, 97},
        {97, {}, 850, 0},
        {97, {990, 990, 990}, 990, 98},
        {98, {990, 990, 990}, 990, 0},
        {52, {}, 1200, 50},                     // 51 corrected to 50: not applied by the engine
        {80, {}, 1000, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.quality << " " << r.size);
        tqc_rate_state s = state_for(1000);
        for (int32_t e : r.earlier) tqc_rate_step(&s, e, 200);  // quality far off: only the history counts
        s = [&] { tqc_rate_state t = state_for(1000); t.history_count = s.history_count; std::copy(s.history, s.history + 4, t.history); return t; }();
        EXPECT_EQ(tqc_rate_step(&s, r.size, r.quality), r.proposed);
    }
    tqc_rate_state off = state_for(0);
    EXPECT_EQ(tqc_rate_step(&off, 5000, 80), 0);
    EXPECT_EQ(off.history_count, 1u);
}

TEST(TqcRateControl, RecodeQuality) {
    EXPECT_EQ(tqc_recode_quality(1500, 1000, 90), 86u);
    EXPECT_EQ(tqc_recode_quality(100000, 1000, 60), 52u);
    EXPECT_EQ(tqc_recode_quality(1100, 1000, 95), 94u);
    EXPECT_EQ(tqc_recode_quality(1300, 1000, 93), 90u);  // t = 91 -> 90
    // sizes under 8 bytes never shrink by an eighth: the estimate must still end
    EXPECT_EQ(tqc_recode_quality(7, 2, 90), 52u);
}

uint64_t fixed_rate(uint32_t, uint32_t, uint32_t fps, uint32_t) { return fps ? 8000ull * 30 * 100 : 0; }

TEST(TqcRateControlObject, FollowsTheStreamAndFields) {
    tqc_rate_control rc(98, fixed_rate);
    EXPECT_EQ(rc.get_quality(), 98u);
    // 30000/1001 -> 30 fps, target 100 * 8000 * 30 / (30 * 8) = 100000 bytes a frame
    rc.update(0x32435154, 1920, 1080, 30000, 1001, true, 98, 250000, 1.0f);
    EXPECT_EQ(rc.current_quality(), 98);
    EXPECT_EQ(rc.get_quality(), 93u);
    // fields halve the target: 50000 bytes; 40000 is inside the band below it
    tqc_rate_control f(98, fixed_rate);
    f.update(0x32435154, 1920, 540, 30000, 1001, false, 90, 60000, 1.0f);
    EXPECT_EQ(f.get_quality(), 88u);  // 60000 > 55000 = U1, 89 lowered by the map correction
    // a rate of 0 switches control off
    tqc_rate_control z(98, fixed_rate);
    z.update(0x32435154, 1920, 1080, 0, 0, true, 98, 1, 1.0f);
    EXPECT_EQ(z.get_quality(), 98u);
}

}  // namespace
