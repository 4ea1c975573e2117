#include "core/threads/async_worker.h"

#include <cstring>
#include <new>
#include <system_error>

#include "core/threads/spin_pause.h"
#include "core/threads/thread_naming.h"

namespace {

// Polls the mailbox for up to spin_ns; true when a job was handed over, false when
// the time ran out or stop called the thread back (the mailbox is then empty).
bool await_handover(async_worker* worker, int64_t spin_ns) {
    using clock = std::chrono::steady_clock;
    const auto give_up = clock::now() + std::chrono::nanoseconds(spin_ns);
    int state = async_worker::handover_spinning;
    do {
        // Reading the clock costs more than a look at the mailbox.
        for (int i = 0; i < 32 && state == async_worker::handover_spinning; ++i) {
            spin_pause();
            state = worker->handover.load(std::memory_order_acquire);
        }
    } while (state == async_worker::handover_spinning && clock::now() < give_up);
    if (state == async_worker::handover_spinning &&
        worker->handover.compare_exchange_strong(state, async_worker::handover_none, std::memory_order_acq_rel))
        return false;
    if (state != async_worker::handover_handed) return false;
    worker->handover.store(async_worker::handover_none, std::memory_order_relaxed);
    return true;
}

}  // namespace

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
        worker->handover.store(handover_none, std::memory_order_relaxed);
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
    // A spinning thread takes the job from the mailbox; the fields above are
    // published by this exchange.
    int spinning = handover_spinning;
    if (worker->handover.compare_exchange_strong(spinning, handover_handed, std::memory_order_acq_rel)) return true;
    // The thread measures the gap between its posts from here, not from its late
    // wake-up.
    worker->posted_at = std::chrono::steady_clock::now();
    // Everyone waits on one condition: wake them all so the worker thread
    // cannot miss the wake-up when several threads post at once.
    worker->signal.notify_all();
    return true;
}

void async_worker::set_spin(async_worker* worker, std::chrono::microseconds spin) {
    if (!worker) return;
    worker->spin_ns.store(std::chrono::nanoseconds(spin).count(), std::memory_order_relaxed);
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
    worker->handover.store(handover_none, std::memory_order_release);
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
    using clock = std::chrono::steady_clock;
    // When the last job returned (while spinning is on) and how long the next one took to come:
    // posts that come more than eight spins apart (a picture every 16 ms) would only burn the
    // spin, so the thread then sleeps at once until they come close again. The margin is wide:
    // a worker woken late ends late, and the others then see long gaps too.
    clock::time_point ended{};
    int64_t gap_ns = 0;
    std::unique_lock hold(worker->lock);
    for (;;) {
        while (!worker->job) {
            if (worker->stop_requested) return;
            worker->signal.wait(hold);
        }
        if (ended != clock::time_point{}) gap_ns = std::chrono::nanoseconds(worker->posted_at - ended).count();
        job_function job = worker->job;
        void* first = worker->first;
        void* second = worker->second;
        hold.unlock();
        for (;;) {
            job(worker, first, second);
            hold.lock();
            worker->job = nullptr;
            worker->idle = true;
            worker->signal.notify_all();
            const int64_t spin_ns = worker->spin_ns.load(std::memory_order_relaxed);
            ended = spin_ns > 0 ? clock::now() : clock::time_point{};
            if (worker->stop_requested || spin_ns <= 0 || gap_ns > 8 * spin_ns) break;
            worker->handover.store(handover_spinning, std::memory_order_relaxed);
            hold.unlock();
            const bool handed = await_handover(worker, spin_ns);
            if (!handed) {
                hold.lock();
                break;
            }
            gap_ns = std::chrono::nanoseconds(clock::now() - ended).count();
            // The poster wrote these before the exchange and touches them no more
            // until the job has returned and idle is set again.
            job = worker->job;
            first = worker->first;
            second = worker->second;
        }
    }
}
