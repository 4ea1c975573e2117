// Splitting a URL text into checked components: one forward scan over
// views of the text; nothing is copied out until every check has passed.
#include "core/url/url_parser.h"

namespace Processing::VYN::Plugins::Lib::URL {
namespace {

constexpr size_t max_text = 8000;
// cls_percent lets escapes through the checks, which look at the raw text before it is decoded.
constexpr uint8_t user_info_mask = parser::cls_unreserved | parser::cls_colon | parser::cls_percent;
constexpr uint8_t path_mask =
    parser::cls_unreserved | parser::cls_at | parser::cls_colon | parser::cls_slash | parser::cls_percent;
constexpr uint8_t full_mask = path_mask | parser::cls_question;
// No cls_percent here: the address after the version in a bracketed literal can't contain escapes.
constexpr uint8_t future_mask = parser::cls_unreserved | parser::cls_colon;

[[noreturn]] void fail(const std::string& message) { throw parser::parse_error(message); }

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

}  // namespace

// Holds the results of a parse in progress, so that a failure part way leaves the members as they
// were.
struct parser::components {
    std::string scheme, user_info, host, port, path, fragment;
    query_list query;
    uint8_t ip_version = no_authority;
};

// Cuts scheme, authority, path, query and fragment off the front of rest in turn. Each cut leaves
// the next delimiter at the start of rest, which is how the following step knows what it is
// looking at. Throws parse_error through fail; parse() turns that into a return value.
void parser::full_parse() {
    const std::string_view text(text_);
    // An empty text is a valid, empty URL, and clear() marks it as parsed.
    if (text.empty()) {
        clear();
        return;
    }
    if (text.size() > max_text) fail("URI is longer than 8000 characters");
    const std::string in = " in " + quoted(text);
    components c;

    // The first delimiter settles whether there is a scheme. In "a/b:c" the '/' comes first, so
    // the later colon belongs to the path; in "a:b" the text before the colon must be a scheme.
    // With no delimiter the whole text is a path.
    const size_t first = text.find_first_of(":/?#");
    if (first == std::string_view::npos) {
        if (!all_of_class(text, path_mask)) fail("Path " + quoted(text) + in + " is invalid");
        c.path = normalize_path(percent_decode(text));
    } else {
        std::string_view rest = text;
        std::string_view scheme;
        if (text[first] == ':') {
            scheme = text.substr(0, first);
            if (!is_scheme(scheme)) fail("Scheme" + in + " is invalid");
            rest = text.substr(first + 1);
        }

        std::string_view user_info, host, port, path, query, fragment;
        bool has_port = false;
        if (rest.substr(0, 2) == "//") {
            rest.remove_prefix(2);
            const size_t end = rest.find_first_of("/?#");
            std::string_view authority = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);

            // User info goes first, because the colon in "u:p@h" would otherwise be taken for the
            // start of a port.
            const size_t at = authority.find('@');
            if (at != std::string_view::npos) {
                user_info = authority.substr(0, at);
                if (!all_of_class(user_info, user_info_mask)) fail("User info" + in + " is invalid");
                authority.remove_prefix(at + 1);
            }

            std::string_view after_host;
            // An IPv6 literal contains colons itself, so a port is looked for only after the
            // closing bracket.
            if (!authority.empty() && authority[0] == '[') {
                const size_t close = authority.find(']');
                if (close == std::string_view::npos) fail("Missing ]" + in);
                const std::string_view literal = authority.substr(1, close - 1);
                after_host = authority.substr(close + 1);
                if (!literal.empty() && literal[0] == 'v') {
                    // One hex digit names the version; the codes of the other
                    // host kinds are refused so that the kind stays readable.
                    const int version = literal.size() >= 3 ? hex_value(literal[1]) : -1;
                    // The literal needs 'v', a digit, a dot and at least one more character:
                    // "v7.ab" gives version 7 and host "ab", while "v7." is refused by the size
                    // test.
                    if (version < 0 || version == 0 || version == 4 || version == 6 || literal[2] != '.' ||
                        literal.size() == 3 || !all_of_class(literal.substr(3), future_mask))
                        fail("Host address" + in + " is invalid");
                    host = literal.substr(3);
                    c.ip_version = static_cast<uint8_t>(version);
                } else {
                    // Only literals in the strict form are taken, so that
                    // normalising never has to guess.
                    if (!looks_like_ipv6(literal) || !is_ipv6_address(literal))
                        fail("Host address" + in + " is invalid");
                    host = literal;
                    c.ip_version = 6;
                }
                // Whatever follows the ']' must be a port.
                if (!after_host.empty() && after_host[0] != ':') fail("Host address" + in + " is invalid");
            } else {
                // Outside brackets the first colon ends the host. Any further colon stays in the
                // port text and has to get past is_port.
                const size_t colon = authority.find(':');
                host = authority.substr(0, colon);
                after_host = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
                if (looks_like_ipv4(host)) {
                    c.ip_version = 4;
                } else {
                    if (!all_of_class(host, cls_unreserved)) fail("Host address" + in + " is invalid");
                    c.ip_version = registered_name;
                }
            }
            if (!after_host.empty()) {
                // Both branches above leave after_host empty or starting with ':', so one
                // character is skipped. A colon with nothing after it still goes through is_port.
                port = after_host.substr(1);
                has_port = true;
                if (!is_port(port)) fail("Port " + quoted(port) + in + " is invalid");
            }
        }

        const size_t path_end = rest.find_first_of("?#");
        path = rest.substr(0, path_end);
        if (!all_of_class(path, path_mask)) fail("Path " + quoted(path) + in + " is invalid");
        rest = path_end == std::string_view::npos ? std::string_view() : rest.substr(path_end);
        if (!rest.empty() && rest[0] == '?') {
            const size_t hash = rest.find('#');
            // The query starts at index 1, so its length is hash - 1: in "?k=v#f" the hash is at 4
            // and three characters are taken.
            query = rest.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1);
            rest = hash == std::string_view::npos ? std::string_view() : rest.substr(hash);
        }
        if (!rest.empty() && rest[0] == '#') {
            fragment = rest.substr(1);
            if (!all_of_class(fragment, full_mask)) fail("Fragment " + quoted(fragment) + in + " is invalid");
        }

