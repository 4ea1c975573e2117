#pragma once
// A create call that returns null says why, on the log at warning level:
// the C interface itself has no way to tell the application.
#include <exception>
#include <string>

namespace Processing::VYN::Config {

void say_create_refused(const char* call, const std::string& why);

// The reason of a listener or advertiser that found no server to talk to.
inline constexpr const char* no_discovery_server =
    "no discovery server to connect to: neither the record's url_address nor \"vyn.networks.discovery\" names one "
    "that resolves";

// Runs make() (which returns a pointer) inside the C interface: nothing may
// leave it, and a null result or an exception is said, with null_reason or
// the exception's text.
template <class Make>
auto create_or_say(const char* call, const char* null_reason, Make make) -> decltype(make()) {
    try {
        auto* made = make();
        if (!made) say_create_refused(call, null_reason);
        return made;
    } catch (const std::exception& e) {
        say_create_refused(call, e.what());
    } catch (...) {
        say_create_refused(call, "an unexpected failure");
    }
    return nullptr;
}

}  // namespace Processing::VYN::Config
