#pragma once
// A pool of threads taking tasks from one queue in order. It grows by one
// worker at a time, up to its maximum; tasks still queued at stop never run.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Utilities::Thread {

class thread_pool {
public:
    thread_pool(size_t initial_workers, size_t maximum_workers);
    ~thread_pool();
    thread_pool(const thread_pool&) = delete;
    thread_pool& operator=(const thread_pool&) = delete;

    // Queues callable(arguments...); dropped once the pool is stopping.
    template <class Callable, class... Arguments>
    void execute(Callable&& callable, Arguments&&... arguments) {
        push(std::bind(std::forward<Callable>(callable), std::forward<Arguments>(arguments)...));
    }

    // Final: wakes and joins the workers without running the queued tasks.
    void stop();

    size_t worker_count() const;

private:
    void push(std::function<void()> task);
    void start_worker();  // under lock_
    void worker();

    std::vector<std::thread> workers_;
    std::deque<std::function<void()>> tasks_;
    mutable std::mutex lock_;
    std::condition_variable signal_;
    bool stop_ = false;
    bool running_ = false;
    // 0 while no task runs, minus the number of running tasks otherwise.
    std::atomic<int64_t> running_tasks_{0};
    size_t maximum_workers_;
};

}  // namespace Utilities::Thread
