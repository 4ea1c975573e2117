// The discovery server: lists sources and receivers for the library's
// clients on TCP (default 0.0.0.0:5959) until SIGINT or SIGTERM, with a line
// per connection and, at an interval, what it lists.
//   vyn_discovery_server [--listen ADDR[:PORT]] [--interval SECONDS]
// The message encoding it shares with the clients protects nothing: run it
// only where everyone who can reach the port may see and change the lists.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <asio/ip/address.hpp>

#include "tdns/server/discovery_server.h"

namespace {

bool parse_listen(const std::string& text, asio::ip::tcp::endpoint& out) {
    std::string host = text;
    uint16_t port = vyn::tdns::discovery_server::default_port;
    size_t colon = text.rfind(':');
    bool bracketed = !text.empty() && text[0] == '[';
    if (colon != std::string::npos && (bracketed ? text.find(']') < colon : text.find(':') == colon)) {
        std::string p = text.substr(colon + 1);
        char* end = nullptr;
        long v = std::strtol(p.c_str(), &end, 10);
        if (p.empty() || *end || v < 0 || v > 65535) return false;
        port = uint16_t(v);
        host = text.substr(0, colon);
    }
    if (bracketed && host.size() >= 2 && host.back() == ']') host = host.substr(1, host.size() - 2);
    asio::error_code ec;
    auto a = asio::ip::make_address(host, ec);
    if (ec) return false;
    out = {a, port};
    return true;
}

const char* const usage = "usage: vyn_discovery_server [--listen ADDR[:PORT]] [--interval SECONDS]\n";

void help() {
    std::printf("%s\n"
                "The discovery server of the vyn library. Senders announce their sources to it and\n"
                "receivers theirs; finders, listeners and advertisers whose \"vyn.networks.discovery\"\n"
                "setting names this server list them, instead of by multicast DNS.\n\n"
                "  --listen ADDR[:PORT]   the address to listen on (default 0.0.0.0:5959; port 0: any)\n"
                "  --interval SECONDS     how often to print what is listed (default 10; 0: never)\n"
                "  --help                 this text\n\n"
                "It prints a line per connection opened and closed, and at each interval the\n"
                "connections, sources, receivers and messages received. It stops on SIGINT or\n"
                "SIGTERM. The messages are not protected: anyone who reaches the port can list,\n"
                "announce and forward.\n",
                usage);
}

// Lines go out on a thread of their own, written only when standard output
// can take them: a reader that stalls (a full pipe, a paused terminal) must
// never hold up the server's connections, nor its exit. Past a bound, lines
// are counted and dropped instead; at exit, what cannot go out within a
// second is dropped too.
class line_printer {
public:
    line_printer() : thread_([this] { run(); }) {}
    ~line_printer() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void print(std::string line) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (lines_.size() >= max_lines) {
                ++dropped_;
                return;
            }
            lines_.push_back(std::move(line));
        }
        wake_.notify_one();
    }

private:
    static constexpr size_t max_lines = 4096;

    // One line whole (lines are shorter than a pipe's atomic write), once
    // the output can take it; false when stopping has waited long enough.
    bool write_line(const std::string& line) {
        for (int waited_ms = 0;; waited_ms += 100) {
            pollfd out{STDOUT_FILENO, POLLOUT, 0};
            if (::poll(&out, 1, 100) > 0) {
                if (out.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
                const ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
                if (n >= 0 || (errno != EINTR && errno != EAGAIN)) return true;
            }
            std::lock_guard<std::mutex> hold(mutex_);
            if (stop_ && waited_ms >= 1000) return false;
        }
    }

    void run() {
        std::unique_lock<std::mutex> hold(mutex_);
        for (;;) {
            wake_.wait(hold, [&] { return stop_ || !lines_.empty(); });
            if (lines_.empty() && stop_) return;
            std::deque<std::string> out;
            out.swap(lines_);
            if (dropped_) out.push_front(format_dropped());
            dropped_ = 0;
            hold.unlock();
            bool ok = true;
            for (const std::string& l : out)
                if (ok) ok = write_line(l);
            hold.lock();
            if (!ok && stop_) return;
        }
    }

    std::string format_dropped() const {
        char text[96];
        std::snprintf(text, sizeof text, "(%zu lines not printed: the output was not read)\n", dropped_);
        return text;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> lines_;
    size_t dropped_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

line_printer* printer = nullptr;

std::string format(const char* pattern, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

void print_connection(const asio::ip::tcp::endpoint& peer, bool opened, size_t open_connections) {
    printer->print(format("connection from %s:%u %s (%zu open)\n", peer.address().to_string().c_str(), peer.port(),
                          opened ? "opened" : "closed", open_connections));
}

}  // namespace

int main(int argc, char** argv) {
    asio::ip::tcp::endpoint listen{asio::ip::address_v4::any(), vyn::tdns::discovery_server::default_port};
    long interval = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            help();
            return 0;
        }
        if (std::strcmp(argv[i], "--listen") == 0 && i + 1 < argc && parse_listen(argv[i + 1], listen)) {
            ++i;
            continue;
        }
        if (std::strcmp(argv[i], "--interval") == 0 && i + 1 < argc) {
            char* end = nullptr;
            interval = std::strtol(argv[i + 1], &end, 10);
            if (*argv[i + 1] && !*end && interval >= 0 && interval <= 86400) {
                ++i;
                continue;
            }
        }
        std::fputs(usage, stderr);
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts
    try {
        line_printer lines;
        printer = &lines;
        vyn::tdns::discovery_server server(listen, {}, print_connection);
        auto at = server.local_endpoint();
        lines.print(format("vyn_discovery_server listening on %s:%u\n", at.address().to_string().c_str(), at.port()));
        if (interval == 0) {
            int sig = 0;
            sigwait(&signals, &sig);
        } else {
            const timespec wait{interval, 0};
            size_t messages_before = 0;
            while (sigtimedwait(&signals, nullptr, &wait) < 0) {
                const size_t messages = server.message_count();
                lines.print(format("%zu connections, %zu sources and %zu receivers listed, %zu messages in the last %ld s\n",
                                   server.connection_count(), server.source_count(), server.receiver_count(),
                                   messages - messages_before, interval));
                messages_before = messages;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vyn_discovery_server: %s\n", e.what());
        return 1;
    }
    return 0;
}
