#pragma once
// Multi-TCP packet framing: every packet starts with a 6-byte little-endian
// header {u16 size including the header, u16 sequence, u8 0, u8 flags}.
#include <cstddef>
#include <cstdint>

namespace VYN_tcp {

namespace tcp_details::instance {
struct message_header_t {
    uint16_t size = 0;
    uint16_t sequence = 0;
    uint8_t reserved = 0;
    uint8_t flags = 0;

    void store(uint8_t* p) const {
        p[0] = uint8_t(size);
        p[1] = uint8_t(size >> 8);
        p[2] = uint8_t(sequence);
        p[3] = uint8_t(sequence >> 8);
        p[4] = reserved;
        p[5] = flags;
    }
    static message_header_t load(const uint8_t* p) {
        return {uint16_t(p[0] | (p[1] << 8)), uint16_t(p[2] | (p[3] << 8)), p[4], p[5]};
    }
};
}  // namespace tcp_details::instance

namespace framing {
constexpr size_t header_size = 6;
constexpr size_t max_packet = 16384;
constexpr size_t max_packet_data = max_packet - header_size;  // 16378
constexpr size_t max_entry = 2048;
constexpr size_t receive_buffer = 65024;
constexpr uint8_t flag_first = 1;
constexpr uint8_t flag_last = 2;
constexpr uint8_t flag_control = 4;
constexpr uint8_t control_packet[header_size] = {6, 0, 0, 0, 0, 4};

// What the first `held` bytes of a receive buffer hold.
enum class frame_state { need_more, complete, invalid };
inline frame_state check_frame(const uint8_t* p, size_t held, size_t& size) {
    if (held < header_size) return frame_state::need_more;
    size = size_t(p[0] | (p[1] << 8));
    // No sender writes a packet outside these bounds; a stream that does is
    // not ours to parse further.
    if (size < header_size || size > max_packet) return frame_state::invalid;
    return held >= size ? frame_state::complete : frame_state::need_more;
}
}  // namespace framing

}  // namespace VYN_tcp
