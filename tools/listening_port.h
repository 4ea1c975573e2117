#pragma once
// The TCP port this process listens on, found among its descriptors: the C
// interface does not tell a sender's port.
#include <netinet/in.h>
#include <sys/socket.h>

#include <vector>

namespace vyn::tools {

// The ports of this process's listening IPv4 TCP sockets, in descriptor
// order (a sender made later has a later descriptor).
inline std::vector<int> listening_ports() {
    std::vector<int> ports;
    for (int fd = 3; fd < 4096; ++fd) {
        int listening = 0;
        socklen_t n = sizeof listening;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &n) != 0 || !listening) continue;
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET)
            ports.push_back(ntohs(a.sin_port));
    }
    return ports;
}

// The first listening IPv4 TCP socket's port, or -1.
inline int listening_port() {
    const std::vector<int> ports = listening_ports();
    return ports.empty() ? -1 : ports.front();
}

}  // namespace vyn::tools
