// Character classes, decoding, encoding and normalisation of URL texts.
#include <array>
#include <cstdio>

#include "core/url/url_parser.h"

namespace Processing::VYN::Plugins::Lib::URL {
namespace {

// Runs at compile time. Bytes that are not set here stay 0 and so belong to no class: a space,
// '#', '[', control bytes and everything from 0x80 up fail under whatever mask is used, which
// makes percent_encode escape them.
constexpr std::array<uint8_t, 256> make_class_table() {
    std::array<uint8_t, 256> t{};
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = parser::cls_unreserved;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = parser::cls_unreserved;
    for (int c = '0'; c <= '9'; ++c) t[c] = parser::cls_unreserved;
    for (char c : std::string_view("-._~!$&'()*+,;=")) t[static_cast<unsigned char>(c)] = parser::cls_unreserved;
    // The separators get a flag each instead of sharing cls_unreserved, so a caller can admit '/'
    // in one component and refuse it in another simply by changing the mask.
    t['@'] = parser::cls_at;
    t[':'] = parser::cls_colon;
    t['/'] = parser::cls_slash;
    t['?'] = parser::cls_question;
    t['%'] = parser::cls_percent;
    return t;
}

constexpr std::array<uint8_t, 256> class_table = make_class_table();
constexpr char upper_hex[] = "0123456789ABCDEF";

[[noreturn]] void fail(const std::string& message) { throw parser::parse_error(message); }

// Common body of percent_decode and form_decode, which differ only in whether '+' becomes a space.
// The result can hold any byte, zero included.
std::string decode(std::string_view range, bool plus_is_space) {
    std::string out;
    out.reserve(range.size());
    for (size_t i = 0; i < range.size(); ++i) {
        const char c = range[i];
        if (c == '%') {
            // The length test comes first so that the two look-aheads stay inside the range: "%4"
            // at the end has only two characters left and fails before range[i + 2] is read.
            if (range.size() - i < 3 || !parser::is_hex_digit(range[i + 1]) || !parser::is_hex_digit(range[i + 2]))
                fail("Invalid percent encoding");
            // For "%41" this is 4 * 16 + 1 = 65, the letter A.
            out += static_cast<char>(parser::hex_value(range[i + 1]) * 16 + parser::hex_value(range[i + 2]));
            // Together with the loop's own step this passes the whole triplet. Decoded output is
            // not scanned again, so "%2541" gives "%41" and not "A".
            i += 2;
        } else if (c == '+' && plus_is_space) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// Writes one side of a query entry so that form_decode gives it back. Because a space is written
// as '+', a real plus has to become "%2B". The text "a=b c" turns into "a%3Db+c" as a key and
// "a=b+c" as a value: an '=' inside a key could not be told from the one that ends it.
std::string encode_query_part(std::string_view text, bool keep_equals) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case ' ': out += '+'; continue;
        case '&': out += "%26"; continue;
        case '+': out += "%2B"; continue;
        case ';': out += "%3B"; continue;
        case '=':
            if (!keep_equals) {
                out += "%3D";
                continue;
            }
            out += '=';
            continue;
        default: break;
        }
        // '%' is left out of the mask, so text that is already encoded gets encoded again: "%20"
        // becomes "%2520". Callers must pass decoded text.
        out += parser::percent_encode(std::string_view(&c, 1),
                                      parser::cls_unreserved | parser::cls_at | parser::cls_colon |
                                          parser::cls_slash | parser::cls_question);
    }
    return out;
}

// A decimal number of at most max_digits digits, no leading zero unless it
// is "0" alone, not above max_value.
bool strict_decimal(std::string_view text, size_t max_digits, unsigned max_value) {
    // Limiting the length before the loop also keeps the sum from overflowing: the callers allow
    // at most five digits, so value stays at or below 99999.
    if (text.empty() || text.size() > max_digits) return false;
    if (text[0] == '0') return text.size() == 1;
    unsigned value = 0;
    for (char c : text) {
        if (!parser::is_digit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= max_value;
}

}  // namespace

// One shared bit is enough, so a mask with several flags means "in one of these classes".
bool parser::has_class(unsigned char c, uint8_t mask) { return (class_table[c] & mask) != 0; }

// An empty range passes; a caller that needs at least one character must test for that itself.
bool parser::all_of_class(std::string_view range, uint8_t mask) {
    for (char c : range)
        if (!has_class(static_cast<unsigned char>(c), mask)) return false;
    return true;
}

bool parser::is_alpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool parser::is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool parser::is_alnum(unsigned char c) { return is_alpha(c) || is_digit(c); }
bool parser::is_hex_digit(unsigned char c) { return hex_value(c) >= 0; }

// The -1 for a non-digit is what is_hex_digit tests, so both functions agree on what a hex digit
// is.
int parser::hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects the bare scheme without its ':'. The first character must be a letter, so "1http" fails
// while "h1+x" passes.
bool parser::is_scheme(std::string_view text) {
    if (text.empty() || !is_alpha(text[0])) return false;
    for (char c : text.substr(1))
        if (!is_alnum(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

bool parser::looks_like_ipv4(std::string_view text) {
    if (text.size() < 7 || text.size() > 254) return false;
    for (char c : text)
        if (!is_digit(c) && c != '.') return false;
    return true;
}

// The dot is allowed for a dotted IPv4 tail, and two characters is the length of "::". Like the
// IPv4 screen it does not check structure: "12" passes.
bool parser::looks_like_ipv6(std::string_view text) {
    if (text.size() < 2 || text.size() > 254) return false;
    for (char c : text)
        if (!is_hex_digit(c) && c != ':' && c != '.') return false;
    return true;
}

bool parser::is_unreserved_text(std::string_view text) { return all_of_class(text, cls_unreserved); }

// A miss gives range.end(), so the part before the result is the whole range when nothing is
// found. The iterator points into the caller's buffer and lives no longer than that.
std::string_view::const_iterator parser::find_char(std::string_view range, char c) {
    const size_t at = range.find(c);
    return at == std::string_view::npos ? range.end() : range.begin() + at;
}

std::string_view::const_iterator parser::find_first_of(std::string_view range, std::string_view set) {
    const size_t at = range.find_first_of(set);
    return at == std::string_view::npos ? range.end() : range.begin() + at;
}

// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte characters come
// through untouched.
void parser::to_lower_in_place(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

std::string parser::lower_copy(std::string_view range) {
    std::string out(range);
    to_lower_in_place(out);
    return out;
}

std::string parser::copy_lower(const std::string& text, bool keep_case) {
    return keep_case ? text : lower_copy(text);
}

std::string parser::percent_decode(std::string_view range) { return decode(range, false); }
std::string parser::form_decode(std::string_view range) { return decode(range, true); }

// The unsigned copy matters: where char is signed, a byte such as 0xE9 would be negative and would
// index upper_hex out of bounds. As unsigned it gives "%E9".
std::string parser::percent_encode(std::string_view text, uint8_t mask) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (has_class(u, mask)) {
            out += c;
        } else {
            out += '%';
            out += upper_hex[u >> 4];
            out += upper_hex[u & 15];
        }
    }
    return out;
}

std::string parser::encode_query_key(std::string_view text) { return encode_query_part(text, false); }
std::string parser::encode_query_value(std::string_view text) { return encode_query_part(text, true); }

// Keeps a stack of segments and lets ".." pop it. "/a/./b/../c" leaves a and c and gives "/a/c";
// doubled slashes collapse, and a ".." with nothing left to pop is dropped. The kept views point
// into path, so nothing is copied until the output is joined.
std::string parser::normalize_path(std::string_view path) {
    if (path.empty()) return std::string();
    std::vector<std::string_view> kept;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        const bool last = slash == std::string_view::npos;
        const std::string_view segment = path.substr(start, last ? std::string_view::npos : slash - start);
        if (!last) {
            if (segment == "..") {
                if (!kept.empty()) kept.pop_back();
            } else if (!segment.empty() && segment != ".") {
                kept.push_back(segment);
            }
        } else {
            if (segment == ".") {
                // A final "." names the directory itself, so an empty segment is kept to produce
                // the closing slash: "/a/." becomes "/a/". A final ".." adds none: "/a/b/.."
                // becomes "/a".
                kept.push_back(std::string_view());
            } else if (segment == "..") {
                if (!kept.empty()) kept.pop_back();
            } else {
                kept.push_back(segment);
            }
            break;
        }
        start = slash + 1;
    }
    std::string out;
    // The empty segment before a leading '/' was dropped by the loop, so the slash is restored
    // from the input.
    if (path[0] == '/') out += '/';
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '/';
        out += kept[i];
    }
    return out;
}

std::string parser::normalize_ipv6(std::string_view input) {
    const std::string message = "IPv6 [" + std::string(input) + "] is invalid";
    if (!looks_like_ipv6(input)) fail(message);
    if (input == "::") return "::";
    std::string_view rest = input;
    // Dropping one colon at each end makes a "::" there split into a single empty group, just like
    // one in the middle: "::1" becomes ":1", with the groups "" and "1".
    if (rest.front() == ':') rest.remove_prefix(1);
    if (!rest.empty() && rest.back() == ':') rest.remove_suffix(1);
    size_t colons = 0;
    for (char c : rest) colons += c == ':';
    if (colons >= 10) fail(message);

    std::vector<std::string_view> groups;
    for (size_t start = 0;;) {
        const size_t colon = rest.find(':', start);
        groups.push_back(rest.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    std::string_view tail;
    // A hex group has at most four digits and the shortest dotted address seven characters, so a
    // long last group is taken as the IPv4 tail. It stays text and fills the place of two groups,
    // hence six slots instead of eight.
    if (groups.back().size() > 5) {
        tail = groups.back();
        groups.pop_back();
    }
    const size_t slots = tail.empty() ? 8 : 6;

    // Groups before and after the gap; one gap at most, no group over 16 bits.
    std::vector<uint16_t> before, after;
    bool gap = false;
    for (std::string_view g : groups) {
        if (g.empty()) {
            if (gap) fail(message);
            gap = true;
            continue;
        }
        if (g.size() > 4) fail(message);
        unsigned value = 0;
        for (char c : g) {
            const int h = hex_value(c);
            if (h < 0) fail(message);
            value = value * 16 + static_cast<unsigned>(h);
        }
        (gap ? after : before).push_back(static_cast<uint16_t>(value));
    }
    // A tail needs a group or the gap before it. (A gap alone is allowed:
    // "0::1.2.3.4" normalises to "::1.2.3.4", which must read back.)
    if (!tail.empty() && before.empty() && after.empty() && !gap) fail(message);
    const size_t given = before.size() + after.size();
    // Without a gap the count must be exact. With one it must not exceed the slots, which also
    // keeps the subtraction in the resize below from wrapping around.
    if (given > slots || (!gap && given != slots)) fail(message);
    std::vector<uint16_t> all = before;
    // Fills the gap with zeros: "1::2" has one group on each side, so the list grows to seven
    // entries and the 2 becomes the eighth.
    all.resize(slots - after.size(), 0);
    all.insert(all.end(), after.begin(), after.end());

    // Longest run of zero groups (the first of equal runs); a single zero
    // group is not compressed.
    size_t best_start = 0, best_length = 0;
    for (size_t i = 0; i < all.size();) {
        if (all[i] != 0) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < all.size() && all[j] == 0) ++j;
        // The strict comparison keeps the first of equal runs. For 1:0:0:2:0:0:0:3 the run at
        // index 4 with length 3 wins, and the output is "1:0:0:2::3".
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    if (best_length < 2) best_length = 0;

    std::string out;
    char buffer[8];
    for (size_t i = 0; i < all.size(); ++i) {
        if (best_length && i == best_start) {
            out += "::";
            i += best_length - 1;
            continue;
        }
        // Directly after "::" the separator is already there, and another colon would spoil the
        // text.
        if (!out.empty() && out.back() != ':') out += ':';
        std::snprintf(buffer, sizeof buffer, "%x", all[i]);
        out += buffer;
    }
    if (!tail.empty()) {
        if (out.empty() || out.back() != ':') out += ':';
        out += tail;
    }
    return out;
}

bool parser::is_ipv4_address(std::string_view text) {
    int numbers = 0;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        const std::string_view number =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!strict_decimal(number, 3, 255)) return false;
        ++numbers;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return numbers == 4;
}

// Checks in one pass without allocating or throwing, unlike normalize_ipv6. Eight groups of four
// digits with seven colons give the limit of 39.
bool parser::is_ipv6_address(std::string_view s) {
    const size_t n = s.size();
    if (n < 2 || n > 39) return false;
    size_t i = 0;
    int groups = 0;
    bool compressed = false;
    if (s[0] == ':') {
        if (s[1] != ':') return false;
        if (n == 2) return true;
        compressed = true;
        i = 2;
    }
    for (;;) {
        // Up to five digits are read so that an overlong group shows up as length 5. The start is
        // remembered because the first number of an IPv4 tail also reads as hex digits; on meeting
        // the dot, the check begins again from there.
        const size_t start = i;
        while (i < n && is_hex_digit(s[i]) && i - start < 5) ++i;
        if (i < n && s[i] == '.')
            return is_ipv4_address(s.substr(start)) && (compressed ? groups < 7 : groups == 6);
        const size_t length = i - start;
        if (length == 0 || length > 4) return false;
        ++groups;
        // With "::" at most seven groups may be written, so that the gap stands for at least one.
        if (i == n) return compressed ? groups < 8 : groups == 8;
        if (s[i] != ':') return false;
        if (++i == n) return false;  // a single trailing ':'
        if (s[i] == ':') {
            if (compressed) return false;
            compressed = true;
            if (++i == n) return groups < 8;
        }
    }
}

// "0" is accepted here; the empty text, "080" and "65536" are not.
bool parser::is_port(std::string_view text) { return strict_decimal(text, 5, 65535); }

}  // namespace Processing::VYN::Plugins::Lib::URL
