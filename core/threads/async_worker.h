#pragma once
// One worker thread with a one-job mailbox: the owner posts a job, goes on
// with its own share, then waits for the worker to be idle again. The thread
// persists between jobs. All functions accept a null worker and do nothing.
//
// A worker can be told to spin for a while after each job before it sleeps: a
// job posted meanwhile is handed over with a store, without the system call that
// wakes a sleeping thread (tens of microseconds on a virtual machine, for the
// poster and again before the worker runs).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

struct async_worker {
    using job_function = void (*)(async_worker* worker, void* first, void* second);

    // A new idle worker, its thread started now or at the first post; null
    // only when memory runs out. The name (may be null) names the thread.
    static async_worker* create(bool start_now, const char* name);
    // Starts the thread when none runs; returns whether it runs.
    static bool start(async_worker* worker);
    // Waits until the worker is idle, then hands it the job. Starts the thread
    // first when needed; false (the job dropped) when it cannot be started.
    static bool post(async_worker* worker, job_function job, void* first, void* second);
    // How long the thread looks for its next job after each one before it sleeps;
    // 0 (the default) sleeps at once. Takes effect after the job running now. The
    // thread skips the spin while its posts come more than eight times that apart.
    static void set_spin(async_worker* worker, std::chrono::microseconds spin);
    // Returns when the last posted job has returned.
    static void wait(async_worker* worker);
    // Waits until idle and joins the thread; the worker can be started again.
    static void stop(async_worker* worker);
    // Stops the worker and frees it.
    static void destroy(async_worker* worker);
    // The thread's body.
    static void thread_main(async_worker* worker);

    std::unique_ptr<char[]> name;
    bool running = false;
    std::thread thread;
    std::mutex lock;
    std::condition_variable signal;
    job_function job = nullptr;
    void* first = nullptr;
    void* second = nullptr;
    bool idle = true;
    bool stop_requested = false;
    std::atomic<int64_t> spin_ns{0};
    std::chrono::steady_clock::time_point posted_at{};  // of the last job that had to wake the thread
    // The spinning thread's mailbox: it sets spinning under the lock, a poster that
    // finds it so hands the job over, stop calls it back to the lock.
    enum handover_state : int { handover_none, handover_spinning, handover_handed };
    std::atomic<int> handover{handover_none};
};

struct async_worker_deleter {
    void operator()(async_worker* worker) const { async_worker::destroy(worker); }
};
// Owns a worker and destroys it with itself.
using async_worker_ptr = std::unique_ptr<async_worker, async_worker_deleter>;
