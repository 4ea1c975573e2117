// A create call that returns null says why on the log, at warning level:
// the application gets nothing else to go on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "support/private_network.h"
#include "support/scoped_env.h"
#include "vyn.h"

// Senders announce themselves: this program stays off the real network.
[[maybe_unused]] static const bool in_private_network = vyn::test::use_private_network();

namespace {

// The folder is built on the first call, so the initializer below can already use it before main
// runs, and later calls return the same one.
const scratch_folder& folder() {
    static const scratch_folder f;
    return f;
}

// The log is on, into the scratch folder, before the library reads its settings.
[[maybe_unused]] const bool log_ready = [] {
    // The last argument 1 overwrites values inherited from the caller's environment, so the log
    // lands where log_text looks for it.
    setenv("vyn.log.enable", "true", 1);
    setenv("vyn.log.dir", folder().path().c_str(), 1);
    // An inherited discovery server could let the advertiser and listener creates below succeed,
    // and those cases need them to return null.
    unsetenv("vyn.networks.discovery");
    return true;
}();

// Reads the whole file afresh on each call. The process id in the name selects this run's log, and
// a file that cannot be opened gives an empty string, so polling may start before it exists. The
// name is appended directly to the path, which must therefore end in a separator.
std::string log_text() {
    std::ifstream in(folder().path() + "vyn_log_" + std::to_string(getpid()) + ".txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The log holds the line within seconds: a thread of its own writes it now and then.
bool logged(const std::string& line) {
    // Steady time keeps the limit at 15 seconds even if the system clock is changed during the
    // wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
        if (log_text().find(line) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// One create call expected to fail: a label for the failure output, a callable that makes the call
// and tells whether it gave null, and the text the log must hold.
struct refusal {
    const char* what;
    std::function<bool()> creates_null;
    std::string reason;  // after "[vyn|api] [warning] "
};

TEST(create_refusals, every_null_create_says_why_on_the_log) {
    // The process id keeps the name apart from those of other runs on the same machine. The sender
    // made from it stays alive until the end of the test, so the second case finds the name taken.
    const std::string name = "refusals " + std::to_string(getpid());
    VYNlib_send_create_t first_record;
    first_record.name = name.c_str();
    VYNlib_send_instance_t first = VYNlib_send_create(&first_record);
    ASSERT_NE(first, nullptr);
    // 300 bytes exceed the 253 allowed even before the machine part is added.
    const std::string long_name(300, 'n');
    const std::string no_server =
        " returns null: no discovery server to connect to: neither the record's url_address nor "
        "\"vyn.networks.discovery\" names one that resolves";

    // The lambdas capture the name strings by reference, so they must run while this test's locals
    // are alive.
    const refusal cases[] = {
        {"an output format that is none",
         [] {
             // Only the format is set, so the refusal comes from the value 7. The expected text
             // names the call without its _v3 suffix.
             VYNlib_recv_create_v3_t r;
             r.output_format = static_cast<VYNlib_recv_output_format_t>(7);
             return VYNlib_recv_create_v3(&r) == nullptr;
         },
         "VYNlib_recv_create returns null: output format 7 is none of 0 to 3, 100, 101 and 300 to 315 (306 excepted)"},
        {"a name another sender holds",
         [&] {
             VYNlib_send_create_t r;
             r.name = name.c_str();
             return VYNlib_send_create(&r) == nullptr;
         },
         "VYNlib_send_create returns null: no unique sender name: the name \"" + name +
             "\" is held by another sender on this machine, or is longer than a source name may be (253 bytes with the "
             "machine part)"},
        {"a name too long",
         [&] {
             VYNlib_send_create_t r;
             r.name = long_name.c_str();
             return VYNlib_send_create(&r) == nullptr;
         },
         "VYNlib_send_create returns null: no unique sender name: the name \"" + long_name +
             "\" is held by another sender on this machine, or is longer than a source name may be (253 bytes with the "
             "machine part)"},
        {"a sender advertiser without a server", [] { return VYNlib_send_advertiser_create(nullptr) == nullptr; },
         "VYNlib_send_advertiser_create" + no_server},
        {"a receiver advertiser without a server", [] { return VYNlib_recv_advertiser_create(nullptr) == nullptr; },
         "VYNlib_recv_advertiser_create" + no_server},
        {"a sender listener without a server", [] { return VYNlib_send_listener_create(nullptr) == nullptr; },
         "VYNlib_send_listener_create" + no_server},
        {"a receiver listener without a server", [] { return VYNlib_recv_listener_create(nullptr) == nullptr; },
         "VYNlib_recv_listener_create" + no_server},
        {"a routing sender without a record", [] { return VYNlib_routing_create(nullptr) == nullptr; },
         "VYNlib_routing_create returns null: no create record: it names the sender"},
        {"a frame sync without a receiver", [] { return VYNlib_framesync_create(nullptr) == nullptr; },
         "VYNlib_framesync_create returns null: no receiver handle"},
        {"an av sync without a receiver", [] { return VYNlib_avsync_create(nullptr) == nullptr; },
         "VYNlib_avsync_create returns null: no receiver handle"},
    };
    // All calls are made before the log is read, so a single wait for the last reason serves every
    // case.
    for (const refusal& c : cases) ASSERT_TRUE(c.creates_null()) << c.what;
    // The result is ignored: after a timeout the checks below still run and show which lines are
    // absent, along with the whole log.
    logged(cases[std::size(cases) - 1].reason);  // the log's writer has come to the last
    const std::string log = log_text();
    // The prefix and the closing line break pin the level and the end of the message, so a reason
    // with extra text after it does not match.
    for (const refusal& c : cases)
        EXPECT_NE(log.find("[vyn|api] [warning] " + c.reason + "\n"), std::string::npos) << c.what << "\n" << log;
    VYNlib_send_destroy(first);
}

}  // namespace
