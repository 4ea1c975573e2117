/*
 * Turns byte buffers into packetized messages, datagrams and received packets, so that tests can
 * work with plain vectors. Bytes go through packetize and write_datagrams, and each datagram is
 * copied into a vector of its own; to_packet then makes a receive-side packet from one.
 */
#pragma once
// Shared by the UDP tests: messages of known bytes, a recording destination,
// and datagrams made by the real packetizer and datagram writer.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "transport/udp/datagram_writer.h"
#include "transport/udp/packetize.h"
#include "transport/udp/reassembly.h"

namespace udp_fixture {

using namespace VYN_multicast;
using send_details::packetize;
using send_details::send_message_t;
using receive_details::recv_packet_t;

// The same size and seed give the same bytes each time, so a test can rebuild its input instead of
// keeping it.
inline std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// Collects each message between start and end, and can refuse a message or take only part of a
// write.
struct recorder : handoff::buffer_destination {
    std::vector<std::vector<uint8_t>> messages;
    std::vector<uint8_t> current;
    size_t expected = 0;
    size_t max_chunk = size_t(-1);  // consume at most this much per write
    bool accept = true;
    int starts = 0, writes = 0, ends = 0;
    bool start(size_t total) override {
        ++starts;
        current.clear();
        expected = total;
        return accept;
    }
    size_t write(const uint8_t* data, size_t size) override {
        ++writes;
        // Takes no more than the message still lacks: with 10 expected and 8 held, a write of 5
        // stores 2 and returns 2. Thus the subtraction cannot go below zero.
        const size_t n = std::min({size, max_chunk, expected - current.size()});
        current.insert(current.end(), data, data + n);
        return n;
    }
    void end() override {
        ++ends;
        messages.push_back(current);
    }
};

// One datagram as bytes.
using datagram = std::vector<uint8_t>;

// The datagrams of one packetized message, in wire order.
inline std::vector<datagram> datagrams_of(const send_message_t& msg, uint32_t id, uint16_t& sequence,
                                          bool parity = true) {
    std::vector<datagram> out;
    // Each callback describes one datagram as scattered pieces, joined here in order. The sequence
    // is advanced for the caller, so consecutive messages continue the numbering.
    send_details::write_datagrams(msg, id, sequence, parity, [&](uint64_t, const iovec* iov, size_t n) {
        datagram d;
        for (size_t i = 0; i < n; ++i) {
            auto* p = static_cast<const uint8_t*>(iov[i].iov_base);
            d.insert(d.end(), p, p + iov[i].iov_len);
        }
        out.push_back(std::move(d));
    });
    return out;
}

inline std::vector<datagram> datagrams_of_bytes(const std::vector<uint8_t>& bytes, uint32_t id,
                                                uint16_t& sequence) {
    packetize pk;
    const uint8_t* p = bytes.data();
    size_t n = bytes.size();
    auto& list = pk([&](size_t m, size_t b) -> handoff::block {
        return m == 0 && b == 0 ? handoff::block{p, n} : handoff::block{nullptr, 0};
    });
    // The datagrams are copies, so they stay valid after pk is destroyed on return.
    return datagrams_of(*list.at(0), id, sequence);
}

inline recv_packet_t* to_packet(const datagram& d) {
    recv_packet_t* p = receive_details::allocate_packet();
    std::memcpy(p->datagram, d.data(), d.size());
    // The datagram must hold at least a full header, or this unsigned subtraction wraps.
    p->payload_length = uint32_t(d.size() - wire::header_size);
    return p;
}

}  // namespace udp_fixture
