#pragma once
// TCP socket buffers that hold a long path's worth of data. 1080p60 across a
// 200 ms round trip keeps about 1.5 MB in flight; a buffer that cannot grow
// that far caps the stream below its rate however wide the window opens.
#include <cstdint>
#include <string>

namespace vyn::reference::net {

// 200 ms at 60 Mbit/s.
constexpr int long_path_buffer_bytes = 1536 * 1024;

// Lets the send (SO_SNDBUF) or receive (SO_RCVBUF) buffer of TCP socket
// `fd` reach `bytes`. The kernel's own sizing grows a buffer as the window
// opens and keeps it small on a LAN, so it is left in charge when its
// ceiling reaches that far. Otherwise the buffer is set, when the setting
// then gives more than that ceiling. A receive buffer must be sized before
// the connection is made.
void size_for_long_path(int fd, int which, int bytes = long_path_buffer_bytes);

// What a buffer of `which` can come to: `auto_ceiling` is the third field of
// the kernel's tcp_wmem or tcp_rmem text, `set_ceiling` its wmem_max or
// rmem_max text (a set size is capped there and then doubled). Each is 0
// when its text does not parse.
struct buffer_ceilings {
    std::int64_t auto_ceiling = 0;
    std::int64_t set_ceiling = 0;
};
buffer_ceilings parse_buffer_ceilings(const std::string& tcp_mem_text, const std::string& core_max_text);
// Whether setting `bytes` gives the socket more than the kernel's own sizing.
bool setting_helps(const buffer_ceilings& c, int bytes);

}  // namespace vyn::reference::net
