#pragma once
// A thread for one run at a time that its owner joins when it stops, or that
// lets go of itself (detaches) when the run ends first. An owner that lives
// long after the run, or never stops, holds no finished thread; an owner that
// stops while the run goes on waits for it. After the run the thread touches
// nothing but this object's lock, taken to let go. Starts and joins are made
// by one owner thread at a time.
#include <functional>
#include <mutex>
#include <thread>

class self_detaching_thread {
public:
    self_detaching_thread() = default;
    ~self_detaching_thread() { join(); }
    self_detaching_thread(const self_detaching_thread&) = delete;
    self_detaching_thread& operator=(const self_detaching_thread&) = delete;

    // Runs fn on a new thread; a run still going is joined first. Throws
    // std::system_error when no thread can be made.
    void start(std::function<void()> fn);
    // Returns once no run is going: the run still going has ended, or the
    // last one had ended and let go already.
    void join();

private:
    void let_go();

    std::mutex lock_;
    std::thread thread_;
};
