/*
 * Decides whether a TCP socket's buffer should be set by hand and does so. size_for_long_path
 * reads the kernel's limits from /proc on each call, parse_buffer_ceilings turns them into
 * numbers, and setting_helps compares what each way of sizing can reach.
 */
#include "core/net/path_buffers.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vyn::reference::net {

namespace {

// A whole decimal number, or 0.
std::int64_t whole_number(const std::string& word) {
    // Eighteen digits always fit in 64 bits, so strtoll cannot overflow.
    if (word.empty() || word.size() > 18) return 0;
    for (char c : word)
        if (c < '0' || c > '9') return 0;
    return std::strtoll(word.c_str(), nullptr, 10);
}

std::string read_text(const char* path) {
    std::ifstream in(path);
    std::string text;
    // A file that cannot be read leaves the text empty, which parses to a ceiling of 0.
    std::getline(in, text);
    return text;
}

}  // namespace

buffer_ceilings parse_buffer_ceilings(const std::string& tcp_mem_text, const std::string& core_max_text) {
    buffer_ceilings c;
    std::istringstream fields(tcp_mem_text);
    std::string low, initial, high, extra;
    if (fields >> low >> initial >> high && !(fields >> extra) && whole_number(low) && whole_number(initial))
        c.auto_ceiling = whole_number(high);
    std::istringstream max(core_max_text);
    std::string word;
    if (max >> word && !(max >> extra)) c.set_ceiling = whole_number(word);
    return c;
}

bool setting_helps(const buffer_ceilings& c, int bytes) {
    if (bytes <= 0 || c.auto_ceiling >= bytes) return false;
    // The kernel doubles a set size for its own bookkeeping.
    const std::int64_t set = 2 * std::min<std::int64_t>(bytes, c.set_ceiling);
    // With an automatic ceiling of 1000000 and a set ceiling of 212992, setting yields at most
    // 425984, so the kernel's sizing is kept.
    return set > c.auto_ceiling;
}

void size_for_long_path(int fd, int which, int bytes) {
    const bool send = which == SO_SNDBUF;
    if (!send && which != SO_RCVBUF) return;
    // These are the current network namespace's.
    const buffer_ceilings c =
        parse_buffer_ceilings(read_text(send ? "/proc/sys/net/ipv4/tcp_wmem" : "/proc/sys/net/ipv4/tcp_rmem"),
                              read_text(send ? "/proc/sys/net/core/wmem_max" : "/proc/sys/net/core/rmem_max"));
    if (setting_helps(c, bytes)) setsockopt(fd, SOL_SOCKET, which, &bytes, sizeof bytes);
}

}  // namespace vyn::reference::net
