#pragma once
// The process's network initialisation: nothing to do on this platform, but
// made once while anyone holds it, like the context that holds it.
#include <memory>

namespace Processing::VYN::Plugins::Lib::network::details {

class init_network {
public:
    init_network();
    ~init_network();
    init_network(const init_network&) = delete;
    init_network& operator=(const init_network&) = delete;

    // The living object, made when none lives.
    static std::shared_ptr<init_network> acquire();
    // How many have been built in this process (for tests and diagnostics).
    static unsigned long long built_count();
};

}  // namespace Processing::VYN::Plugins::Lib::network::details
