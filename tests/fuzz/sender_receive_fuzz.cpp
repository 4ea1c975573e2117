// libFuzzer target: any bytes as what a receiver sends on its connection to
// a sender. Each input goes down one end of a socket pair whose other end
// the server serves as an accepted receiver: header checks, message reads,
// unscrambling, the text checks and the handling of every element run as
// they do for a peer on the network. Transports stay switched off, so no
// input makes the server connect anywhere.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "send/server/server.h"
#include "tests/support/recording_server_callbacks.h"
#include "tests/fuzz/stays_on_this_machine.h"

namespace {

struct quiet_owner : vyn::test::recording_server_callbacks {
    quiet_owner() { tcp = unicast = rudp = multicast = false; }
};

vyn::reference::send::server& shared_server() {
    static quiet_owner owner;
    static auto s = vyn::reference::send::server::create(nullptr, nullptr, &owner, false, "fuzz", "FUZZ (fuzz)",
                                                         "http://%IP%/");
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& s = shared_server();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    s.serve_socket(fds[0]);
    // Write the input while draining what the server sends back.
    size_t at = 0;
    bool open_end = true;
    uint8_t sink[65536];
    for (;;) {
        pollfd p{fds[1], short(POLLIN | (at < size ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 2000) <= 0) break;
        if (p.revents & POLLOUT) {
            const ssize_t n = send(fds[1], data + at, size - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) at += size_t(n);
            else if (n < 0 && errno != EAGAIN) at = size;
        }
        if (at >= size && open_end) {
            shutdown(fds[1], SHUT_WR);
            open_end = false;
        }
        if (p.revents & (POLLIN | POLLHUP)) {
            const ssize_t n = recv(fds[1], sink, sizeof sink, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN)) break;
        }
    }
    close(fds[1]);
    for (int i = 0; i < 2000 && s.connection_count() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}
