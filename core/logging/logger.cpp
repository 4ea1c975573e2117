/*
 * Gives out named loggers that share one file sink per process. get() finds or makes a logger; its
 * constructor reads the settings and joins the living sink or opens a new one. Both the registry
 * and current_sink() hold weak pointers, so loggers live as long as their users and the sink as
 * long as its last logger. A log call passes the level check, is formatted into a pooled block by
 * queue_text() and is then handed to the sink.
 */
#include "core/logging/logger.h"

#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

#include "core/logging/log_sink.h"
#include "core/settings/settings.h"
#include "core/system/temp_dir.h"

namespace Processing::VYN::Config {

namespace {

const char* const level_names[8] = {"trace", "debug", "info", "warning",
                                    "error", "critical", "off", "print"};

// These are function-local statics, built on first use, so a logger made during another file's
// static initialisation finds them ready.
std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::weak_ptr<logger>, std::less<>>& registry() {
    static std::map<std::string, std::weak_ptr<logger>, std::less<>> r;
    return r;
}
std::mutex& current_sink_mutex() {
    static std::mutex m;
    return m;
}
std::weak_ptr<logger::sink>& current_sink() {
    static std::weak_ptr<logger::sink> s;
    return s;
}

// Logging was asked for and cannot happen (the folder is missing, or not
// writable): said once per process, as every later logger would fail alike.
void say_log_file_failed(const std::string& path, int error) {
    static std::once_flag said;
    std::call_once(said, [&] {
        std::fprintf(stderr, "vyn: the log file %s cannot be opened (%s); nothing is logged\n", path.c_str(),
                     std::strerror(error));
    });
}

}  // namespace

log_options log_options::from_settings() {
    const settings& s = settings::global();
    log_options o;
    o.enable = s.get_bool("vyn.log.enable");
    o.level = s.get_string("vyn.log.level");
    o.dir = s.get_string("vyn.log.dir");
    return o;
}

const char* logger::level_name(int level) noexcept {
    return level >= 0 && level < 8 ? level_names[level] : "";
}

int logger::level_from_name(std::string_view name) noexcept {
    // Stops at "off": "print" is a level for messages, not a minimum that can be chosen by name.
    // The match is exact, case included.
    for (int i = 0; i <= log_off; ++i)
        if (name == level_names[i]) return i;
    return -1;
}

std::string logger::log_file_path(const std::string& dir) {
    std::string folder = dir.empty() ? temp_dir() : dir;
    if (folder.back() != '/') folder += '/';
    // The process id gives processes that log to the same folder a file each.
    return folder + "vyn_log_" + std::to_string(::getpid()) + ".txt";
}

std::shared_ptr<logger> logger::get(const std::string& name, bool* existed) {
    // Held until the new logger is registered, so two threads asking for one name cannot each make
    // their own. The constructor takes current_sink_mutex() meanwhile, so code holding that mutex
    // must not call get().
    std::lock_guard<std::mutex> hold(registry_mutex());
    auto& r = registry();
    auto it = r.find(name);
    if (it != r.end()) {
        if (auto alive = it->second.lock()) {
            if (existed) *existed = true;
            return alive;
        }
    }
    if (existed) *existed = false;
    auto made = std::make_shared<logger>(name);
    // Also replaces the expired pointer of an earlier logger with this name.
    r[name] = made;
    return made;
}

logger::logger(std::string name) : logger(std::move(name), log_options::from_settings()) {}

logger::logger(std::string name, const log_options& options)
    : name_(std::make_shared<const std::string>(std::move(name))) {
    if (!options.enable) return;
    int level = level_from_name(options.level);
    // An unknown level name gives -1 and leaves the default, info.
    if (level >= 0) minimum_ = level;
    std::lock_guard<std::mutex> hold(current_sink_mutex());
    // A living sink is shared as it is; options.dir counts only for the logger that opens the
    // file.
    if (auto alive = current_sink().lock()) {
        sink_ = std::move(alive);
        return;
    }
    const std::string path = log_file_path(options.dir);
    auto made = std::make_shared<sink>(path);
    if (made->is_open()) {
        current_sink() = made;
        sink_ = std::move(made);
    } else {
        say_log_file_failed(path, made->open_error());
    }
}

logger::~logger() = default;

bool logger::enabled(int level) const noexcept { return sink_ != nullptr && minimum_ <= level; }

bool logger::set_console(FILE* stream) noexcept {
    if (stream != stdout && stream != stderr) return false;
    console_ = stream;
    return true;
}

void logger::queue_text(std::chrono::system_clock::time_point when, int level, const char* format,
                        va_list args) {
    auto& pool = sink_->text_pool();
    char* text = static_cast<char*>(pool.acquire(sink::text_need, 8));
    int n = std::vsnprintf(text, sink::text_bytes, format, args);
    // Empty text or a format error queues nothing. This also keeps len at 1 or more for the
    // text[len - 1] below.
    if (n <= 0) {
        pool.release(text);
        return;
    }
    // vsnprintf returns the untruncated length. For 2000 characters it stored 1023, so len is
    // 1023, the newline goes to index 1023 and the zero to 1024, which is why text_need asks for
    // more than text_bytes.
    std::size_t len = std::size_t(n) < sink::text_bytes ? std::size_t(n) : sink::text_bytes - 1;
    if (text[len - 1] != '\n') {
        text[len] = '\n';
        text[len + 1] = 0;
    }
    sink_->push({when, level, name_, text});
}

void logger::vlog(int level, const char* format, va_list args) {
    auto when = std::chrono::system_clock::now();
    // A log_print message (7) passes even when the minimum is log_off (6).
    if (sink_ == nullptr || level < minimum_) return;
    queue_text(when, level, format, args);
}

void logger::log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(level, format, args);
    va_end(args);
}

void logger::log_to(int level, bool to_file, const char* format, ...) {
    auto when = std::chrono::system_clock::now();
    // Unlike vlog(), no sink is needed here: the console echo works with file logging disabled.
    if (level < minimum_) return;
    va_list args;
    va_start(args, format);
    va_list again;
    // vfprintf uses up args, so the second formatting in queue_text() needs its own copy.
    va_copy(again, args);
    std::vfprintf(console_, format, args);
    if (to_file && sink_ != nullptr) queue_text(when, level, format, again);
    va_end(again);
    va_end(args);
}

}  // namespace Processing::VYN::Config
