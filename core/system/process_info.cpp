/*
 * Builds printable names for the process and the machine, and compares the kernel release with a
 * wanted version. The machine name comes from the settings store and falls back to the host name
 * only when the stored value is empty. System calls that fail yield an empty name or false.
 */
#include "core/system/process_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "core/settings/settings.h"

namespace Processing::VYN::Config {

std::string process_name() {
    std::string name = program_invocation_short_name ? program_invocation_short_name : "";
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '_';
    return name;
}

std::string host_name() {
    char buffer[256] = {};
    // One byte less than the buffer is offered, so the last byte stays zero even if a long name is
    // cut.
    if (gethostname(buffer, sizeof buffer - 1) != 0) buffer[0] = 0;
    std::string name = buffer;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

std::string machine_name(const settings& store) {
    std::string name = store.get_string("vyn.machinename");
    if (!name.empty()) {
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else {
        name = host_name();
    }
    // Runs after the fallback choice, so a stored name of only parentheses ends up empty and does
    // not bring in the host name.
    std::erase_if(name, [](char c) { return c == '(' || c == ')'; });
    return name;
}

std::string machine_name() { return machine_name(settings::global()); }

bool os_at_least(int major, int minor, int patch) {
    // Compares the kernel release.
    utsname info{};
    if (uname(&info) != 0) return false;
    int have[3] = {0, 0, 0};
    std::sscanf(info.release, "%d.%d.%d", &have[0], &have[1], &have[2]);
    const int want[3] = {major, minor, patch};
    // The first differing part decides: 5.10.0 satisfies 5.4.9 because 10 > 4, and the patch is
    // never looked at.
    for (int i = 0; i < 3; ++i)
        if (have[i] != want[i]) return have[i] > want[i];
    return true;
}

// The minimum versions some keys need are those of another platform; on
// Linux every key's feature is there.
bool key_supported(const std::string& key) { return true; }

}  // namespace Processing::VYN::Config
