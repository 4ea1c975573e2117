#pragma once
// Peers that connect and go at once, as fast as they can, from a few
// threads: every other connection closes politely, the rest with a reset.
// `open` makes one connection (a descriptor, or -1). Returns how many were
// made. Header-only.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace vyn::test {

inline int connect_close_loop(const std::function<int()>& open, std::chrono::milliseconds time, int threads = 4) {
    std::atomic<int> made{0};
    std::vector<std::thread> loops;
    for (int t = 0; t < threads; ++t)
        loops.emplace_back([&, t] {
            const auto end = std::chrono::steady_clock::now() + time;
            for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
                const int fd = open();
                if (fd < 0) continue;
                if ((i + t) % 2) {
                    linger reset{1, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                }
                ::close(fd);
                ++made;
            }
        });
    for (auto& l : loops) l.join();
    return made.load();
}

}  // namespace vyn::test
