#pragma once
// The log file of the process and its writer thread "logger".
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/logging/logger.h"
#include "core/memory/allocator.h"
#include "core/memory/block_pool.h"

namespace Processing::VYN::Config {

class logger::sink {
public:
    static constexpr std::size_t buffer_bytes = 1048576;
    static constexpr std::size_t text_bytes = 1024;
    static constexpr std::size_t text_need = 8 + text_bytes + 19;
    static constexpr std::size_t line_bytes = 2048;

    struct entry {
        std::chrono::system_clock::time_point time;
        int level;
        // Shared with the logger, so that queuing copies no text.
        std::shared_ptr<const std::string> name;
        char* text;  // payload of a text-pool block, ends with '\n'
    };

    // Opens the file for appending and starts the writer when it opened.
    explicit sink(const std::string& path);
    ~sink();
    sink(const sink&) = delete;
    sink& operator=(const sink&) = delete;

    bool is_open() const noexcept { return file_ != nullptr; }
    // The errno of a failed open.
    int open_error() const noexcept { return open_error_; }
    Plugins::Lib::memory::block_pool& text_pool() noexcept { return text_pool_; }
    // Queues an entry; while stopping its text block goes straight back.
    void push(entry e);
    // Formats one line of an entry into `out` (line_bytes); returns its length.
    static std::size_t format_line(const entry& e, char* out);

private:
    void run();
    void append(const char* bytes, std::size_t n, bool running);
    void write_out();

    using entry_allocator = Plugins::Lib::memory::allocator<entry>;

    std::mutex queue_mutex_;
    std::condition_variable wake_;
    entry_allocator queue_allocator_;  // owns the pool of the queue's nodes
    std::deque<entry, entry_allocator> queue_;
    bool stop_ = false;
    std::thread writer_;
    FILE* file_ = nullptr;
    int open_error_ = 0;
    std::unique_ptr<char[]> buffer_;
    std::uint64_t buffered_ = 0;
    std::uint64_t flush_interval_ = 5;
    std::optional<std::chrono::steady_clock::time_point> last_flush_;
    char line_[line_bytes];
    Plugins::Lib::memory::block_pool text_pool_;
};

}  // namespace Processing::VYN::Config
