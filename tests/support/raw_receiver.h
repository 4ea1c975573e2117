#pragma once
// A bare receiver for tests: connects to a sender's TCP port, reads its
// messages with its own code (unscrambling them with the library's
// unscrambler) and sends metadata texts, scrambled or not, or raw bytes.
// Header-only, so only tests that include it link the transports.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/messages/stream_buffer.h"
#include "core/protocol/metadata_message.h"
#include "transport/scramble/stream_scrambler.h"

namespace vyn::test {

struct raw_message {
    std::uint16_t version = 0;  // as received, bit 15 included
    std::uint16_t type = 0;
    std::vector<std::uint8_t> typed;    // unscrambled
    std::vector<std::uint8_t> payload;  // unscrambled
    bool scrambled() const { return version & 0x8000; }
    std::string text() const {  // a metadata payload without its NUL
        return payload.empty() ? std::string() : std::string(reinterpret_cast<const char*>(payload.data()));
    }
    std::size_t wire_size() const { return 12 + typed.size() + payload.size(); }
};

class raw_receiver {
public:
    raw_receiver() = default;
    raw_receiver(const raw_receiver&) = delete;
    raw_receiver& operator=(const raw_receiver&) = delete;
    ~raw_receiver() { close(); }

    // Makes the socket now; connect() then uses it.
    bool open() {
        close();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return fd_ >= 0;
    }
    bool connect(std::uint16_t port, const char* address = "127.0.0.1", const char* local = nullptr) {
        if (fd_ < 0 && !open()) return false;
        if (local) {
            sockaddr_in l{};
            l.sin_family = AF_INET;
            inet_pton(AF_INET, local, &l.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&l), sizeof l) != 0) return false;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address, &a.sin_addr);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }
    // A small receive buffer makes a slow receiver back up the sender soon.
    void set_receive_buffer(int bytes) { setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

    // The next message, or nothing when none came whole within the timeout
    // or the sender closed the connection.
    std::optional<raw_message> read(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        std::uint8_t h[12];
        if (!read_exact(h, 12, until)) return std::nullopt;
        const auto f = reference::wire_header_fields::read(h);
        if (f.type_header_size > (1u << 20) || f.payload_size > (256u << 20)) return std::nullopt;
        raw_message m;
        m.version = f.version;
        m.type = f.type;
        m.typed.resize(f.type_header_size);
        m.payload.resize(f.payload_size);
        if (!read_exact(m.typed.data(), m.typed.size(), until)) return std::nullopt;
        if (!read_exact(m.payload.data(), m.payload.size(), until)) return std::nullopt;
        transport::unscramble_parts(h, m.typed.data(), m.payload.data());
        return m;
    }
    // The next metadata message whose text starts with `prefix`, skipping others.
    std::optional<raw_message> read_text(const std::string& prefix,
                                         std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto m = read(left);
            if (!m) return std::nullopt;
            if (m->type == 2 && m->text().rfind(prefix, 0) == 0) return m;
        }
    }
    // True when the sender closed the connection within the timeout
    // (everything it still sent is read and dropped).
    bool closed_by_peer(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        std::uint8_t buf[65536];
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
        }
        return false;
    }

    // A metadata message of `version`, scrambled unless asked not to.
    bool send_text(const std::string& text, bool scramble = true, std::uint16_t version = 3) {
        reference::stream_buffer* m = protocol::make_metadata_message(text, 0, version);
        if (!m) return false;
        if (scramble) transport::scramble_message(*m);
        std::vector<std::uint8_t> bytes(m->wire_header(), m->wire_header() + 12);
        bytes.insert(bytes.end(), m->type_header(), m->type_header() + m->type_header_size());
        bytes.insert(bytes.end(), m->segment_data(0), m->segment_data(0) + m->payload_size());
        m->release();
        return send_raw(bytes.data(), bytes.size());
    }
    bool send_raw(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        while (n > 0) {
            const ssize_t k = ::send(fd_, p, n, MSG_NOSIGNAL);
            if (k <= 0) return false;
            p += k;
            n -= std::size_t(k);
        }
        return true;
    }

private:
    bool read_exact(std::uint8_t* p, std::size_t n, std::chrono::steady_clock::time_point until) {
        while (n > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd pf{fd_, POLLIN, 0};
            if (::poll(&pf, 1, int(left.count())) <= 0) continue;
            const ssize_t k = ::recv(fd_, p, n, 0);
            if (k <= 0) {
                if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                return false;
            }
            p += k;
            n -= std::size_t(k);
        }
        return true;
    }
    int fd_ = -1;
};

}  // namespace vyn::test
