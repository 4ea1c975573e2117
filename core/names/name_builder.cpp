/*
 * Turns a requested name, an optional suffix and the configured machine name into a display name
 * and a lock name, then tries to take both through unique_name::acquire. A given name is tried as
 * it is, and once more without the lock file if that file is unusable. Without a name, the process
 * name is tried first and then numbered variants until one is free. The result can be invalid, so
 * callers must test valid().
 */
#include "core/names/name_builder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <random>

#include "core/settings/settings.h"
#include "core/system/process_info.h"
#include "core/text/fnv1a64.h"

using Processing::VYN::Plugins::Lib::strings::unique_name;

namespace {

uint32_t urandom_seed() {
    uint32_t seed = 0;
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // A short read counts as a failure, so the seed is either four full bytes or 0, which
        // starts the same sequence in every process.
        if (read(fd, &seed, sizeof seed) != static_cast<ssize_t>(sizeof seed)) seed = 0;
        close(fd);
    }
    return seed;  // minstd_rand turns a seed of 0 into 1
}

}  // namespace

std::string sanitize_name(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        switch (c) {
        case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            c = ' ';
            break;
        default:
            break;
        }
    }
    return out;
}

int64_t sender_name_length_check(const std::string& machine, const std::string& name) {
    const int64_t frame = static_cast<int64_t>(machine.size()) + 3;  // "%s (%s)" with an empty name
    const int64_t length = static_cast<int64_t>(name.size());
    // For a 4-byte machine name the frame is 7: a name of 246 bytes is accepted, while 247 yields
    // 246 and is thus refused. A very long machine name makes the result negative, which also
    // refuses.
    return frame + length < 254 ? length : 253 - frame;
}

std::string unique_lock_name(const std::string& kind, const std::string& override_machine,
                             const std::string& display_name) {
    if (override_machine.empty()) return "QOR_" + kind + "_" + display_name;
    // The machine name's hash is the start value for hashing the display name, so the result
    // depends on both.
    const uint64_t h = fnv1a64(display_name.c_str(), fnv1a64(override_machine.c_str(), fnv1a64_offset_basis));
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016" PRIX64, h);
    return "QOR_" + kind + "x" + hex;
}

unique_name make_unique_name(const Processing::VYN::Config::settings& store, const char* name, bool sender,
                             const char* suffix, const name_length_check& check) {
    const std::string machine = Processing::VYN::Config::machine_name(store);
    const std::string host = Processing::VYN::Config::host_name();
    const std::string override_machine = (!machine.empty() && machine != host) ? machine : std::string();
    const std::string kind = sender ? "SEND" : "RECV";
    const std::string suffix_text = suffix && *suffix ? sanitize_name(suffix) : std::string();
    auto lock_of = [&](const std::string& d) { return unique_lock_name(kind, override_machine, d); };

    unique_name result;
    if (!name || !*name) {
        std::string base = Processing::VYN::Config::process_name();
        if (base.empty()) return result;
        base += suffix_text;
        std::minstd_rand generator(urandom_seed());
        std::uniform_int_distribution<uint32_t> draw(0, 2147483647u);
        if (result.acquire(lock_of(base), base, false)) return result;
        // While other holders refuse the name, count up; once the lock file
        // cannot be used at all, take a random number, unique in-process.
        bool conflict = result.in_use();
        // With "app" taken this tries "app 2", "app 3" and so on. Once conflict turns false it
        // stays false, and each later attempt skips the lock file.
        for (uint64_t counter = 2; !result.valid(); ++counter) {
            const std::string d = base + " " + std::to_string(conflict ? counter : draw(generator));
            if (!result.acquire(lock_of(d), d, !conflict)) conflict = conflict && result.in_use();
        }
        return result;
    }

    const std::string full = sanitize_name(name) + suffix_text;
    // The suffix counts towards the length, and a name that is too long is refused rather than
    // shortened.
    if (check && check(override_machine.empty() ? host : override_machine, full) < static_cast<int64_t>(full.size()))
        return result;
    if (result.acquire(lock_of(full), full, false)) return result;
    // Forced only when the lock file itself failed; a name that another holder has stays refused.
    if (!result.in_use()) result.acquire(lock_of(full), full, true);
    return result;
}

unique_name make_unique_sender_name(const Processing::VYN::Config::settings& store, const char* name,
                                    const name_length_check& check) {
    return make_unique_name(store, name, true, nullptr, check);
}

unique_name make_unique_receiver_name(const Processing::VYN::Config::settings& store, const char* name,
                                      const char* suffix) {
    return make_unique_name(store, name, false, suffix, nullptr);
}
