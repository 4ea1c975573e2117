/*
 * Owns the shared DNS service discovery connection and the thread that serves it. The constructor
 * makes the wake-up pair, then the connection, then the thread; a failure on the way leaves
 * running() false. The thread polls the pair and the connection's socket together, and handles
 * replies and listeners under the mutex. Destruction sends a byte through the pair and joins the
 * thread before it frees what the thread uses.
 */
#include "discovery/bonjour.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/threads/thread_naming.h"
#include "discovery/process_shared.h"

namespace vyn::reference::mdns {
std::shared_ptr<bonjour> bonjour::get() { return process_shared<bonjour>(); }

bonjour::bonjour() {
    // Without its wake-up pair the thread could never be told to end, and
    // destruction would wait for it for good: no connection then.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wake_) != 0) {
        wake_[0] = wake_[1] = -1;
        return;
    }
    if (vyn::dnssd::create_connection(&connection_) != vyn::dnssd::no_error) {
        connection_ = nullptr;
        return;
    }
    fd_ = vyn::dnssd::ref_sock_fd(connection_);
    const int size = 1 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // Started last, because run() reads the descriptors and the connection without a lock.
    thread_ = std::thread([this] { run(); });
}

bonjour::~bonjour() {
    if (wake_[0] >= 0) {
        const char byte = 1;
        while (::send(wake_[0], &byte, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
        }
    }
    // The thread may be waiting for the mutex, so whoever destroys this object must not hold it,
    // or the join never returns.
    if (thread_.joinable()) thread_.join();
    if (connection_) vyn::dnssd::ref_deallocate(connection_);
    for (int& fd : wake_)
        if (fd >= 0) ::close(fd), fd = -1;
    listeners_.clear();
}

void bonjour::add_listener(i_process_result* listener) { listeners_.push_back(listener); }

// Removes every entry of this listener, should it have been added twice. Listeners are not owned
// and must be removed before they die.
void bonjour::remove_listener(i_process_result* listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void bonjour::run() {
    set_thread_name("bonjour");
    // After a failed processing round the thread waits before trying again,
    // longer each time, so a broken connection never spins.
    int pause_ms = 0;
    for (;;) {
        if (pause_ms > 0) {
            pollfd wake{wake_[1], POLLIN, 0};
            const int n = ::poll(&wake, 1, pause_ms);
            if (n < 0 && errno == EINTR) continue;
            if (n != 0) return;  // woken (or the pair broke): end
        }
        pollfd fds[2] = {{wake_[1], POLLIN, 0}, {fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents & POLLIN) {
            char byte;
            (void)!::read(wake_[1], &byte, 1);
            return;
        }
        if (!(fds[1].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL))) continue;
        std::lock_guard<std::mutex> hold(mutex_);
        const bool failed = !(fds[1].revents & POLLIN) ||
                            vyn::dnssd::process_result(connection_) != vyn::dnssd::no_error;
        // The mutex is held and the vector is being walked, so a hook must neither lock it again
        // nor add or remove listeners.
        for (auto* listener : listeners_) listener->process_result();
        if (failed) {
            ++failures_;
            // Waits 100, 200, 400 ms and so on, capped at 5000; one good round resets it.
            pause_ms = std::min(pause_ms > 0 ? pause_ms * 2 : 100, 5000);
        } else {
            pause_ms = 0;
        }
    }
}

}  // namespace vyn::reference::mdns
