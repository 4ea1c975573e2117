// Advertiser options for tests: quick retries, checks and bursts.
#pragma once

#include <chrono>

#include "tdns/advertiser/advertiser.h"

namespace vyn::test {

inline vyn::tdns::advertiser_options quick_advertiser_options() {
    using namespace std::chrono_literals;
    vyn::tdns::advertiser_options o;
    o.client.retry_delay = 100ms;
    o.check_slice = 20ms;
    o.burst_pause = 30ms;
    return o;
}

}  // namespace vyn::test
