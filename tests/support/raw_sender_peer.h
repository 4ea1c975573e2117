/*
 * Plays the sending end for one receiver connection at a time. accept() replaces the previous
 * connection and starts a reader thread, which splits the stream into messages of a 12-byte
 * header, a typed part and a payload, and appends each to a list under a mutex. The wait functions
 * sleep on a condition variable until that list or the closed flag satisfies them. Meanwhile the
 * test thread writes to the same socket through send_raw(), where the message builders also end
 * up. The free functions at the end lay out typed headers for send_message().
 */
#pragma once
// A stand-in sender for receiver tests: listens on a loopback port, accepts
// a receiver's connection, records every message the receiver sends
// (unscrambled) and sends crafted messages, well-formed or hostile.
// Header-only, so that only the tests that include it link its needs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/bytes/little_endian.h"
#include "core/messages/stream_buffer.h"
#include "transport/scramble/stream_scrambler.h"

namespace vyn::test {

// Bit 15 of the wire version is split off into `scrambled`: 0x8003 is recorded as version 3,
// scrambled true.
struct recorded_message {
    std::uint16_t version = 0;  // without the scrambling bit
    bool scrambled = false;
    std::uint16_t type = 0;
    std::vector<std::uint8_t> typed;
    std::vector<std::uint8_t> payload;
    // The payload as text, up to its first NUL.
    std::string text() const {
        // strnlen is bounded by the payload size, so a payload without a NUL is not read past its
        // end.
        return std::string(reinterpret_cast<const char*>(payload.data()), strnlen(reinterpret_cast<const char*>(payload.data()), payload.size()));
    }
};

class raw_sender_peer {
public:
    // Port 0 picks one; SO_REUSEADDR lets a test listen again on a port.
    // `address` is a local IPv4 address of this namespace (loopback by default).
    explicit raw_sender_peer(std::uint16_t port = 0, const char* address = "127.0.0.1") {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        a.sin_port = htons(port);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 8) != 0) {
            ::close(listener_);
            // A failed bind or listen leaves -1 here and port_ at 0; tests can see it through
            // listening().
            listener_ = -1;
            return;
        }
        socklen_t len = sizeof a;
        // Needed for port 0: only now is the port the kernel picked known.
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~raw_sender_peer() {
        close_connection();
        if (listener_ >= 0) ::close(listener_);
    }
    raw_sender_peer(const raw_sender_peer&) = delete;
    raw_sender_peer& operator=(const raw_sender_peer&) = delete;

    bool listening() const { return listener_ >= 0; }
    std::uint16_t port() const { return port_; }
    std::string url() const { return "127.0.0.1:" + std::to_string(port_); }
    int accepted() const { return accepted_.load(); }
    // The receiver's port on the last accepted connection.
    std::uint16_t remote_port() const { return remote_port_; }

