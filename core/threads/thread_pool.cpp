/*
 * Runs queued tasks on worker threads that share one lock and one condition variable. push appends
 * under the lock and wakes one worker, which takes the front task. stop clears running_, wakes the
 * workers and joins them; the destructor then drops what is still queued.
 */
#include "core/threads/thread_pool.h"

namespace Utilities::Thread {

thread_pool::thread_pool(size_t initial_workers, size_t maximum_workers) : maximum_workers_(maximum_workers) {
    std::lock_guard hold(lock_);
    // Running before the first worker starts, so none sees the pool stopped.
    running_ = true;
    for (size_t i = 0; i < initial_workers; ++i) start_worker();
}

thread_pool::~thread_pool() {
    stop();
    std::lock_guard hold(lock_);
    tasks_.clear();
}

void thread_pool::start_worker() { workers_.emplace_back([this] { worker(); }); }

void thread_pool::push(std::function<void()> task) {
    {
        std::lock_guard hold(lock_);
        if (stop_) return;
        tasks_.push_back(std::move(task));
        if (running_tasks_.load() == 0 && workers_.size() < maximum_workers_) start_worker();
    }
    signal_.notify_one();
}

void thread_pool::stop() {
    std::vector<std::thread> joining;
    {
        std::lock_guard hold(lock_);
        if (!running_) return;
        stop_ = true;
        running_ = false;
        // Joined from a local vector once the lock is released, because a waking worker needs
        // lock_ to see running_ and return.
        joining.swap(workers_);
    }
    signal_.notify_all();
    for (auto& t : joining)
        if (t.joinable()) t.join();
}

size_t thread_pool::worker_count() const {
    std::lock_guard hold(lock_);
    return workers_.size();
}

void thread_pool::worker() {
    std::unique_lock hold(lock_);
    for (;;) {
        signal_.wait(hold, [this] { return !tasks_.empty() || !running_; });
        if (!running_) return;
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        --running_tasks_;
        // Released for the run, so other workers can take tasks meanwhile and the task itself may
        // push more.
        hold.unlock();
        task();
        ++running_tasks_;
        hold.lock();
    }
}

}  // namespace Utilities::Thread
