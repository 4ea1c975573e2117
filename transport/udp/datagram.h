#pragma once
// The UDP datagram format shared by sender and receiver. Multi-byte fields
// are little-endian. Every datagram starts with a 7-byte header; messages
// travel in groups of 15 data datagrams and one XOR parity datagram.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace VYN_multicast {

struct header_t {
    uint16_t sequence = 0;
    uint8_t kind = 0;
    uint32_t stream_id = 0;

    void store(uint8_t* p) const {
        p[0] = uint8_t(sequence);
        p[1] = uint8_t(sequence >> 8);
        p[2] = kind;
        for (int i = 0; i < 4; ++i) p[3 + i] = uint8_t(stream_id >> (8 * i));
    }
    static header_t load(const uint8_t* p) {
        header_t h;
        h.sequence = uint16_t(p[0] | (p[1] << 8));
        h.kind = p[2];
        h.stream_id = uint32_t(p[3]) | (uint32_t(p[4]) << 8) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 24);
        return h;
    }
};

namespace wire {
constexpr size_t header_size = 7;
constexpr size_t max_datagram = 1458;
constexpr size_t max_packet_payload = 1440;
constexpr size_t data_packets = 15;  // per group; index 15 is the parity packet
constexpr size_t group_span = 16;    // sequence numbers per group
constexpr size_t max_group_bytes = data_packets * max_packet_payload;  // 21600
// Parity datagram: header, XOR of the headers, XOR of the payloads, u32 size.
constexpr size_t parity_overhead = header_size + header_size + 4;  // 18
constexpr uint8_t flag_first_group = 1;
constexpr uint8_t flag_last_group = 2;
constexpr uint8_t kind_control = 4;
constexpr uint16_t control_sequence = 0x8000;

inline void store_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint32_t load_u32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// How a message of `total` bytes (at least 1) is cut into groups.
inline uint64_t group_count(uint64_t total) { return (total + max_group_bytes - 1) / max_group_bytes; }
inline uint64_t group_size(uint64_t total) {
    const uint64_t g = group_count(total);
    return (total + g - 1) / g;
}
// Bytes of group g, and the packet size of a group of `group_bytes`.
inline uint64_t group_bytes(uint64_t total, uint64_t g) {
    const uint64_t s = group_size(total);
    const uint64_t from = g * s;
    return from >= total ? 0 : (total - from < s ? total - from : s);
}
inline uint64_t packet_size(uint64_t group_bytes) { return (group_bytes + data_packets - 1) / data_packets; }
inline uint64_t packet_length(uint64_t group_bytes, uint64_t packet, uint64_t index) {
    const uint64_t from = index * packet;
    if (from >= group_bytes) return 0;
    return group_bytes - from < packet ? group_bytes - from : packet;
}

// The 7-byte control datagram {0x8000, 4, stream id}.
inline void make_control(uint8_t* out, uint32_t stream_id) {
    header_t{control_sequence, kind_control, stream_id}.store(out);
}
}  // namespace wire

}  // namespace VYN_multicast
