#include "core/threads/io_context_pool.h"

#include <system_error>

#include "core/threads/thread_naming.h"

io_context_pool::io_context_pool(size_t threads, int priority)
    : work_(std::make_shared<work_guard>(io_.get_executor())), priority_(priority) {
    threads_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { worker(); });
}

io_context_pool::~io_context_pool() {
    stop();
    work_.reset();
    threads_.clear();
    // The io_context's destructor shuts its services down and destroys the
    // handlers still posted without running them.
}

void io_context_pool::worker() {
    set_thread_priority(priority_);
    set_thread_name("vyn:io");
    asio::error_code error;
    io_.run(error);
    if (error) throw std::system_error(error);
}

void io_context_pool::stop() {
    std::vector<std::thread> joining;
    {
        std::lock_guard hold(stop_lock_);
        if (!io_.stopped()) io_.stop();
        work_.reset();
        joining.swap(threads_);
    }
    for (auto& t : joining) {
        // A handler that stops its own pool cannot join itself.
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else if (t.joinable())
            t.join();
    }
}
