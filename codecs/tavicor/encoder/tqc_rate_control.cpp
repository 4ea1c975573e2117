/*
 * Steers coding quality so that picture sizes settle around a byte target. The target is spread
 * into five thresholds on each side, and after a picture tqc_rate_step weighs its size and a
 * four-picture average against them to propose the next quality. The controller class runs that
 * step under its mutex and derives the target from a bitrate callback when the format changes.
 */
#include "codecs/tavicor/encoder/tqc_rate_control.h"

#include <algorithm>
#include <cmath>

namespace {

// Thresholds of the largest targets lie beyond the int32 range: they saturate (a plain cast of
// such a value is undefined, and on x86 gives INT32_MIN, which reads as "far too large").
int32_t saturated_threshold(double v) { return v >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(v); }

}  // namespace

uint32_t tqc_quality_map(int32_t q) {
    int32_t m = std::clamp(q, 52, 99);
    if (m < 92 && (m & 1)) --m;
    return static_cast<uint32_t>(m);
}

void tqc_rate_thresholds(double base, int32_t* up, int32_t* down) {
    double u = base * 1.1, d = base * 0.9;
    for (int i = 0; i < 5; ++i) {
        if (i) u *= 1.2, d *= 0.8;
        up[i] = saturated_threshold(u);
        down[i] = saturated_threshold(d);
    }
}

int32_t tqc_rate_base(int32_t max_size, int32_t target) {
    // A target above the maximum is lowered too: with a maximum of 600, targets of 550 and 700
    // both become 500.
    if (max_size != 0 && target != 0 && max_size - target < max_size / 6) return max_size - max_size / 6;
    return target;
}

int32_t tqc_rate_step(tqc_rate_state* r, int32_t s, int32_t q) {
    r->history[r->history_count % 4] = s;
    const bool few = r->history_count < 3;
    r->history_count += 1;
    // The ring holds four current sizes only from the fourth picture on; until then the picture's
    // own size serves as the average.
    const int64_t average = few ? s : (int64_t(r->history[0]) + r->history[1] + r->history[2] + r->history[3]) / 4;
    if (r->target == 0) return 0;
    int32_t p = q;
    if (s > r->up[0] || s < r->down[0]) {
        int32_t k = 0;
        if (s > r->up[0]) {
            // Counts the thresholds passed: a target of 1000 gives about 1100, 1320, 1584 and up,
            // so a size of 1500 lowers the quality by 2.
            for (k = 5; k > 1 && s <= r->up[k - 1]; --k) {}
            p = q - k;
        } else if (q < 97) {
            for (k = 5; k > 1 && s >= r->down[k - 1]; --k) {}
            p = std::min(q + k, 97);
        }
    } else if (s > r->target && average > r->target) {
        p = q - 1;
    } else if (s < r->target && average < r->target && q != 98) {
        p = q + 1;
    }
    if (p == q) return 0;
    if (p >= 51) {
        const int32_t m = static_cast<int32_t>(tqc_quality_map(p));
        // A rise from 60 to 61 would map back to 60 and change nothing, so it goes on to 62.
        if (m != p) {
            if (q > p && m > p)
                p -= 1;
            else if (p <= 98 && q < p && m < p)
                p += 1;
        }
    }
    return p;
}

uint32_t tqc_recode_quality(int32_t size, int32_t max_size, int32_t quality) {
    int32_t t = quality;
    int64_t s = size;
    // Size 1000 with a maximum of 800 at quality 80 shrinks to 875, then 766, which gives 78.
    while (s > max_size) {
        t -= 1;
        s -= s / 8;
        if (t < 52) break;  // also ends when an eighth of the size rounds to nothing
    }
    if (t < 52) return 52;
    uint32_t m = tqc_quality_map(t);
    if (static_cast<int32_t>(m) > t) m = tqc_quality_map(t - 1);
    return m;
}

tqc_rate_control::tqc_rate_control(int32_t initial_quality, bitrate_function bitrate)
    : bitrate_(bitrate), quality_used_(initial_quality), next_quality_(initial_quality) {}

void tqc_rate_control::thresholds_from_target() {
    float u = static_cast<float>(rate_.target) * 1.1f, d = static_cast<float>(rate_.target) * 0.9f;
    for (int i = 0; i < 5; ++i) {
        if (i) u *= 1.2f, d *= 0.8f;
        rate_.up[i] = saturated_threshold(u);
        rate_.down[i] = saturated_threshold(d);
    }
    // The caller holds lock_. Restarting the count keeps sizes coded for the old target out of the
    // average.
    rate_.history_count = 0;
}

void tqc_rate_control::update(uint32_t fourcc, uint32_t width, uint32_t height, uint32_t num, uint32_t den, bool progressive,
                              int32_t quality_used, int32_t frame_size, float scale) {
    std::lock_guard<std::mutex> hold(lock_);
    const uint32_t prog = progressive ? 1 : 0;
    // The scale is not compared, so a new one waits for a format change; a size from set_target
    // lasts until then.
    if (fourcc != fourcc_ || width != width_ || height != height_ || num != rate_numerator_ || den != rate_denominator_ || prog != progressive_) {
        fourcc_ = fourcc, width_ = width, height_ = height, rate_numerator_ = num, rate_denominator_ = den, progressive_ = prog;
        const uint32_t f = den ? (num + den / 2) / den : 0;
        const uint64_t bits = bitrate_ ? bitrate_(width, height, f, fourcc) : 0;
        // 147000000 bits at 30000/1001, rounded to 30 pictures, give 612500 bytes, or 306250 per
        // field when interlaced.
        int64_t target = f ? static_cast<int64_t>(std::floor(double(scale) * double(bits) + 0.5)) / (int64_t(f) * 8) : 0;
        if (!prog) target /= 2;
        rate_.target = static_cast<int32_t>(std::min<int64_t>(target, INT32_MAX));
        thresholds_from_target();
    }
    quality_used_ = quality_used;
    const int32_t p = tqc_rate_step(&rate_, frame_size, quality_used);
    // Zero means no new proposal, so the earlier one stands.
    if (p != 0) next_quality_ = p;
}

uint32_t tqc_rate_control::get_quality() {
    std::lock_guard<std::mutex> hold(lock_);
    return tqc_quality_map(next_quality_);
}

int32_t tqc_rate_control::current_quality() {
    std::lock_guard<std::mutex> hold(lock_);
    return quality_used_;
}

void tqc_rate_control::set_target(int32_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    rate_.target = progressive_ ? bytes : bytes / 2;
    thresholds_from_target();
}
