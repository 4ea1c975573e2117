#pragma once
// Quality steering from picture to picture: the quality map, the thresholds around a size
// target, the step after each picture, and a stand-alone thread-safe controller for
// applications that compress pictures themselves.
#include <cstdint>
#include <mutex>

// Clamp to 52..99, then lower odd values below 92 by one.
uint32_t tqc_quality_map(int32_t q);

// Size history and thresholds shared by the engines' rate steps.
struct tqc_rate_state {
    int32_t target;  // bytes per picture, 0 = no control
    int32_t up[5];
    int32_t down[5];
    uint32_t history_count;
    int32_t history[4];
};

// Thresholds from a base size: up = base * 1.1 * 1.2^i, down = base * 0.9 * 0.8^i, each product
// formed from the previous one in double precision and truncated.
void tqc_rate_thresholds(double base, int32_t* up, int32_t* down);

// The threshold base of an engine: the target, or M - M / 6 when the target lies that close to
// the maximum M.
int32_t tqc_rate_base(int32_t max_size, int32_t target);

// Records a picture of `size` bytes coded at `quality` and returns the quality proposed for the
// next picture (after the map correction), or 0 when nothing changes or the target is 0.
int32_t tqc_rate_step(tqc_rate_state* state, int32_t size, int32_t quality);

// The quality a picture of `size` bytes over the maximum is re-coded at (one quality step taken
// as an eighth less size).
uint32_t tqc_recode_quality(int32_t size, int32_t max_size, int32_t quality);

// Stand-alone controller; every operation holds its mutex.
class tqc_rate_control {
public:
    using bitrate_function = uint64_t (*)(uint32_t width, uint32_t height, uint32_t fps, uint32_t fourcc);

    tqc_rate_control(int32_t initial_quality, bitrate_function bitrate);

    void update(uint32_t fourcc, uint32_t width, uint32_t height, uint32_t rate_numerator, uint32_t rate_denominator,
                bool progressive, int32_t quality_used, int32_t frame_size, float bitrate_scale);
    uint32_t get_quality();
    int32_t current_quality();
    void set_target(int32_t bytes);

private:
    void thresholds_from_target();

    std::mutex lock_;
    bitrate_function bitrate_;
    uint32_t fourcc_ = 0, width_ = 0, height_ = 0, rate_numerator_ = 0, rate_denominator_ = 0;
    int32_t quality_used_;
    int32_t next_quality_;
    tqc_rate_state rate_{};
    uint32_t progressive_ = 1;
};
