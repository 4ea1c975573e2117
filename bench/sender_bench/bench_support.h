#pragma once
// What the sender benchmark's subcommands share: an owner for the server,
// the child process that plays the receivers, CPU clocks and JSON lines.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "send/server/server.h"
#include "tests/support/recording_server_callbacks.h"

namespace sender_bench {

// The server's owner: the tests' recording one, with every transport but
// the connection's own TCP switched off.
struct bench_owner : vyn::test::recording_server_callbacks {
    bench_owner() { tcp = unicast = rudp = multicast = false; }
    // Waits until `n` receivers take full-quality video.
    bool wait_full_video(std::uint32_t n) {
        return wait_for("streams", [n](const event& e) { return e.values[1] == n; }, std::chrono::seconds(20));
    }
};

// Starts this program again as `sender_bench <args...>`; -1 on failure.
pid_t spawn_self(const std::vector<std::string>& args);
// Waits for a child to end; true when it exited with 0.
bool wait_child(pid_t pid);

// CPU seconds of this process (user + system), and wall seconds.
double cpu_seconds();
double wall_seconds();

// The child's side: `count` receivers on 127.0.0.1:port that announce
// current versions and full-quality video, then read (parse) or drain
// (discard) everything until the sender closes.
int run_receivers(std::uint16_t port, int count, bool parse);
// A plain TCP client that drains 127.0.0.1:port until it closes.
int run_sink(std::uint16_t port);

// Cores the process may run on (taskset), for the record.
int allowed_cores();

}  // namespace sender_bench
