#pragma once
// The library's URL value: a text that is split into checked, normalised
// components on first need, and components that can be set one by one and
// written back as a percent-encoded text. One object is used by one thread
// at a time (reading an unparsed object parses it).
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Processing::VYN::Plugins::Lib::URL {

class parser {
public:
    class parse_error : public std::invalid_argument {
    public:
        using std::invalid_argument::invalid_argument;
    };
    class build_error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    using query_entry = std::pair<std::string, std::string>;
    using query_list = std::vector<query_entry>;

    // Host kinds held in ip_version (any other value: an IPvFuture version).
    static constexpr uint8_t no_authority = 255;
    static constexpr uint8_t registered_name = 0;

    // Class flags of the byte table, combined into masks.
    enum : uint8_t {
        cls_unreserved = 1,  // letters, digits, -._~ and the sub-delimiters
        cls_at = 2,
        cls_colon = 4,
        cls_slash = 8,
        cls_question = 16,
        cls_percent = 32,
    };

    parser() = default;
    explicit parser(std::string text) : text_(std::move(text)) {}
    parser(const parser& other);
    parser(parser&& other) noexcept;
    parser& operator=(const parser& other);
    parser& operator=(parser&& other) noexcept;

    // Parses once; false keeps the message in error(). Only parse_error is caught.
    bool parse();
    const std::string& error() const { return error_text_; }

    const std::string& scheme() const { return scheme_; }
    const std::string& user_info() const { return user_info_; }
    const std::string& host() const { return host_; }
    uint8_t ip_version() const { return ip_version_; }
    const std::string& port() const { return port_; }
    const std::string& path() const { return path_; }
    const query_list& query();
    const std::string& fragment();

    // Empties everything into a parsed, empty URL with a current text.
    void clear();

    // Setters: validate (throwing parse_error with the component's message
    // and changing nothing), parse, then replace when the value differs.
    void set_scheme(const std::string& scheme);
    void set_user_info(const std::string& user_info);
    void set_host(const std::string& host, uint8_t ip_version = registered_name);
    void set_host_ipv4(const uint8_t address_network_order[4]);
    void set_port(const std::string& port);
    void set_path(const std::string& path);
    void set_fragment(const std::string& fragment);
    // The names the discovery code uses for the same setters.
    void validate_scheme(const std::string& scheme) { set_scheme(scheme); }
    void validate_path(const std::string& path) { set_path(path); }

    // The query list for changing (the text is no longer current).
    query_list& mutable_query();
    // One entry; throws std::out_of_range for an index past the end.
    const query_entry& query_at(size_t index);
    query_entry& mutable_query_at(size_t index);
    void clear_query();
    void set_query(const query_list& entries);
    void add_query(const query_entry& entry);
    void add_query(const std::string& key, const std::string& value);
    void add_query(const std::string& key);

    // Rebuilds the text from the components; a set of components that cannot
    // be written (user info without host, ...) gives the empty text.
    const std::string& build();
    // The text, rebuilt whenever it is not current.
    const std::string& text();

    // Character classes and text functions shared by parsing and building.
    static bool has_class(unsigned char c, uint8_t mask);
    static bool all_of_class(std::string_view range, uint8_t mask);
    static bool is_alpha(unsigned char c);
    static bool is_digit(unsigned char c);
    static bool is_alnum(unsigned char c);
    static bool is_hex_digit(unsigned char c);
    static int hex_value(unsigned char c);
    static bool is_scheme(std::string_view text);
    static bool looks_like_ipv4(std::string_view text);
    static bool looks_like_ipv6(std::string_view text);
    static bool is_unreserved_text(std::string_view text);
    static std::string_view::const_iterator find_char(std::string_view range, char c);
    static std::string_view::const_iterator find_first_of(std::string_view range, std::string_view set);
    static void to_lower_in_place(std::string& text);
    static std::string lower_copy(std::string_view range);
    static std::string copy_lower(const std::string& text, bool keep_case);
    static std::string normalize_ipv6(std::string_view text);
    static std::string normalize_path(std::string_view path);
    static std::string percent_decode(std::string_view range);
    static std::string form_decode(std::string_view range);
    static std::string percent_encode(std::string_view text, uint8_t mask);
    static std::string encode_query_key(std::string_view text);
    static std::string encode_query_value(std::string_view text);
    static bool is_ipv4_address(std::string_view text);
    static bool is_ipv6_address(std::string_view text);
    static bool is_port(std::string_view text);

    // One line: parser:{parser(text) scheme(..) ...}.
    friend std::ostream& operator<<(std::ostream& out, parser& url);

private:
    struct components;
    void full_parse();
    void copy_from(const parser& other);
    void move_from(parser& other) noexcept;
    void changed() { text_current_ = false; }
    bool is_default_port(const std::string& scheme, const std::string& port) const;
    std::string built_text();

    std::string error_text_;
    std::string scheme_;
    std::string user_info_;
    std::string host_;
    std::string port_;
    std::string path_;
    query_list query_;
    std::string fragment_;
    std::string text_;
    bool parsed_ = false;
    bool text_current_ = false;
    uint8_t ip_version_ = no_authority;
};

}  // namespace Processing::VYN::Plugins::Lib::URL
