#pragma once
// A blocking loopback TCP peer that speaks NUL-terminated texts: it accepts
// connections one at a time and reads or writes whole texts, with timeouts,
// so tests can play a discovery server or a client byte for byte.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vyn::test {

class nul_text_peer {
public:
    nul_text_peer() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~nul_text_peer() {
        drop();
        if (listen_fd_ >= 0) ::close(listen_fd_);
    }
    uint16_t port() const { return port_; }

    // The client side: connects to a loopback port; the peer then listens nowhere.
    static nul_text_peer connect_to(uint16_t port) {
        nul_text_peer p;
        p.fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(p.fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) p.drop();
        return p;
    }
    nul_text_peer(nul_text_peer&& o) noexcept
        : listen_fd_(o.listen_fd_), fd_(o.fd_), port_(o.port_), buffer_(std::move(o.buffer_)) {
        o.listen_fd_ = o.fd_ = -1;
    }
    bool connected() const { return fd_ >= 0; }
    int native() const { return fd_; }

    // Waits for the next connection; the previous one is closed.
    bool accept(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        drop();
        if (!wait_readable(listen_fd_, timeout)) return false;
        fd_ = ::accept(listen_fd_, nullptr, nullptr);
        buffer_.clear();
        return fd_ >= 0;
    }
    void drop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool write_text(const std::string& text) { return write_bytes(text + std::string(1, '\0')); }
    bool write_bytes(const std::string& bytes) {
        size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += size_t(n);
        }
        return true;
    }
    // The next whole text, or nothing on timeout or close.
    std::optional<std::string> read_text(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto nul = buffer_.find('\0'); nul != std::string::npos) {
                std::string t = buffer_.substr(0, nul);
                buffer_.erase(0, nul + 1);
                return t;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (fd_ < 0 || left.count() <= 0 || !wait_readable(fd_, left)) return std::nullopt;
            char chunk[4096];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, size_t(n));
        }
    }
    // True when the peer closed the connection within the timeout.
    bool closed_by_peer(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (!wait_readable(fd_, left)) return false;
            char chunk[4096];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return true;
        }
        return false;
    }

private:
    static bool wait_readable(int fd, std::chrono::milliseconds timeout) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, int(timeout.count())) > 0;
    }
    int listen_fd_ = -1;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::string buffer_;
};

}  // namespace vyn::test
