/*
 * Each turn of the loop computes a wait from the nearest deadline, serves readable descriptors,
 * runs the posted batch and then fires due timers. Posted work crosses threads under post_mutex_
 * and an eventfd ends the wait; the watch and timer lists have no lock because only the loop's
 * thread may touch them. Destruction lets posted work finish before the thread is joined.
 */
#include "platform/quic/event_loop.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace qor_quic::details {

namespace {
thread_local bool event_thread = false;
}

uint64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

bool event_loop::on_any_event_thread() { return event_thread; }

event_loop::event_loop() {
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_fd_;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
    posted_.reserve(64);
    running_.reserve(64);
    // Started last, since run() uses the descriptors set up above at once.
    thread_ = std::thread([this] { run(); });
}

event_loop::~event_loop() {
    {
        std::lock_guard lock(post_mutex_);
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    close(wake_fd_);
    close(epoll_fd_);
}

// The eventfd adds writes up, so several wakes before a read show as one event. A write that fails
// because the counter is full loses nothing: the descriptor is already readable.
void event_loop::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
}

void event_loop::post(std::function<void()> fn) {
    bool first;
    {
        std::lock_guard lock(post_mutex_);
        first = posted_.empty();
        posted_.push_back(std::move(fn));
    }
    // Only a post into an empty queue wakes the thread. Three posts in a row make one write, and
    // run() takes all three in one swap.
    if (first) wake();
}

void event_loop::watch(int fd, std::function<void()> on_readable) {
    watched_[fd] = std::make_shared<std::function<void()>>(std::move(on_readable));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
}

void event_loop::unwatch(int fd) {
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
    watched_.erase(fd);
}

void event_loop::add_timed(timed* t) { timed_.push_back(t); }
void event_loop::remove_timed(timed* t) { timed_.erase(std::remove(timed_.begin(), timed_.end(), t), timed_.end()); }

void event_loop::run() {
    pthread_setname_np(pthread_self(), "vyn:quic");
    event_thread = true;
    epoll_event events[32];
    std::vector<timed*> due;
    for (;;) {
        uint64_t next = UINT64_MAX;
        for (timed* t : timed_) next = std::min(next, t->deadline());
        int timeout = -1;
        {
            std::lock_guard lock(post_mutex_);
            if (stopping_) timeout = 0;  // finish what is posted, then go
        }
        if (next != UINT64_MAX && timeout != 0) {
            const uint64_t now = monotonic_ns();
            // Rounded up to whole milliseconds: 1,500,000 ns gives 2. Rounding down would wake
            // early and spin with zero timeouts until the deadline. The cap of 1000 also keeps the
            // value within an int.
            timeout = next <= now ? 0 : int(std::min<uint64_t>((next - now + 999999) / 1000000, 1000));
        }
        const int n = epoll_wait(epoll_fd_, events, 32, timeout);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wake_fd_) {
                uint64_t v;
                [[maybe_unused]] ssize_t r = read(wake_fd_, &v, sizeof v);
                continue;
            }
            auto it = watched_.find(fd);
            // An earlier handler in this batch may have unwatched the descriptor; its event is
            // then skipped.
            if (it != watched_.end()) {
                auto fn = it->second;  // the handler may unwatch itself
                (*fn)();
            }
        }
        {
            std::unique_lock lock(post_mutex_);
            if (stopping_ && posted_.empty()) break;
            running_.swap(posted_);
        }
        // Runs without the lock, so fn may post; that work lands in posted_ for the next turn,
        // which also comes when stopping.
        for (auto& fn : running_) fn();
        running_.clear();
        const uint64_t now = monotonic_ns();
        due.clear();
        for (timed* t : timed_)
            if (t->deadline() <= now) due.push_back(t);
        // A callback may remove other timers, so each pointer is looked up again before it is
        // used.
        for (timed* t : due)
            if (std::find(timed_.begin(), timed_.end(), t) != timed_.end()) t->on_deadline();
    }
}

}  // namespace qor_quic::details
