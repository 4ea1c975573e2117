#include "core/settings/setting_warnings.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "core/logging/logger.h"
#include "core/settings/settings.h"

namespace Processing::VYN::Config {

namespace {

// A text given again and again (a hostile create call's thousands of keys)
// must not grow the process without end: past this many, one last note.
constexpr std::size_t most_warnings = 64;

// A warning quotes what it was given (a key, a value, a path), which may be
// of any length: past this, its start and its end are said with a mark
// between, cut between whole UTF-8 characters.
constexpr std::size_t longest_warning = 512, kept_end = 96;
constexpr std::string_view cut_mark = " [...] ";

bool inside_character(const std::string& text, std::size_t at) {
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

std::string cut_short(std::string text) {
    if (text.size() <= longest_warning) return text;
    std::size_t head = longest_warning - kept_end - cut_mark.size();
    while (head > 0 && inside_character(text, head)) --head;
    std::size_t tail = text.size() - kept_end;
    while (inside_character(text, tail)) ++tail;
    return text.substr(0, head).append(cut_mark).append(text, tail, std::string::npos);
}

struct warning_book {
    std::mutex mutex;
    std::set<std::string, std::less<>> said;
    std::vector<std::string> pending;
    bool full = false;
};

warning_book& book() {
    static warning_book b;
    return b;
}

}  // namespace

std::string config_file_source(const std::string& path) { return "the configuration file " + path; }

void warn_setting(std::string text) {
    text = cut_short(std::move(text));
    warning_book& b = book();
    std::lock_guard hold(b.mutex);
    if (b.full || b.said.count(text)) return;
    if (b.said.size() == most_warnings) {
        b.full = true;
        b.pending.push_back("further mistakes in the settings are ignored without a word");
        return;
    }
    b.said.insert(text);
    b.pending.push_back(std::move(text));
}

void warn_setting_value(const settings& store, std::string_view key, const std::string& what) {
    std::string text(1, '"');
    text.append(key).append("\" in ").append(store.source_of(key)).append(": ").append(what);
    warn_setting(std::move(text));
    say_setting_warnings();
}

void say_setting_warnings() {
    std::vector<std::string> now;
    {
        warning_book& b = book();
        std::lock_guard hold(b.mutex);
        now.swap(b.pending);
    }
    if (now.empty()) return;
    // Made directly, not through the logger registry: the first load of the
    // settings may run inside a registry lookup.
    logger log("vyn|settings");
    for (const std::string& text : now) {
        std::fprintf(stderr, "vyn: settings: %s\n", text.c_str());
        log.log(log_warning, "%s", text.c_str());
    }
}

}  // namespace Processing::VYN::Config
