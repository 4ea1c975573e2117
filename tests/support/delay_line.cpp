#include "tests/support/delay_line.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

namespace vyn::test {
namespace {

using clock_type = std::chrono::steady_clock;

std::atomic<unsigned> next_serial{0};

// A TAP device made inside `ns`, its descriptor non-blocking; -1 on failure.
int open_tap(const net_namespace& ns, const std::string& name) {
    int fd = -1;
    ns.run([&] {
        fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return;
        ifreq request;
        std::memset(&request, 0, sizeof request);
        request.ifr_flags = IFF_TAP | IFF_NO_PI;
        std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
        if (::ioctl(fd, TUNSETIFF, &request) != 0) {
            ::close(fd);
            fd = -1;
        }
    });
    return fd;
}

bool bring_up(const net_namespace& ns, const std::string& name, const std::string& mac, const std::string& address) {
    // A long queue on the kernel's side, so a reader held up for a moment loses nothing.
    return run_command("ip -n " + ns.name() + " link set " + name + " address " + mac + " txqueuelen 20000 up") &&
           ns.add_address(name, address);
}

// Each end knows the other's hardware address from the start: over a routed
// long path a host resolves only its near gateway, while a request sent
// across the line would cost every first contact a round trip.
bool know_neighbour(const net_namespace& ns, const std::string& name, const std::string& address_cidr,
                    const std::string& mac) {
    const std::string address = address_cidr.substr(0, address_cidr.find('/'));
    return run_command("ip -n " + ns.name() + " neigh replace " + address + " lladdr " + mac + " dev " + name +
                       " nud permanent");
}

}  // namespace

delay_line::delay_line(const veth_end& a, const veth_end& b, const delay_line_options& options)
    : options_(options) {
    if (!a.ns || !b.ns || !a.ns->ok() || !b.ns->ok()) return;
    // Interface names are limited to 15 bytes: "d" + pid + serial + side.
    std::string base = "d";
    base += std::to_string(::getpid() % 10000000);
    base += 'x';
    const unsigned serial = next_serial.fetch_add(1) % 1000;
    base += std::to_string(serial);
    name_a_ = base + "a";
    name_b_ = base + "b";
    // Locally administered addresses, one pair per line of this process.
    char mac_a[18], mac_b[18];
    std::snprintf(mac_a, sizeof mac_a, "02:76:6c:%02x:%02x:0a", serial >> 8, serial & 0xff);
    std::snprintf(mac_b, sizeof mac_b, "02:76:6c:%02x:%02x:0b", serial >> 8, serial & 0xff);
    fd_a_ = open_tap(*a.ns, name_a_);
    fd_b_ = open_tap(*b.ns, name_b_);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_a_ < 0 || fd_b_ < 0 || stop_fd_ < 0) return;
    if (!bring_up(*a.ns, name_a_, mac_a, a.address) || !bring_up(*b.ns, name_b_, mac_b, b.address)) return;
    if (!know_neighbour(*a.ns, name_a_, b.address, mac_b) || !know_neighbour(*b.ns, name_b_, a.address, mac_a)) return;
    a_to_b_ = std::thread([this] { carry(fd_a_, fd_b_, options_.seed, counts_[0]); });
    b_to_a_ = std::thread([this] { carry(fd_b_, fd_a_, options_.seed * 2654435761u + 1, counts_[1]); });
    ok_ = true;
}

delay_line::~delay_line() {
    if (stop_fd_ >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(stop_fd_, &one, sizeof one);
    }
    if (a_to_b_.joinable()) a_to_b_.join();
    if (b_to_a_.joinable()) b_to_a_.join();
    // Closing a TAP descriptor removes its device.
    for (int fd : {fd_a_, fd_b_, stop_fd_})
        if (fd >= 0) ::close(fd);
}

delay_line::counts delay_line::direction(int which) const {
    const side_counts& c = counts_[which & 1];
    return {c.carried.load(), c.lost.load(), c.overflowed.load()};
}

void delay_line::carry(int from_fd, int to_fd, std::uint32_t seed, side_counts& counts) {
    struct frame {
        clock_type::time_point due;
        std::vector<unsigned char> bytes;
    };
    std::deque<frame> waiting;  // in arrival order, which is also the order they are due
    std::size_t queued_bytes = 0;
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> percent(0.0, 100.0);
    const auto delay = std::chrono::milliseconds(options_.one_way_ms);
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        // Wait for a frame to read, the stop, or the next frame due.
        timespec wait{0, 50 * 1000 * 1000};
        if (!waiting.empty()) {
            const auto left = std::max(waiting.front().due - clock_type::now(), clock_type::duration::zero());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            wait = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        }
        pollfd fds[2] = {{from_fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (::ppoll(fds, 2, &wait, nullptr) < 0 && errno != EINTR) return;
        if (fds[1].revents & POLLIN) return;
        if (fds[0].revents & POLLIN) {
            for (;;) {
                const ssize_t n = ::read(from_fd, buffer.data(), buffer.size());
                if (n <= 0) break;
                if (options_.loss_percent > 0 && percent(random) < options_.loss_percent) {
                    counts.lost.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                if (queued_bytes + std::size_t(n) > options_.queue_bytes) {
                    counts.overflowed.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                waiting.push_back({clock_type::now() + delay, {buffer.begin(), buffer.begin() + n}});
                queued_bytes += std::size_t(n);
            }
        }
        const auto now = clock_type::now();
        while (!waiting.empty() && waiting.front().due <= now) {
            frame& f = waiting.front();
            if (::write(to_fd, f.bytes.data(), f.bytes.size()) == static_cast<ssize_t>(f.bytes.size()))
                counts.carried.fetch_add(1, std::memory_order_relaxed);
            else
                counts.overflowed.fetch_add(1, std::memory_order_relaxed);
            queued_bytes -= f.bytes.size();
            waiting.pop_front();
        }
    }
}

}  // namespace vyn::test