        // From here on the pieces are decoded and normalised. Splitting came first, so an escaped
        // delimiter such as %2F in the path could not be mistaken for a real one.
        c.scheme = lower_copy(scheme);
        c.user_info = percent_decode(user_info);
        c.host = percent_decode(host);
        if (c.ip_version == registered_name) to_lower_in_place(c.host);
        else if (c.ip_version == 6) c.host = normalize_ipv6(c.host);
        // Kept as written, even when it is the scheme's default; built_text leaves such a port out
        // later.
        if (has_port) c.port = std::string(port);
        c.path = normalize_path(percent_decode(path));
        if (!query.empty()) {
            // Entries end at '&' or ';', so "a=1;b" gives (a, 1) and (b, empty). Splitting happens
            // before form_decode, which keeps an escaped %26 inside its value.
            for (size_t start = 0;;) {
                const size_t cut = query.find_first_of("&;", start);
                const std::string_view item =
                    query.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
                const size_t eq = item.find('=');
                const std::string_view key = item.substr(0, eq);
                // A missing '=' and an empty value give the same entry.
                const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
                if (!all_of_class(key, full_mask)) fail("Query key " + quoted(key) + in + " is invalid");
                std::string decoded_key = form_decode(key);
                if (!all_of_class(value, full_mask)) fail("Query value " + quoted(value) + in + " is invalid");
                c.query.emplace_back(std::move(decoded_key), form_decode(value));
                if (cut == std::string_view::npos) break;
                start = cut + 1;
            }
        }
        c.fragment = percent_decode(fragment);
    }

    // Nothing below can fail on bad input, so the members change together.
    scheme_ = std::move(c.scheme);
    user_info_ = std::move(c.user_info);
    host_ = std::move(c.host);
    port_ = std::move(c.port);
    path_ = std::move(c.path);
    query_ = std::move(c.query);
    fragment_ = std::move(c.fragment);
    ip_version_ = c.ip_version;
    parsed_ = true;
    text_current_ = false;
}

