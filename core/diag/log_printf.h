#pragma once
// The process-wide diagnostic channel: components without a logger of their
// own report through log_printf, which formats "[tag] text\n" and hands it to
// one optional callback. Without a callback nothing is formatted at all.
#include <functional>

using log_callback = std::function<void(const char* text)>;

// Formats and delivers one message. The callback runs under a shared lock and
// may be called from several threads at once.
void log_printf(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Installs the callback (an empty one removes it). Waits until no message is
// being delivered; must not be called from inside the callback.
void set_log_callback(log_callback callback);

bool log_callback_installed();
