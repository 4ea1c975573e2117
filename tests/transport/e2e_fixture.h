#pragma once
// Shared by the end-to-end transport tests: messages whose bytes follow from
// their index, a destination that checks every message it gets, and a
// capture of the UDP datagrams that reach an interface.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/netns.h"
#include "transport/common/handoff.h"

namespace e2e {

// A new veth end takes a moment to get carrier; interface lists made before
// then leave it out. Waits until every named interface is up.
inline bool wait_links_up(const vyn::test::net_namespace& ns, const std::vector<std::string>& names) {
    for (int i = 0; i < 300; ++i) {
        bool all = true;
        for (auto& n : names) {
            std::string state;
            all = all && ns.exec("cat /sys/class/net/" + n + "/operstate", &state) && state.rfind("up", 0) == 0;
        }
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Bytes of message `index`; from 8 bytes on the first four carry the index.
inline std::vector<uint8_t> make_message(uint32_t index, size_t size) {
    std::vector<uint8_t> v(size);
    uint32_t x = index * 2654435761u + 12345u;
    for (size_t k = 0; k < size; ++k) {
        x = x * 1103515245u + 12345u;
        v[k] = uint8_t(x >> 16);
    }
    if (size >= 8) std::memcpy(v.data(), &index, 4);
    return v;
}

// Sizes from 1 byte to 2 MB: the edges of packets and groups, then a
// log-uniform spread.
inline std::vector<size_t> message_sizes(size_t count, uint32_t seed, size_t largest = 2 * 1024 * 1024) {
    std::vector<size_t> s = {1, 2, 7, 8, 1440, 1441, 16378, 16379, 21600, 21601, 65536, largest};
    uint32_t x = seed;
    while (s.size() < count) {
        x = x * 1664525u + 1013904223u;
        const double f = double(x >> 8) / double(1u << 24);
        s.push_back(std::max<size_t>(1, size_t(std::exp(f * std::log(double(largest))))));
    }
    s.resize(count);
    return s;
}

// Checks each message as it ends. In `ordered` mode message n must be the
// n-th one made; otherwise the index is read from the first bytes and the
// message must match what was made under that index.
class checking_destination : public VYN_multicast::handoff::buffer_destination {
public:
    checking_destination(std::vector<size_t> sizes, bool ordered) : sizes_(std::move(sizes)), ordered_(ordered) {}

    bool start(size_t total) override {
        current_.clear();
        current_.reserve(total);
        total_ = total;
        return true;
    }
    size_t write(const uint8_t* data, size_t size) override {
        const size_t n = std::min(size, total_ - current_.size());
        current_.insert(current_.end(), data, data + n);
        return n;
    }
    void end() override {
        std::lock_guard<std::mutex> l(lock_);
        uint32_t index = uint32_t(delivered_.size());
        if (!ordered_) {
            if (current_.size() >= 8) std::memcpy(&index, current_.data(), 4);
            else index = uint32_t(-1);
        }
        const bool exact = index < sizes_.size() && current_ == make_message(index, sizes_[index]);
        if (!exact) ++damaged_;
        delivered_.push_back(index);
        changed_.notify_all();
    }

    // Waits until at least n messages arrived; false on timeout.
    bool wait_for(size_t n, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> l(lock_);
        return changed_.wait_for(l, limit, [&] { return delivered_.size() >= n; });
    }
    size_t count() {
        std::lock_guard<std::mutex> l(lock_);
        return delivered_.size();
    }
    size_t damaged() {
        std::lock_guard<std::mutex> l(lock_);
        return damaged_;
    }
    std::vector<uint32_t> delivered() {
        std::lock_guard<std::mutex> l(lock_);
        return delivered_;
    }

private:
    std::vector<size_t> sizes_;
    bool ordered_;
    std::vector<uint8_t> current_;
    size_t total_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<uint32_t> delivered_;
    size_t damaged_ = 0;
};

// Records the UDP payload heads of IPv4 datagrams to one port that reach an
// interface. Open it on a thread that is inside the interface's namespace.
class udp_capture {
public:
    bool open(const std::string& ifname, uint16_t port) {
        port_ = port;
        fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
        if (fd_ < 0) return false;
        int big = 32 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
        sockaddr_ll sll{};
        sll.sll_family = AF_PACKET;
        sll.sll_protocol = htons(ETH_P_IP);
        sll.sll_ifindex = int(if_nametoindex(ifname.c_str()));
        if (sll.sll_ifindex == 0 || bind(fd_, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) return false;
        reader_ = std::thread([this] { run(); });
        return true;
    }
    ~udp_capture() { stop(); }
    void stop() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // The first 7 payload bytes of every datagram seen, in arrival order.
    std::vector<std::vector<uint8_t>> heads() {
        std::lock_guard<std::mutex> l(lock_);
        return heads_;
    }

private:
    void run() {
        std::vector<uint8_t> buf(65536);
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
            if (n < 28) continue;
            const size_t ihl = size_t(buf[0] & 15) * 4;
            if (buf[9] != 17 || size_t(n) < ihl + 8 + 7) continue;
            const uint16_t dport = uint16_t((buf[ihl + 2] << 8) | buf[ihl + 3]);
            if (dport != port_) continue;
            std::lock_guard<std::mutex> l(lock_);
            heads_.emplace_back(buf.begin() + ihl + 8, buf.begin() + ihl + 8 + 7);
        }
    }
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::mutex lock_;
    std::vector<std::vector<uint8_t>> heads_;
};

}  // namespace e2e
