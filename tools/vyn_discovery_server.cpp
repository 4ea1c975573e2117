// The discovery server: lists sources and receivers for the library's
// clients on TCP (default 0.0.0.0:5959) until SIGINT or SIGTERM.
//   vyn_discovery_server [--listen ADDR[:PORT]]
// The message encoding it shares with the clients protects nothing: run it
// only where everyone who can reach the port may see and change the lists.
#include <csignal>
#include <cstdio>
#include <cstring>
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

}  // namespace

int main(int argc, char** argv) {
    asio::ip::tcp::endpoint listen{asio::ip::address_v4::any(), vyn::tdns::discovery_server::default_port};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--listen") == 0 && i + 1 < argc && parse_listen(argv[i + 1], listen)) {
            ++i;
            continue;
        }
        std::fprintf(stderr, "usage: %s [--listen ADDR[:PORT]]\n", argv[0]);
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts
    try {
        vyn::tdns::discovery_server server(listen);
        auto at = server.local_endpoint();
        std::printf("vyn_discovery_server listening on %s:%u\n", at.address().to_string().c_str(), at.port());
        std::fflush(stdout);
        int sig = 0;
        sigwait(&signals, &sig);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vyn_discovery_server: %s\n", e.what());
        return 1;
    }
    return 0;
}
