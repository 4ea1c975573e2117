/*
 * Turns the text of one address list setting into address and mask pairs, and warns about each
 * entry the parser dropped, naming the store the text came from.
 */
#include "core/settings/address_list_setting.h"

#include <string>

#include "core/net/address_parse.h"
#include "core/settings/setting_warnings.h"
#include "core/settings/settings.h"

namespace Processing::VYN::Config {

std::vector<address_mask> address_list_setting(const settings& store, std::string_view key) {
    std::vector<std::string> dropped;
    std::vector<address_mask> pairs = parse_address_list(store.get_string(key), &dropped);
    for (const std::string& item : dropped) {
        const size_t slash = item.find('/');
        // "10.0.0.0/255.255.255.0" is the form people write most often.
        const bool dotted_mask = slash != std::string::npos && item.find('.', slash) != std::string::npos;
        warn_setting_value(store, key,
                           "\"" + item + "\" is not an IPv4 address with an optional prefix length" +
                               (dotted_mask ? " (write the mask as its length, such as /24)" : "") + "; it is ignored");
    }
    return pairs;
}

}  // namespace Processing::VYN::Config
