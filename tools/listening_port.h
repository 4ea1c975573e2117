#pragma once
// The TCP port this process listens on, found among its descriptors: the C
// interface does not tell a sender's port.
#include <netinet/in.h>
#include <sys/socket.h>

namespace vyn::tools {

// The first listening IPv4 TCP socket's port, or -1.
inline int listening_port() {
    for (int fd = 3; fd < 1024; ++fd) {
        int listening = 0;
        socklen_t n = sizeof listening;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &n) != 0 || !listening) continue;
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET)
            return ntohs(a.sin_port);
    }
    return -1;
}

}  // namespace vyn::tools