    // Waits for the next connection; the previous one is closed first.
    bool accept(int timeout_ms = 5000) {
        // Must come first: it joins the old reader, which could otherwise still append after the
        // list is cleared below. Assigning a new thread to a reader_ that is still joinable would
        // also terminate the program.
        close_connection();
        pollfd p{listener_, POLLIN, 0};
        // poll ignores a negative descriptor, so with a failed listener this waits out the timeout
        // and returns false.
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&from), &from_len, SOCK_CLOEXEC);
        if (fd < 0) return false;
        remote_port_ = ntohs(from.sin_port);
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        {
            std::lock_guard<std::mutex> hold(lock_);
            // The record covers one connection. Fetch what an earlier one sent before calling
            // accept() again; close_connection() alone keeps it.
            received_.clear();
            peer_closed_ = false;
        }
        fd_ = fd;
        ++accepted_;
        // The thread gets its own copy of the descriptor, because close_connection() sets fd_ to
        // -1 while the thread is still running.
        reader_ = std::thread([this, fd] { read_main(fd); });
        return true;
    }

    void close_connection() {
        // The exchange makes a repeated call find -1 and skip both shutdown and close.
        const int fd = fd_.exchange(-1);
        // shutdown wakes the reader out of a blocking recv so that the join can finish. The close
        // waits until after the join, or the number could be reused by another socket while the
        // thread still reads from it.
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        if (reader_.joinable()) reader_.join();
        if (fd >= 0) ::close(fd);
    }

    // A scrambled message as a sender writes it.
    bool send_message(std::uint16_t type, std::uint16_t version, const std::vector<std::uint8_t>& typed,
                      const std::vector<std::uint8_t>& payload, bool scramble = true) {
        std::vector<std::uint8_t> bytes = build(type, version, typed, payload, scramble);
        return send_raw(bytes);
    }
    bool send_metadata(const std::string& text, std::int64_t timecode = 0, std::uint16_t version = 1) {
        // The typed part is just the 8-byte little-endian timecode, and the payload ends in a NUL.
        // The text "abc" thus makes 12 + 8 + 4 = 24 bytes on the wire.
        std::vector<std::uint8_t> typed(8);
        vyn::bytes::store_le64(typed.data(), std::uint64_t(timecode));
        std::vector<std::uint8_t> payload(text.begin(), text.end());
        payload.push_back(0);
        return send_message(2, version, typed, payload);
    }
    bool send_raw(const std::vector<std::uint8_t>& bytes) {
        const int fd = fd_.load();
        std::size_t done = 0;
        // send may take only part of the bytes, so the loop resumes at `done`. Without a
        // connection fd is -1, nothing is sent and the result is false. MSG_NOSIGNAL makes a
        // closed connection an error return instead of a SIGPIPE that would end the test program.
        while (fd >= 0 && done < bytes.size()) {
            const ssize_t r = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (r <= 0) return false;
            done += std::size_t(r);
        }
        return fd >= 0;
    }

    // The whole message on the wire. The scrambler works in place on a
    // message object, so the parts are copied into one first.
    static std::vector<std::uint8_t> build(std::uint16_t type, std::uint16_t version,
                                           const std::vector<std::uint8_t>& typed,
                                           const std::vector<std::uint8_t>& payload, bool scramble) {
        std::vector<std::uint8_t> typed_copy = typed, payload_copy = payload;
        std::uint8_t header[12];
        reference::wire_header_fields{version, type, std::uint32_t(typed.size()), std::uint32_t(payload.size())}.write(header);
        if (scramble) {
            reference::stream_buffer* m = reference::stream_buffer::make(type, version, std::uint32_t(typed.size() ? typed.size() : 1),
                                                                         std::uint32_t(payload.size()), 0);
            // Empty parts are skipped throughout, since an empty vector's data() may be null and
            // memcpy must not be given null.
            if (!payload.empty()) std::memcpy(m->reserve(payload.size()), payload.data(), payload.size());
            if (!typed.empty()) std::memcpy(m->type_header(), typed.data(), typed.size());
            // The message object was made with a typed size of at least 1, so an empty typed part
            // needs the header written with its real size, 0.
            reference::wire_header_fields{version, type, std::uint32_t(typed.size()), std::uint32_t(payload.size())}.write(m->wire_header());
            transport::scramble_message(*m);
            // Header and both parts are all taken back from the scrambled object, so that they
            // belong together. It is released only after the last copy, as these pointers lead
            // into it.
            std::memcpy(header, m->wire_header(), 12);
            if (!typed.empty()) std::memcpy(typed_copy.data(), m->type_header(), typed.size());
            if (!payload.empty()) std::memcpy(payload_copy.data(), m->segment_data(0), payload.size());
            m->release();
        }
        std::vector<std::uint8_t> out(12 + typed_copy.size() + payload_copy.size());
        std::memcpy(out.data(), header, 12);
        if (!typed_copy.empty()) std::memcpy(out.data() + 12, typed_copy.data(), typed_copy.size());
        if (!payload_copy.empty())
            std::memcpy(out.data() + 12 + typed_copy.size(), payload_copy.data(), payload_copy.size());
        return out;
    }

    std::vector<recorded_message> received() const {
        // Returns a copy, so the caller can go through it without the lock while the reader keeps
        // appending.
        std::lock_guard<std::mutex> hold(lock_);
        return received_;
    }
    // Texts of the metadata messages received so far.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& m : received())
            if (m.type == 2) out.push_back(m.text());
        return out;
    }
    // Waits until `done` holds for the recorded messages.
    bool wait_for(const std::function<bool(const std::vector<recorded_message>&)>& done, int timeout_ms = 5000) {
        std::unique_lock<std::mutex> hold(lock_);
        // The predicate is checked before the first sleep, so messages already recorded count. It
        // runs with lock_ held: it must use the list it is given, as calling received() or texts()
        // from it would lock the same mutex twice.
        return changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return done(received_); });
    }
    bool wait_for_text(const std::string& prefix, int timeout_ms = 5000) {
        return wait_for([&](const std::vector<recorded_message>& all) {
            // Searches from the start of the record each time, so a second wait for the same
            // prefix is met at once by the old message.
            for (const auto& m : all)
                if (m.type == 2 && m.text().compare(0, prefix.size(), prefix) == 0) return true;
            return false;
        }, timeout_ms);
    }
    // True once the receiver closed the connection.
    bool wait_closed(int timeout_ms = 5000) {
        std::unique_lock<std::mutex> hold(lock_);
        // Before the first accept() the flag is false, and this waits out the whole timeout.
        return changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return peer_closed_; });
    }

