#include "core/threads/self_detaching_thread.h"

void self_detaching_thread::start(std::function<void()> fn) {
    join();
    // Held until the thread object is in place: a run that ends at once
    // finds itself there when it lets go.
    std::lock_guard<std::mutex> g(lock_);
    thread_ = std::thread(
        [this](std::function<void()>&& run) {
            run();
            run = nullptr;  // its captures go before the owner may
            let_go();
        },
        std::move(fn));
}

void self_detaching_thread::join() {
    std::thread running;
    {
        std::lock_guard<std::mutex> g(lock_);
        running.swap(thread_);
    }
    // Joined without the lock, which the run takes at its end.
    if (running.joinable()) running.join();
}

void self_detaching_thread::let_go() {
    std::lock_guard<std::mutex> g(lock_);
    // Not here when the owner took it to join: the owner waits for this end.
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
}
