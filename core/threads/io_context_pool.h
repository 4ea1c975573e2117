#pragma once
// Threads running one asio io_context, each named "vyn:io" and set to the
// pool's priority. Stop is final; handlers still queued are abandoned.
// A standard header before asio's: asio decides how it allocates from the
// library's configuration macros, and every file must decide the same way.
#include <cstddef>
// (keep above)
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class io_context_pool {
public:
    // threads workers at priority -100..100, started at once.
    io_context_pool(size_t threads, int priority);
    ~io_context_pool();
    io_context_pool(const io_context_pool&) = delete;
    io_context_pool& operator=(const io_context_pool&) = delete;

    asio::io_context& context() { return io_; }
    // Stops the io_context, drops the work guard and joins the workers.
    void stop();

private:
    void worker();

    using work_guard = asio::executor_work_guard<asio::io_context::executor_type>;
    asio::io_context io_;
    std::shared_ptr<work_guard> work_;
    std::vector<std::thread> threads_;
    std::mutex stop_lock_;
    int priority_;
};
