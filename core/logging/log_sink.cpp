/*
 * Moves log entries from the calling threads into a file through one writer thread. push() queues
 * an entry under queue_mutex_ and wakes run(), which formats it outside that lock, gathers lines
 * in buffer_ and returns the text block to text_pool_. The buffer goes to the file when it fills,
 * when flush_interval_ has passed, or when the sink is destroyed. While the writer runs only it
 * touches the buffer; the destructor takes over after joining it.
 */
#include "core/logging/log_sink.h"

#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "core/system/temp_dir.h"
#include "core/threads/thread_naming.h"

namespace Processing::VYN::Config {

logger::sink::sink(const std::string& path)
    : queue_(queue_allocator_), buffer_(new char[buffer_bytes]) {
    int fd = open_private_file(path, O_WRONLY | O_CREAT | O_APPEND);
    if (fd >= 0) {
        file_ = fdopen(fd, "a");
        if (file_ == nullptr) {
            // Saved before close(), which may overwrite errno. After a failed fdopen() the
            // descriptor is still ours to close.
            open_error_ = errno;
            ::close(fd);
        }
    } else {
        open_error_ = errno;
    }
    // Started last, once the members run() uses are set up. Without a file there is no thread.
    if (file_ != nullptr) writer_ = std::thread([this] { run(); });
}

logger::sink::~sink() {
    {
        std::lock_guard<std::mutex> hold(queue_mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();
    if (file_ != nullptr) {
        // The writer is joined, so the tail it left in buffer_ can be written from here.
        write_out();
        std::fclose(file_);
    }
    for (entry& e : queue_) text_pool_.release(e.text);  // only when no writer ran
    queue_.clear();
}

void logger::sink::push(entry e) {
    {
        std::unique_lock<std::mutex> hold(queue_mutex_);
        if (stop_) {
            hold.unlock();
            text_pool_.release(e.text);
            return;
        }
        queue_.push_back(std::move(e));
    }
    wake_.notify_all();
}

std::size_t logger::sink::format_line(const entry& e, char* out) {
    using namespace std::chrono;
    std::time_t secs = system_clock::to_time_t(e.time);
    long long ms = duration_cast<milliseconds>(e.time.time_since_epoch()).count() % 1000;
    // The remainder keeps its sign, so -1 becomes 999 and the field stays within 0 to 999.
    if (ms < 0) ms += 1000;
    std::tm local{};
    localtime_r(&secs, &local);
    char when[1024];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    int n = std::snprintf(out, line_bytes, "[%s.%03lld] [%s] [%s] %s", when, ms, e.name->c_str(),
                          logger::level_name(e.level), e.text);
    if (n < 0) n = 0;
    if (std::size_t(n) >= line_bytes) {
        // Cut, but keep the line ending so the next line stays separate.
        n = line_bytes - 1;
        out[n - 1] = '\n';
        out[n] = 0;
    }
    return std::size_t(n);
}

void logger::sink::write_out() {
    if (buffered_ != 0) std::fwrite(buffer_.get(), 1, buffered_, file_);
    std::fflush(file_);
    buffered_ = 0;
}

void logger::sink::append(const char* bytes, std::size_t n, bool running) {
    while (n != 0) {
        std::size_t room = buffer_bytes - buffered_;
        // A line may straddle the buffer's end: with 6 bytes of room, a 100-byte line puts 6 in,
        // the full buffer is written, and the other 94 start the next one.
        std::size_t piece = n < room ? n : room;
        std::memcpy(buffer_.get() + buffered_, bytes, piece);
        buffered_ += piece;
        bytes += piece;
        n -= piece;
        auto now = std::chrono::steady_clock::now();
        if (buffered_ == buffer_bytes) {
            last_flush_ = now;
            write_out();
        } else if (running && last_flush_ &&
                   now - *last_flush_ >= std::chrono::seconds(flush_interval_)) {
            // Keeps a steady trickle from delaying output: lines at 0, 3 and 6 seconds never leave
            // the writer idle for 5, yet the third one triggers a write.
            last_flush_ = now;
            write_out();
        }
    }
}

void logger::sink::run() {
    set_thread_name("logger");
    std::unique_lock<std::mutex> hold(queue_mutex_);
    for (;;) {
        // With nothing buffered there is nothing to flush, so the wait needs no timeout.
        if (buffered_ == 0) {
            wake_.wait(hold, [this] { return stop_ || !queue_.empty(); });
        } else {
            bool woke = wake_.wait_for(hold, std::chrono::seconds(flush_interval_),
                                       [this] { return stop_ || !queue_.empty(); });
            if (!woke) {
                // Idle: write what gathered and give the text memory back.
                last_flush_ = std::chrono::steady_clock::now();
                write_out();
                text_pool_.drain();
            }
        }
        if (stop_) break;
        if (queue_.empty()) continue;
        if (!last_flush_) last_flush_ = std::chrono::steady_clock::now();
        entry e = std::move(queue_.front());
        queue_.pop_front();
        hold.unlock();
        std::size_t n = format_line(e, line_);
        append(line_, n, true);
        text_pool_.release(e.text);
        // Dropped before relocking, so that freeing a name whose logger is gone does not hold up
        // push().
        e.name.reset();
        hold.lock();
    }
    // Stopping: everything still queued goes into the buffer, in order.
    while (!queue_.empty()) {
        entry& e = queue_.front();
        std::size_t n = format_line(e, line_);
        append(line_, n, false);
        text_pool_.release(e.text);
        queue_.pop_front();
    }
}

}  // namespace Processing::VYN::Config
