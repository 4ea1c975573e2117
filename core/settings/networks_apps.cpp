/*
 * Filters the application list in place when its value is checked: each entry is tested and
 * decoded, and the list is refused if none remains.
 */
#include "core/settings/networks_apps.h"

#include <sys/stat.h>

#include <vector>

#include "core/encoding/base64.h"

namespace Processing::VYN::Config {

namespace {

const std::string* member(const setting_object& entry, const char* name) {
    auto it = entry.find(name);
    return it == entry.end() ? nullptr : &it->second;
}

std::string as_text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Keeps the entry (with its texts decoded) or says it must go.
bool keep_entry(setting_object& entry) {
    // Only the exact text "false" disables an entry; a missing member or other text leaves it
    // enabled.
    const std::string* enable = member(entry, "enable");
    if (enable && *enable == "false") return false;
    const std::string* name = member(entry, "name");
    if (!name || name->empty()) return false;
    const std::string* path = member(entry, "path");
    if (!path || path->empty()) return false;
    const std::vector<uint8_t> decoded = base64_decode(*path);
    if (decoded.empty()) return false;
    const std::string decoded_path = as_text(decoded);
    struct stat info {};
    // A path with a NUL inside names a different file than it says.
    if (decoded_path.find('\0') != std::string::npos || stat(decoded_path.c_str(), &info) != 0) return false;
    // Written only after the tests have passed. Decoding replaces the encoded text, so the check
    // must run once per list: a second run would try to decode a plain path.
    entry["path"] = decoded_path;
    auto args = entry.find("args");
    if (args != entry.end() && !args->second.empty()) {
        const std::vector<uint8_t> decoded_args = base64_decode(args->second);
        // Arguments that decode to nothing stay as they were given, and the entry is still kept.
        if (!decoded_args.empty()) args->second = as_text(decoded_args);
    }
    return true;
}

}  // namespace

// The text is left untouched; a null or empty list is refused.
bool check_networks_apps(std::string& text, setting_list* list) {
    if (!list || list->empty()) return false;
    std::erase_if(*list, [](setting_object& entry) { return !keep_entry(entry); });
    return !list->empty();
}

}  // namespace Processing::VYN::Config
