#include "core/diag/log_printf.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace {

struct channel {
    std::shared_mutex lock;
    log_callback callback;
};

channel& the_channel() {
    static channel& c = *new channel;  // never destroyed: threads left running at exit still use it
    return c;
}

}  // namespace

void log_printf(const char* tag, const char* format, ...) {
    channel& c = the_channel();
    std::shared_lock hold(c.lock);
    if (!c.callback) return;
    if (!tag) tag = "";
    if (!format) format = "";

    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int message_length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    const size_t tag_length = std::strlen(tag);
    const size_t body = message_length > 0 ? static_cast<size_t>(message_length) : 0;
    const size_t size = tag_length + body + 5;
    std::unique_ptr<char[]> text(new char[size]());

    size_t at = 0;
    text[at++] = '[';
    std::memcpy(text.get() + at, tag, tag_length);
    at += tag_length;
    text[at++] = ']';
    text[at++] = ' ';
    if (body > 0) std::vsnprintf(text.get() + at, body + 1, format, args);
    va_end(args);
    at += body;
    // One line feed ends every message, whatever line ends the text had.
    while (at > tag_length + 3 && (text[at - 1] == '\r' || text[at - 1] == '\n')) --at;
    text[at++] = '\n';
    text[at] = 0;
    c.callback(text.get());
}

void set_log_callback(log_callback callback) {
    channel& c = the_channel();
    log_callback previous;
    {
        std::unique_lock hold(c.lock);
        std::swap(c.callback, callback);
        previous = std::move(callback);
        // The previous callback is destroyed under the lock, so no thread still runs it.
        previous = nullptr;
    }
}

bool log_callback_installed() {
    channel& c = the_channel();
    std::shared_lock hold(c.lock);
    return static_cast<bool>(c.callback);
}
