// A child process that lives in a network namespace while a test runs: it
// runs a setup function there, keeps what the setup returns until the test
// lets it go (or kills it), then ends. For tests that need process-wide
// objects in several namespaces at once.
#pragma once

#include <functional>
#include <memory>
#include <sys/types.h>

#include "tests/support/netns.h"

namespace vyn::test {

class ns_child {
public:
    using holder = std::shared_ptr<void>;

    // Waits until the setup has returned in the child (false from ok() when
    // the child could not start or join the namespace).
    ns_child(const net_namespace& ns, std::function<holder()> setup);
    ~ns_child();  // lets go and waits for the child
    ns_child(const ns_child&) = delete;
    ns_child& operator=(const ns_child&) = delete;

    bool ok() const { return ready_; }
    // Lets the child release its objects and end; returns its exit status.
    int finish();
    // Ends the child at once (SIGKILL), as a crash would.
    void kill();

private:
    pid_t pid_ = -1;
    int release_fd_ = -1;
    bool ready_ = false;
};

}  // namespace vyn::test
