#pragma once
// Send-buffer size that follows the message size: grows at once to 1.5
// times a larger message, shrinks only after 120 messages in a row below
// the low mark, so a whole message fits while idle memory goes back.
#include <cstdint>

namespace VYN_multicast::send_details {

class buffer_sizer {
public:
    uint64_t update(uint64_t per_socket_bytes) {
        if (target_ < per_socket_bytes) {
            set(per_socket_bytes);
        } else if (per_socket_bytes < low_) {
            if (++below_ > 119) set(per_socket_bytes);
        } else {
            below_ = 0;
        }
        return target_;
    }
    uint64_t target() const { return target_; }
    uint64_t low_mark() const { return low_; }

private:
    void set(uint64_t per) {
        target_ = per * 150 / 100;
        low_ = per * 75 / 100;
        below_ = 0;
    }
    uint64_t target_ = 0, low_ = 0;
    uint32_t below_ = 0;
};

}  // namespace VYN_multicast::send_details
