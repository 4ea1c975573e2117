#pragma once
// Named loggers of senders and receivers. A log call formats its text into a
// pooled block and queues it; the process's one sink adds time, name and
// level on its "logger" thread and writes the file in large pieces.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace Processing::VYN::Config {

enum log_level : int {
    log_trace = 0,
    log_debug = 1,
    log_info = 2,
    log_warning = 3,
    log_error = 4,
    log_critical = 5,
    log_off = 6,
    log_print = 7,
};

// What a logger reads from the settings when it is made.
struct log_options {
    bool enable = false;
    std::string level = "info";
    std::string dir;  // empty: the temporary folder

    static log_options from_settings();
};

class logger {
public:
    class sink;

    // The living logger of that name, or a new one (made with the settings).
    static std::shared_ptr<logger> get(const std::string& name, bool* existed = nullptr);

    explicit logger(std::string name);
    logger(std::string name, const log_options& options);
    ~logger();
    logger(const logger&) = delete;
    logger& operator=(const logger&) = delete;

    bool enabled(int level) const noexcept;
    void log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void vlog(int level, const char* format, va_list args);
    // Also echoes the text to the console stream; the file gets it only when
    // to_file is set and there is a sink.
    void log_to(int level, bool to_file, const char* format, ...) __attribute__((format(printf, 4, 5)));

    void set_level(int level) noexcept { minimum_ = level; }
    int level() const noexcept { return minimum_; }
    // Only the standard output or the standard error are accepted.
    bool set_console(FILE* stream) noexcept;
    const std::string& name() const noexcept { return *name_; }
    bool has_sink() const noexcept { return sink_ != nullptr; }

    static const char* level_name(int level) noexcept;
    // Level of "trace" ... "off", or -1.
    static int level_from_name(std::string_view name) noexcept;
    // "vyn_log_<pid>.txt" in the folder (a '/' added when missing), or in the
    // temporary folder when the folder text is empty.
    static std::string log_file_path(const std::string& dir);

private:
    void queue_text(std::chrono::system_clock::time_point when, int level, const char* format,
                    va_list args);

    std::shared_ptr<const std::string> name_;
    int minimum_ = log_info;
    std::shared_ptr<sink> sink_;
    FILE* console_ = stdout;
};

}  // namespace Processing::VYN::Config