private:
    static bool read_exact(int fd, std::uint8_t* p, std::size_t n) {
        std::size_t done = 0;
        // TCP may deliver a 12-byte header as 5 bytes and then 7. For n = 0 the loop is skipped
        // and the result is true, so messages with empty parts pass.
        while (done < n) {
            const ssize_t r = ::recv(fd, p + done, n - done, 0);
            if (r <= 0) return false;
            done += std::size_t(r);
        }
        return true;
    }
    void read_main(int fd) {
        for (;;) {
            std::uint8_t header[12];
            if (!read_exact(fd, header, 12)) break;
            const auto f = reference::wire_header_fields::read(header);
            // The sizes come from the wire and are checked before they decide an allocation: at
            // most 1 MiB typed and 64 MiB payload. Anything larger ends the reading, though the
            // socket stays open until close_connection().
            if (f.type_header_size > (1u << 20) || f.payload_size > (64u << 20)) break;
            recorded_message m;
            m.typed.resize(f.type_header_size);
            m.payload.resize(f.payload_size);
            if (!read_exact(fd, m.typed.data(), m.typed.size()) || !read_exact(fd, m.payload.data(), m.payload.size()))
                break;
            m.scrambled = (f.version & 0x8000) != 0;
            transport::unscramble_parts(header, m.typed.data(), m.payload.data());
            m.version = f.version & 0x7FFF;
            m.type = f.type;
            // Taken only to append, not around the blocking reads, so a silent receiver does not
            // hold up the waiting test thread.
            std::lock_guard<std::mutex> hold(lock_);
            received_.push_back(std::move(m));
            changed_.notify_all();
        }
        std::lock_guard<std::mutex> hold(lock_);
        // Reached by each break above, so it is also set after an oversized header or our own
        // shutdown, not just when the receiver closes.
        peer_closed_ = true;
        changed_.notify_all();
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::uint16_t remote_port_ = 0;
    std::atomic<int> fd_{-1};
    std::atomic<int> accepted_{0};
    std::thread reader_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<recorded_message> received_;
    bool peer_closed_ = false;
};

// Typed headers as a sender writes them.
inline std::vector<std::uint8_t> video_typed_header(std::uint32_t fourcc, int width, int height, int rate_n = 60000,
                                                    int rate_d = 1001, int frame_format = 0, std::int64_t timecode = 0,
                                                    std::int64_t timestamp = 0, const std::string& metadata = "",
                                                    std::uint16_t version = 3) {
    // From version 3 on there are 56 fixed bytes plus the metadata and its NUL, so 57 with no
    // metadata; earlier versions stop at 48, without timestamp or metadata. The vector starts
    // zeroed, which leaves bytes 32 to 39 at 0.
    std::vector<std::uint8_t> t(version >= 3 ? 56 + metadata.size() + 1 : 48);
    vyn::bytes::store_le32(t.data(), fourcc);
    // The cast keeps the bit pattern, so a test can send a negative size: -1 goes out as
    // 0xFFFFFFFF.
    vyn::bytes::store_le32(t.data() + 4, std::uint32_t(width));
    vyn::bytes::store_le32(t.data() + 8, std::uint32_t(height));
    vyn::bytes::store_le32(t.data() + 12, std::uint32_t(rate_n));
    vyn::bytes::store_le32(t.data() + 16, std::uint32_t(rate_d));
    float aspect = 0;
    std::memcpy(t.data() + 20, &aspect, 4);
    vyn::bytes::store_le32(t.data() + 24, std::uint32_t(frame_format));
    vyn::bytes::store_le32(t.data() + 28, 1);
    vyn::bytes::store_le64(t.data() + 40, std::uint64_t(timecode));
    if (version >= 3) {
        vyn::bytes::store_le64(t.data() + 48, std::uint64_t(timestamp));
        // c_str() has a NUL at index size(), so copying size() + 1 bytes fills the vector exactly.
        std::memcpy(t.data() + 56, metadata.c_str(), metadata.size() + 1);
    }
    return t;
}

inline std::vector<std::uint8_t> audio_typed_header(std::uint32_t fourcc, int samples, int channels, int rate,
                                                    std::int64_t timecode = 0, std::int64_t timestamp = 0,
                                                    const std::string& metadata = "", std::uint16_t version = 2) {
    // Here the longer layout begins at version 2: 32 fixed bytes plus metadata and NUL, against 24
    // before. The header does not record its version, so give send_message() the same one.
    std::vector<std::uint8_t> t(version >= 2 ? 32 + metadata.size() + 1 : 24);
    vyn::bytes::store_le32(t.data(), fourcc);
    vyn::bytes::store_le32(t.data() + 4, std::uint32_t(samples));
    vyn::bytes::store_le32(t.data() + 8, std::uint32_t(channels));
    vyn::bytes::store_le32(t.data() + 12, std::uint32_t(rate));
    vyn::bytes::store_le64(t.data() + 16, std::uint64_t(timecode));
    if (version >= 2) {
        vyn::bytes::store_le64(t.data() + 24, std::uint64_t(timestamp));
        std::memcpy(t.data() + 32, metadata.c_str(), metadata.size() + 1);
    }
    return t;
}

}  // namespace vyn::test
