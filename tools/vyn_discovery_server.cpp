// The discovery server: lists sources and receivers for the library's
// clients on TCP (default 0.0.0.0:5959) until SIGINT or SIGTERM, with a line
// per connection and, at an interval, what it lists.
//   vyn_discovery_server [--listen ADDR[:PORT]] [--interval SECONDS]
// The message encoding it shares with the clients protects nothing: run it
// only where everyone who can reach the port may see and change the lists.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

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

void print_connection(const asio::ip::tcp::endpoint& peer, bool opened, size_t open_connections) {
    std::printf("connection from %s:%u %s (%zu open)\n", peer.address().to_string().c_str(), peer.port(),
                opened ? "opened" : "closed", open_connections);
    std::fflush(stdout);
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
        vyn::tdns::discovery_server server(listen, {}, print_connection);
        auto at = server.local_endpoint();
        std::printf("vyn_discovery_server listening on %s:%u\n", at.address().to_string().c_str(), at.port());
        std::fflush(stdout);
        if (interval == 0) {
            int sig = 0;
            sigwait(&signals, &sig);
        } else {
            const timespec wait{interval, 0};
            size_t messages_before = 0;
            while (sigtimedwait(&signals, nullptr, &wait) < 0) {
                const size_t messages = server.message_count();
                std::printf("%zu connections, %zu sources and %zu receivers listed, %zu messages in the last %ld s\n",
                            server.connection_count(), server.source_count(), server.receiver_count(),
                            messages - messages_before, interval);
                std::fflush(stdout);
                messages_before = messages;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vyn_discovery_server: %s\n", e.what());
        return 1;
    }
    return 0;
}
