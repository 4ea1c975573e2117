/*
 * Accepts a log level by exact match, and rewrites a discovery list into numeric IPv4 items joined
 * by commas. Each item first loses its port, then its host goes to inet_pton and, when that fails,
 * to a resolver on a detached thread with a time limit. Caller and thread meet in one
 * mutex-guarded record that both own, so the last to finish frees it. Items are resolved one after
 * another, so the waits for several unresponsive names add up.
 */
#include "core/settings/value_checks.h"

#include "core/net/address_parse.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/settings/list_helpers.h"
#include "core/settings/setting_warnings.h"
#include "core/settings/settings.h"

namespace Processing::VYN::Config {

bool valid_level(std::string& text, setting_list* list) {
    if (list) return false;
    for (const char* level : {"trace", "debug", "info", "warning", "error", "critical"})
        if (text == level) return true;
    return false;
}

namespace {

// Zero doubles as "no usable port": 70000 and 0 both end as 0, and the caller then writes the
// address without a port.
int port_of(const std::string& text) {
    const int port = settings_text_to_int(text);  // 0 when it is no number
    return port >= 1 && port <= 65535 ? port : 0;
}

bool resolve_ipv4(const std::string& host, in_addr& address) {
    // A numeric address is settled here, so it costs neither a thread nor a wait.
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) return true;
    if (host.empty()) return false;
    return resolve_ipv4_within(host, address, discovery_name_timeout_ms, system_ipv4_resolver);
}

}  // namespace

bool system_ipv4_resolver(const std::string& host, in_addr& address) { return lookup_ipv4(host, address); }

bool resolve_ipv4_within(const std::string& host, in_addr& address, int timeout_ms, ipv4_resolver resolver) {
    struct lookup {
        std::mutex lock;
        std::condition_variable done_signal;
        bool done = false;
        bool found = false;
        in_addr address{};
    };
    // On the heap because the thread may still write its result after this call has timed out and
    // returned; host and resolver are captured by copy for the same reason.
    auto shared = std::make_shared<lookup>();
    try {
        // Detached: a lookup that outlives the wait finishes on its own and
        // only touches the state it shares.
        std::thread([shared, host, resolver] {
            in_addr result{};
            // Runs before the lock is taken: wait_for must regain the mutex to return, so a lookup
            // holding it would defeat the timeout.
            const bool found = resolver(host, result);
            std::lock_guard hold(shared->lock);
            shared->found = found;
            shared->address = result;
            shared->done = true;
            shared->done_signal.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread could be started, so the lookup runs on the caller's thread and timeout_ms
        // does not apply.
        return resolver(host, address);
    }
    std::unique_lock hold(shared->lock);
    // The predicate covers a lookup that finished before the wait began, as well as spurious
    // wakeups.
    if (!shared->done_signal.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return shared->done; }))
        return false;
    if (shared->found) address = shared->address;
    return shared->found;
}

bool normalise_discovery_servers(std::string& text, setting_list* list) {
    std::string rebuilt;
    for (std::string item : split_list(text)) {
        int port = 0;
        const size_t colon = item.rfind(':');
        if (colon != std::string::npos) {
            port = port_of(item.substr(colon + 1));
            item.resize(colon);
        }
        in_addr address{};
        if (!resolve_ipv4(item, address)) {
            if (!item.empty())
                warn_setting("the discovery server \"" + item +
                             "\" in vyn.networks.discovery cannot be resolved to an IPv4 address; it is left out");
            continue;
        }
        char dotted[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address, dotted, sizeof dotted);
        // Tests the output and not the item's position, so dropped items leave no stray comma.
        if (!rebuilt.empty()) rebuilt += ',';
        rebuilt += dotted;
        if (port != 0) rebuilt += ':' + std::to_string(port);
    }
    text = std::move(rebuilt);
    return true;
}

}  // namespace Processing::VYN::Config
