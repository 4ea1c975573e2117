#pragma once
// Polls a condition every 20 ms for up to 5 s.
#include <chrono>
#include <thread>

namespace vyn::test {

template <class F>
bool eventually(F f) {
    for (int i = 0; i < 250; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace vyn::test
