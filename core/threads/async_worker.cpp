#include "core/threads/async_worker.h"

#include <cstring>
#include <new>
#include <system_error>

#include "core/threads/thread_naming.h"

async_worker* async_worker::create(bool start_now, const char* name) {
    auto* worker = new (std::nothrow) async_worker();
    if (!worker) return nullptr;
    if (name) {
        const size_t length = std::strlen(name);
        worker->name.reset(new (std::nothrow) char[length + 1]);
        if (!worker->name) {
            delete worker;
            return nullptr;
        }
        std::memcpy(worker->name.get(), name, length + 1);
    }
    if (start_now) start(worker);
    return worker;
}

bool async_worker::start(async_worker* worker) {
    if (!worker) return false;
    std::lock_guard hold(worker->lock);
    if (!worker->running) {
        worker->job = nullptr;
        worker->idle = true;
        worker->stop_requested = false;
        try {
            worker->thread = std::thread(thread_main, worker);
            worker->running = true;
        } catch (const std::system_error&) {
            worker->running = false;
        }
    }
    return worker->running;
}

bool async_worker::post(async_worker* worker, job_function job, void* first, void* second) {
    if (!worker || !job) return false;
    bool running;
    {
        std::lock_guard hold(worker->lock);
        running = worker->running;
    }
    if (!running && !start(worker)) return false;
    std::unique_lock hold(worker->lock);
    worker->signal.wait(hold, [worker] { return worker->idle; });
    worker->job = job;
    worker->first = first;
    worker->second = second;
    worker->idle = false;
    // Everyone waits on one condition: wake them all so the worker thread
    // cannot miss the wake-up when several threads post at once.
    worker->signal.notify_all();
    return true;
}

void async_worker::wait(async_worker* worker) {
    if (!worker) return;
    std::unique_lock hold(worker->lock);
    worker->signal.wait(hold, [worker] { return worker->idle; });
}

void async_worker::stop(async_worker* worker) {
    if (!worker) return;
    std::unique_lock hold(worker->lock);
    worker->signal.wait(hold, [worker] { return worker->idle; });
    if (!worker->running) return;
    worker->stop_requested = true;
    worker->signal.notify_all();
    hold.unlock();
    if (worker->thread.joinable()) worker->thread.join();
    hold.lock();
    worker->running = false;
    worker->stop_requested = false;
}

void async_worker::destroy(async_worker* worker) {
    if (!worker) return;
    stop(worker);
    delete worker;
}

void async_worker::thread_main(async_worker* worker) {
    if (worker->name) set_thread_name(worker->name.get());
    std::unique_lock hold(worker->lock);
    if (worker->stop_requested) return;
    for (;;) {
        while (!worker->job) {
            worker->signal.wait(hold);
            if (!worker->job && worker->stop_requested) return;
        }
        job_function job = worker->job;
        void* first = worker->first;
        void* second = worker->second;
        hold.unlock();
        job(worker, first, second);
        hold.lock();
        worker->job = nullptr;
        worker->idle = true;
        worker->signal.notify_all();
        if (worker->stop_requested) return;
    }
}
