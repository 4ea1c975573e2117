#include "core/threads/worker_team.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/threads/async_worker.h"

namespace {

// The longest the caller spins for the last participants before it sleeps.
constexpr auto spin_limit = std::chrono::milliseconds(2);

// How long a worker looks for the next picture's post before it sleeps. Back to
// back, the next post comes 0-160 us after a worker's share ends (4K, four
// workers); a post that finds the worker spinning skips the wake-up call. With a
// picture every 16 ms the workers stop spinning after the first (it would cost
// 4 x 200 us of CPU a picture).
constexpr auto worker_spin = std::chrono::microseconds(200);

// Posts participant p to its worker; false when no worker takes it.
bool post(worker_team* t, int p) {
    async_worker* w = t->workers[p - 1];
    return w && async_worker::post(w, worker_team::run_posted, t, reinterpret_cast<void*>(static_cast<intptr_t>(p)));
}

// Runs participant p after handing on the one it wakes; a participant that no
// worker takes runs here after p's own share.
void run_participant(worker_team* t, int p) {
    const worker_team::job_function job = t->job;
    void* const context = t->context;
    const int next = p + 2;
    const bool run_next_here = t->fan_out && next >= t->posted_by_caller && next < t->participants && !post(t, next);
    job(context, p);
    if (run_next_here) {
        job(context, next);
        std::atomic_ref<int>(t->finished).fetch_add(1, std::memory_order_release);
    }
    std::atomic_ref<int>(t->finished).fetch_add(1, std::memory_order_release);  // the last access to the team
}

}  // namespace

void worker_team::set_workers(worker_team* t, async_worker* const* workers, int count) {
    t->worker_count = std::clamp(count, 0, max_workers);
    for (int i = 0; i < max_workers; ++i) t->workers[i] = i < t->worker_count ? workers[i] : nullptr;
    for (int i = 0; i < t->worker_count; ++i) async_worker::set_spin(t->workers[i], worker_spin);
}

void worker_team::start(worker_team* t, job_function job, void* context, int participants, bool fan_out) {
    t->job = job;
    t->context = context;
    t->participants = std::clamp(participants, 1, t->worker_count + 1);
    t->fan_out = fan_out;
    t->posted_by_caller = fan_out ? std::min(t->participants, 3) : t->participants;
    t->finished = 0;
    // The posts publish the fields above to the workers.
    for (int p = 1; p < max_workers + 1; ++p)
        t->left_to_caller[p] = p < t->posted_by_caller && p < t->participants && !post(t, p);
}

void worker_team::run_posted(async_worker*, void* team, void* participant) {
    run_participant(static_cast<worker_team*>(team), static_cast<int>(reinterpret_cast<intptr_t>(participant)));
}

void worker_team::finish(worker_team* t) {
    for (int p = 1; p < t->participants; ++p)
        if (t->left_to_caller[p]) run_participant(t, p);
    const int expected = t->participants - 1;
    std::atomic_ref<int> finished(t->finished);
    if (finished.load(std::memory_order_acquire) >= expected) return;
    const auto give_up = std::chrono::steady_clock::now() + spin_limit;
    do {
        std::this_thread::yield();
        if (finished.load(std::memory_order_acquire) >= expected) return;
    } while (std::chrono::steady_clock::now() < give_up);
    // In order: a worker has posted the participant it wakes before its own job returns.
    for (int w = 0; w < t->worker_count; ++w) async_worker::wait(t->workers[w]);
}
