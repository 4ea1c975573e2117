/*
 * Turns a constant table of keys into one map that lives as long as the process, and answers
 * questions about a key. The first lookup builds the map from the rows; later ones read the same
 * unchanging map. A name with no row leads to a shared record with empty text. The two name tests
 * at the end do not consult the map, so they answer for names without a row too.
 */
#include "core/settings/key_registry.h"

#include <array>

#include "core/settings/networks_apps.h"
#include "core/settings/value_checks.h"

namespace Processing::VYN::Config {

namespace {

// The default is text whatever the type, such as "1" for an integer, and a null check means the
// key has no check function.
struct key_row {
    const char* key;
    setting_type type;
    const char* default_text;
    bool list_allowed;
    bool trim_blanks;
    setting_check check;
};

constexpr setting_type B = setting_type::boolean;
constexpr setting_type I = setting_type::integer;
constexpr setting_type S = setting_type::string;
constexpr setting_type L = setting_type::list;

// Row order has no effect, since the map sorts by name. A key with no row still reads, but as
// empty text: get_int gives 0 and get_bool gives true, because empty text is not "false".
const key_row rows[] = {
    {"vyn.machinename", S, "", false, true, nullptr},
    {"vyn.networks.apps", L, "", false, false, check_networks_apps},
    {"vyn.networks.discovery", S, "", false, false, normalise_discovery_servers},
    {"vyn.networks.ips", S, "", true, false, nullptr},
    {"vyn.adapters.allowed", S, "", true, false, nullptr},
    {"vyn.groups.recv", S, "", true, false, nullptr},
    {"vyn.groups.send", S, "", true, false, nullptr},
    {"vyn.send.metadata", S, "", false, false, nullptr},
    {"vyn.sourcefilter.regex", S, "", false, false, nullptr},
    {"vyn.multicast.send.enable", B, "false", false, false, nullptr},
    {"vyn.multicast.send.netprefix", S, "239.255.0.0", false, false, nullptr},
    {"vyn.multicast.send.netmask", S, "255.255.0.0", false, false, nullptr},
    {"vyn.multicast.send.ttl", I, "1", false, false, nullptr},
    {"vyn.multicast.send.congestion_control", B, "true", false, false, nullptr},
    {"vyn.multicast.recv.enable", B, "true", false, false, nullptr},
    {"vyn.multicast.recv.subnets", S, "", true, false, nullptr},
    {"vyn.unicast.send.enable", B, "false", false, false, nullptr},
    {"vyn.unicast.send.congestion_control", B, "true", false, false, nullptr},
    {"vyn.unicast.recv.enable", B, "true", false, false, nullptr},
    {"vyn.unicast.recv.loopback", B, "false", false, false, nullptr},
    {"vyn.tcp.send.enable", B, "true", false, false, nullptr},
    {"vyn.tcp.send.congestion_control", B, "true", false, false, nullptr},
    {"vyn.tcp.recv.enable", B, "true", false, false, nullptr},
    {"vyn.tcp.recv.loopback", B, "false", false, false, nullptr},
    {"vyn.rudp.send.enable", B, "true", false, false, nullptr},
    {"vyn.rudp.recv.enable", B, "true", false, false, nullptr},
    {"vyn.rudp.recv.loopback", B, "false", false, false, nullptr},
    {"vyn.embedded.send.always_copy", B, "false", false, false, nullptr},
    {"vyn.embedded.send.max_copy_size", I, "0", false, false, nullptr},
    {"vyn.log.enable", B, "false", false, false, nullptr},
    {"vyn.log.level", S, "info", false, false, valid_level},
    {"vyn.log.dir", S, "", false, false, nullptr},
    {"vyn.codec.tqc.quality", I, "100", false, false, nullptr},
    {"vyn.codec.tqc.mode", S, "auto", false, false, nullptr},
    {"vyn.codec.tqc.new_format_passthrough", B, "false", false, false, nullptr},
    {"vyn.codec.tqc.passthrough", B, "true", false, false, nullptr},
    {"vyn.codec.h264.passthrough", B, "true", false, false, nullptr},
    {"vyn.codec.h265.passthrough", B, "true", false, false, nullptr},
    {"vyn.codec.aac.passthrough", B, "true", false, false, nullptr},
    {"vyn.codec.opus.passthrough", B, "true", false, false, nullptr},
    {"vyn.codec.protected.passthrough", B, "true", false, false, nullptr},
};

// The size must match the number of names: with 8 and no eighth name, the last view would be empty
// and key_is_local("") would turn true.
constexpr std::array<std::string_view, 7> local_keys = {
    "vyn.codec.tqc.new_format_passthrough", "vyn.codec.tqc.passthrough",   "vyn.codec.h264.passthrough",
    "vyn.codec.h265.passthrough",           "vyn.codec.aac.passthrough",   "vyn.codec.opus.passthrough",
    "vyn.codec.protected.passthrough",
};

registry_map build_registry() {
    registry_map map;
    for (const key_row& row : rows) {
        setting_value v;
        v.type = row.type;
        v.text = row.default_text;
        v.list_allowed = row.list_allowed;
        v.trim_blanks = row.trim_blanks;
        v.check = row.check;
        // emplace keeps the entry already there, so of two rows with the same key the later one
        // would be dropped silently.
        map.emplace(row.key, std::move(v));
    }
    return map;
}

}  // namespace

// Never destroyed: receiver and sender threads may still look keys up while
// the exit handlers of an application that left them open run.
const registry_map& key_registry() {
    // The language runs this initialisation once even when several threads arrive together, so no
    // lock is needed here.
    static const registry_map& registry = *new registry_map(build_registry());
    return registry;
}

const setting_value& missing_key_record() {
    static const setting_value& missing = *new setting_value();
    return missing;
}

// The reference points into the map or at the shared record; neither is ever freed, so a caller
// may keep it.
const setting_value& registry_entry(std::string_view key) {
    const registry_map& registry = key_registry();
    auto it = registry.find(key);
    return it == registry.end() ? missing_key_record() : it->second;
}

// settings::lookup does not ask this; the caller chooses by passing local_only or using a _local
// getter.
bool key_is_local(std::string_view key) {
    for (std::string_view k : local_keys)
        if (k == key) return true;
    return false;
}

// The 8 is the length of the prefix with its closing dot, so "vyn.login" does not match. A shorter
// key is compared whole, as substr stops at its end.
bool key_is_global(std::string_view key) { return key.substr(0, 8) == "vyn.log."; }

}  // namespace Processing::VYN::Config
