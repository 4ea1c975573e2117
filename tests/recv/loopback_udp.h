#pragma once
// Sends one message with the real UDP sender to a port on loopback and
// waits until it has gone out.
#include <chrono>
#include <cstdint>
#include <future>
#include <vector>

#include "transport/udp/packetize.h"
#include "transport/udp/send.h"

namespace vyn::test {

inline bool send_once_over_udp(std::uint32_t port, std::uint32_t id, const std::vector<std::uint8_t>& data) {
    VYN_multicast::config_t c;
    c.address = asio::ip::address_v4::loopback();
    c.port = std::uint16_t(port);
    c.stream_id = id;
    VYN_multicast::send sender(c);
    if (sender.failed()) return false;
    VYN_multicast::send::packetize pk;
    auto& list = pk([&](std::size_t m, std::size_t b) {
        return m == 0 && b == 0 ? VYN_multicast::handoff::block{data.data(), data.size()}
                                : VYN_multicast::handoff::block{nullptr, 0};
    });
    std::promise<void> sent;
    sender(list.at(0), {0, 0}, [&](bool) { sent.set_value(); });
    return sent.get_future().wait_for(std::chrono::seconds(2)) == std::future_status::ready;
}

}  // namespace vyn::test
