/*
 * Cuts setting texts into pieces, either by the quoting rules of list settings or plainly at each
 * delimiter.
 */
#include "core/settings/list_helpers.h"

#include <cstring>

namespace Processing::VYN::Config {

// The last item is always the one being filled. A closing quote ends an item without a comma, so
// "a,b"c gives a,b and c; a quote left open takes the rest of the text.
std::vector<std::string> split_list(const char* text, size_t length) {
    enum { between, unquoted, quoted } state = between;
    std::vector<std::string> items(1);
    for (size_t i = 0; text && i < length; ++i) {
        const char c = text[i];
        std::string& item = items.back();
        if (state == between && item.empty()) {
            if (c == ' ' || c == ',') continue;
            if (c == '"') {
                state = quoted;
                continue;
            }
            item += c;
            state = unquoted;
            continue;
        }
        if ((state == unquoted && c == ',') || (state == quoted && c == '"')) {
            // An empty pair of quotes adds nothing, and its slot is used for the next item.
            if (!item.empty()) items.emplace_back();
            state = between;
            continue;
        }
        item += c;
    }
    // Drops the unused slot left by an empty text or a trailing comma.
    if (items.back().empty()) items.pop_back();
    return items;
}

std::vector<std::string> split_list(const char* text) { return split_list(text, text ? std::strlen(text) : 0); }

std::vector<std::string> split_list(const std::string& text) { return split_list(text.data(), text.size()); }

std::vector<std::string> split_on(const std::string& text, char delimiter) {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(delimiter, start);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        // After a trailing delimiter start equals the size, and substr gives an empty piece: "a,"
        // becomes "a" and "".
        start = at + 1;
    }
}

}  // namespace Processing::VYN::Config
