#pragma once
// A clock that tests drive by hand: sleeping advances it and is recorded.
#include <cstdint>
#include <vector>

#include "core/time/clocks.h"

class fake_ticks final : public tick_source {
public:
    explicit fake_ticks(int64_t start = 1000000000) : now_(start) {}
    int64_t now() override { return now_; }
    void sleep_ms(int64_t ms) override {
        sleeps.push_back(ms);
        now_ += ms * 1000000;
    }
    void yield() override { ++yields; }

    void advance_ms(double ms) { now_ += static_cast<int64_t>(ms * 1000000.0); }
    void advance(int64_t ticks) { now_ += ticks; }

    std::vector<int64_t> sleeps;
    int yields = 0;

private:
    int64_t now_;
};
