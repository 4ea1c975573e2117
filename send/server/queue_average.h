#pragma once
// The send queue's measure of how far a receiver lags: a running average of
// the video entries still waiting behind each one popped. It moves slowly,
// so a burst drops nothing, while a receiver that stays two or more frames
// behind starts losing video well before the queue limit cuts it off.
#include <cmath>

namespace vyn::reference::send {

inline float next_queue_average(float average, int waiting_video) {
    return std::fma(float(waiting_video), 0.01f, average * 0.99f);
}

}  // namespace vyn::reference::send