// Parses on first need and does nothing more once parsed_ is set. A failure stores the message and
// leaves parsed_ false, so the next call tries the same text again. Many callers ignore the result
// and then work with the components as they stand.
bool parser::parse() {
    if (!parsed_) {
        try {
            full_parse();
        } catch (const parse_error& e) {
            error_text_ = e.what();
            return false;
        }
    }
    // Also covers clear(), which leaves the error text alone.
    error_text_.clear();
    return true;
}

void parser::clear() {
    text_.clear();
    scheme_.clear();
    user_info_.clear();
    host_.clear();
    port_.clear();
    path_.clear();
    query_.clear();
    fragment_.clear();
    ip_version_ = no_authority;
    // Empty components and an empty text agree, so both flags can be true.
    parsed_ = true;
    text_current_ = true;
}

// Parses on demand; if that fails, the list held so far is returned.
const parser::query_list& parser::query() {
    parse();
    return query_;
}

const std::string& parser::fragment() {
    parse();
    return fragment_;
}

// Copies whichever side holds the truth. Before parsing, that is the text alone and the components
// are skipped; after parsing, it is the components, with the text added only if it is current. The
// error text is not copied.
void parser::copy_from(const parser& o) {
    parsed_ = o.parsed_;
    text_current_ = o.text_current_;
    if (o.parsed_) {
        scheme_ = o.scheme_;
        user_info_ = o.user_info_;
        host_ = o.host_;
        port_ = o.port_;
        path_ = o.path_;
        query_ = o.query_;
        fragment_ = o.fragment_;
        ip_version_ = o.ip_version_;
    }
    if (!o.parsed_ || o.text_current_) text_ = o.text_;
}

void parser::move_from(parser& o) noexcept {
    parsed_ = o.parsed_;
    text_current_ = o.text_current_;
    if (o.parsed_) {
        scheme_ = std::move(o.scheme_);
        user_info_ = std::move(o.user_info_);
        host_ = std::move(o.host_);
        port_ = std::move(o.port_);
        path_ = std::move(o.path_);
        query_ = std::move(o.query_);
        fragment_ = std::move(o.fragment_);
        ip_version_ = o.ip_version_;
    }
    if (!o.parsed_ || o.text_current_) text_ = std::move(o.text_);
    // A moved-from string or list has an unspecified value, and the branches above may have
    // skipped some, so the source is emptied explicitly.
    o.scheme_.clear();
    o.user_info_.clear();
    o.host_.clear();
    o.port_.clear();
    o.path_.clear();
    o.query_.clear();
    o.fragment_.clear();
    o.text_.clear();
    o.error_text_.clear();
}

parser::parser(const parser& other) { copy_from(other); }
parser::parser(parser&& other) noexcept { move_from(other); }

parser& parser::operator=(const parser& other) {
    // Copies into a temporary and moves it in, so an exception while copying leaves this object
    // unchanged.
    if (this != &other) *this = parser(other);
    return *this;
}

parser& parser::operator=(parser&& other) noexcept {
    // Without this test, a self-move would clear the very values it is about to take.
    if (this != &other) {
        // Start from a constructed object, then take what a move takes.
        error_text_.clear();
        scheme_.clear();
        user_info_.clear();
        host_.clear();
        port_.clear();
        path_.clear();
        query_.clear();
        fragment_.clear();
        text_.clear();
        ip_version_ = no_authority;
        // move_from skips the components of an unparsed source, so without the clearing above the
        // old ones would remain beside the new text.
        move_from(other);
    }
    return *this;
}

}  // namespace Processing::VYN::Plugins::Lib::URL
